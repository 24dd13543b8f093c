#include "gbrmetric/others.h"

#include "common/ascii.h"

#include <cstring>

namespace {

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool ends_with(const std::string &s, const char *end)
{
    size_t k = strlen(end);
    return s.size() >= k && s.compare(s.size() - k, k, end) == 0;
}

// The companions CAD tools write beside the layers, by name.
struct Companion {
    const char *name_part; // the end of the name, or a word in it when it starts with '*'
    const char *what;
};
const Companion companions[] = {
    {".drr", "a drill report"},         // Altium, Protel
    {".dri", "a drill report"},         // Eagle
    {"ncdrill.log", "a drill report"},  // Allegro
    {"nc_param.txt", "a drill report"}, // Allegro
    {".lst", "a drill listing"},        // PADS
    {".apr", "an aperture list"},       // Protel
    {".apt", "an aperture list"},       //
    {".gpi", "a Gerber report"},        // Eagle
    {".xy", "a pick-and-place file"},   // gEDA pcb
    {".pnp", "a pick-and-place file"},  //
    {".pos", "a pick-and-place file"},  // KiCad
    {".mnt", "a pick-and-place file"},  // Eagle
    {"*pick", "a pick-and-place file"}, // Altium's "Pick Place for ..."
    {"*centroid", "a pick-and-place file"},
};

// Drill files by their usual names: binary data there may be an EIA
// punched-tape drill file, whose lengths are left in inches.
const char *const drill_names[] = {".drl", ".drd", ".tap", ".cnc", ".nc", ".exc", ".xln"};

// "12mil", "34.32 Inch": a number with an inch unit, as reports write
// lengths; the first such, for the message, or "".
std::string inch_number(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (!is_digit(p[i]) || (i + 1 < n && (is_digit(p[i + 1]) || p[i + 1] == '.')))
            continue;
        size_t from = i;
        while (from > 0 && (is_digit(p[from - 1]) || p[from - 1] == '.'))
            --from;
        size_t j = i + 1;
        while (j < n && p[j] == ' ')
            ++j;
        std::string unit = lower(std::string(p + j, j + 5 < n ? 5 : n - j));
        auto word = [&](const char *w) {
            size_t k = strlen(w);
            return unit.compare(0, k, w) == 0 &&
                   (unit.size() == k || unit[k] < 'a' || unit[k] > 'z');
        };
        // inch, inches; mil, mils, but not milling.
        size_t k = unit.compare(0, 4, "inch") == 0 ? 4 : word("mil") ? 3 : word("mils") ? 4 : 0;
        if (k)
            return std::string(p + from, p + j + k);
    }
    return "";
}

// The first line that starts like a unit or format statement of either
// kind, 1-based, or 0: a file with a preamble before its statements would
// otherwise pass for text without a word said.
long statement_line(const char *p, size_t n)
{
    static const char *const starts[] = {"%FS", "%MO", "%AD",  "%AM",
                                         "G04", "M48", "INCH", "METRIC"};
    long line = 1;
    for (size_t i = 0; i < n; ++i) {
        if (i == 0 || p[i - 1] == '\n') {
            for (const char *s : starts)
                if (n - i >= strlen(s) && memcmp(p + i, s, strlen(s)) == 0)
                    return line;
        }
        line += p[i] == '\n';
    }
    return 0;
}

} // namespace

std::string inches_left(const std::string &name, const char *p, size_t n, bool binary)
{
    size_t slash = name.rfind('/');
    std::string base = lower(slash == std::string::npos ? name : name.substr(slash + 1));
    if (binary) {
        for (const char *d : drill_names)
            if (ends_with(base, d))
                return "binary data named like a drill file (an EIA punched tape?), whose inch "
                       "lengths gbrmetric does not convert";
        return "";
    }
    for (const Companion &c : companions)
        if (c.name_part[0] == '*' ? base.find(c.name_part + 1) != std::string::npos
                                  : ends_with(base, c.name_part))
            return std::string(c.what) + ", whose inch lengths gbrmetric does not convert";
    std::string number = inch_number(p, n);
    if (!number.empty())
        return "text with lengths in inches ('" + number + "'), which gbrmetric does not convert";
    long line = statement_line(p, n);
    return line ? "its line " + std::to_string(line) +
                      " reads like a Gerber or drill statement, though the file does not start "
                      "as one does: convert it alone if it is one"
                : "";
}
