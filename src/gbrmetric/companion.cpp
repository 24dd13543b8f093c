#include "gbrmetric/companion.h"

#include "gbrmetric/quote.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// "2.5" into its digit counts, each 0 to 6 (what an implied reading takes).
bool read_format(const std::string &v, int &integer, int &decimal)
{
    if (v.size() != 3 || v[1] != '.' || v[0] < '0' || v[0] > '6' || v[2] < '0' || v[2] > '6')
        return false;
    integer = v[0] - '0';
    decimal = v[2] - '0';
    return true;
}

bool read_digit(const std::string &v, int &digits)
{
    if (v.size() != 1 || v[0] < '0' || v[0] > '6')
        return false;
    digits = v[0] - '0';
    return true;
}

// The first words of the line at `at` (blanks between them) into `words`;
// `at` moves to the next line.
template <size_t N>
void first_words(const char *text, size_t n, size_t &at, std::string (&words)[N])
{
    const char *nl = static_cast<const char *>(memchr(text + at, '\n', n - at));
    size_t end = nl ? static_cast<size_t>(nl - text) : n;
    size_t i = at;
    for (std::string &w : words) {
        w.clear();
        while (i < end && blank(text[i]))
            ++i;
        while (i < end && !blank(text[i]))
            w += text[i++];
    }
    at = end + 1;
}

} // namespace

bool read_allegro_parameters(const char *text, size_t n, CompanionFormat &out)
{
    int integer = -1, decimal = -1, places_integer = -1, places_decimal = -1;
    int lead = -1, trail = -1; // SUPPRESS-...-ZEROES: 1 YES, 0 NO
    Unit unit = Unit::unknown;
    for (size_t at = 0; at < n;) {
        // The key and its value: the first two words of the line.
        std::string words[2];
        first_words(text, n, at, words);
        const std::string &key = words[0], &value = words[1];
        if (key == "FORMAT")
            read_format(value, integer, decimal);
        else if (key == "INTEGER-PLACES")
            read_digit(value, places_integer);
        else if (key == "DECIMAL-PLACES")
            read_digit(value, places_decimal);
        else if (key == "OUTPUT-UNITS" && (value == "ENGLISH" || value == "INCHES"))
            unit = Unit::inch;
        else if (key == "OUTPUT-UNITS" && (value == "METRIC" || value == "MILLIMETERS"))
            unit = Unit::mm;
        else if (key == "SUPPRESS-LEAD-ZEROES" && (value == "YES" || value == "NO"))
            lead = value == "YES";
        else if (key == "SUPPRESS-TRAIL-ZEROES" && (value == "YES" || value == "NO"))
            trail = value == "YES";
    }
    if (integer < 0 && places_integer >= 0 && places_decimal >= 0) {
        integer = places_integer;
        decimal = places_decimal;
    }
    bool said = integer >= 0 || unit != Unit::unknown || (lead >= 0 && trail >= 0);
    if (integer >= 0 && integer + decimal > 0) {
        out.integer_digits = integer;
        out.decimal_digits = decimal;
    }
    out.unit = unit;
    // Both suppressed says nothing a reading can use.
    if (lead == 1 && trail == 0)
        out.zeros = CompanionFormat::Zeros::leading_omitted;
    else if (lead == 0 && trail == 1)
        out.zeros = CompanionFormat::Zeros::trailing_omitted;
    else if (lead == 0 && trail == 0)
        out.zeros = CompanionFormat::Zeros::none_omitted;
    return said;
}

bool read_eagle_drill_info(const char *text, size_t n, CompanionFormat &out)
{
    for (size_t at = 0; at < n;) {
        std::string words[4];
        first_words(text, n, at, words);
        // " Units : 1/10000 Inch": the unit of a coordinate's last digit.
        const std::string &step = words[2], &unit = words[3];
        if (words[0] != "Units" || words[1] != ":" || step.size() < 3 || step.compare(0, 3, "1/1"))
            continue;
        size_t zeros = step.size() - 3;
        if (zeros > 6 || step.find_first_not_of('0', 3) != std::string::npos)
            continue;
        if (unit == "Inch" || unit == "inch")
            out.unit = Unit::inch;
        else if (unit == "mm" || unit == "Millimeter")
            out.unit = Unit::mm;
        else
            continue;
        out.decimal_digits = static_cast<int>(zeros);
        return true;
    }
    return false;
}

namespace {

// Allegro's, in the order they are taken.
const char *const allegro_names[] = {"nc_param.txt", "ncdrill.log"};

const char *zeros_name(CompanionFormat::Zeros z)
{
    switch (z) {
    case CompanionFormat::Zeros::leading_omitted:
        return "leading zeros left off";
    case CompanionFormat::Zeros::trailing_omitted:
        return "trailing zeros left off";
    case CompanionFormat::Zeros::none_omitted:
        return "no zeros left off";
    case CompanionFormat::Zeros::unknown:
        break;
    }
    return "nothing of the zeros";
}

std::string said(const CompanionFormat &c)
{
    std::string s = c.integer_digits >= 0
                        ? std::to_string(c.integer_digits) + "." + std::to_string(c.decimal_digits)
                        : "no format";
    if (c.integer_digits < 0 && c.decimal_digits >= 0)
        s = std::to_string(c.decimal_digits) + " decimals";
    s += c.unit == Unit::inch ? ", inch" : c.unit == Unit::mm ? ", mm" : ", no unit";
    return s + ", " + zeros_name(c.zeros);
}

// The companions in the directory `dir` of an input, each read if it may
// be trusted: a regular file, no link followed, owned by the input's owner
// or by the user running this.
class DirectorySource : public CompanionSource {
public:
    DirectorySource(int dir, const struct stat &input_st) : dir_(dir), input_st_(input_st) {}
    bool read(const std::string &name, Reader reader, CompanionFormat &out) override
    {
        int fd =
            openat(dir_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return false;
        struct stat st;
        // One byte past the cap tells a cut text.
        static char text[COMPANION_MAX_READ + 1];
        size_t got = 0;
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  (st.st_uid == input_st_.st_uid || st.st_uid == geteuid());
        while (ok && got < sizeof text) {
            ssize_t r = ::read(fd, text + got, sizeof text - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                ok = r == 0;
                break;
            }
            got += static_cast<size_t>(r);
        }
        close(fd);
        return ok && read_companion_text(text, got, got <= COMPANION_MAX_READ, reader, out);
    }

private:
    int dir_;
    const struct stat &input_st_;
};

} // namespace

bool read_companion_text(const char *text, size_t n, bool whole, CompanionSource::Reader reader,
                         CompanionFormat &out)
{
    if (n > COMPANION_MAX_READ)
        n = COMPANION_MAX_READ, whole = false;
    if (!whole) {
        const char *nl = static_cast<const char *>(memrchr(text, '\n', n));
        n = nl ? static_cast<size_t>(nl - text) + 1 : 0;
    }
    return reader(text, n, out);
}

bool companion_wanted(const ConvertOptions &how)
{
    return how.integer_digits < 0 || how.zeros == ConvertOptions::Zeros::from_file;
}

bool may_be_companion(const std::string &base)
{
    return base == allegro_names[0] || base == allegro_names[1] ||
           (base.size() > 4 && base.compare(base.size() - 4, 4, ".dri") == 0);
}

bool choose_companion(const std::string &base, const std::string &folder, CompanionSource &source,
                      CompanionFormat &out)
{
    CompanionFormat found[2];
    const char *const *names = allegro_names;
    bool have[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        have[i] = source.read(names[i], read_allegro_parameters, found[i]);
        found[i].name = quoted_name(folder + names[i]);
    }
    // Else Eagle's NAME.dri beside NAME.drd (or NAME.drd.0116 for a via
    // length of its own).
    if (!have[0] && !have[1]) {
        for (size_t dot : {base.rfind('.'), base.find('.')}) {
            if (dot == std::string::npos || dot == 0)
                continue;
            std::string info = base.substr(0, dot) + ".dri";
            if (info != base && source.read(info, read_eagle_drill_info, out)) {
                out.name = quoted_name(folder + info);
                return true;
            }
        }
        return false;
    }
    if (have[0] && have[1] && said(found[0]) != said(found[1])) {
        out = CompanionFormat();
        out.name = found[0].name + " and " + found[1].name;
        out.conflict = found[0].name + " says " + said(found[0]) + ", " + found[1].name + " says " +
                       said(found[1]);
        return true;
    }
    out = have[0] ? found[0] : found[1];
    return true;
}

bool find_companion(const std::string &input, const struct stat &input_st, CompanionFormat &out)
{
    size_t slash = input.rfind('/');
    std::string dir_name = slash == std::string::npos ? "." : input.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    std::string shown = slash == std::string::npos ? "" : dir_name;
    int dir = open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    // The directory opened is the one the input was opened in: it holds
    // the same file under the same name.
    struct stat here;
    bool beside = !base.empty() && fstatat(dir, base.c_str(), &here, 0) == 0 &&
                  here.st_dev == input_st.st_dev && here.st_ino == input_st.st_ino;
    DirectorySource source(dir, input_st);
    bool found = beside && choose_companion(base, shown, source, out);
    close(dir);
    return found;
}
