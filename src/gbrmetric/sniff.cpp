#include "gbrmetric/sniff.h"

#include "common/ascii.h"

#include <cstring>

namespace {

// A line without its end and surrounding blanks.
struct Line {
    const char *p;
    size_t n;
};

Line trimmed(const char *p, size_t n)
{
    while (n > 0 && (*p == ' ' || *p == '\t'))
        ++p, --n;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r'))
        --n;
    return {p, n};
}

// The line at `at`, trimmed; `at` moves past it.
Line next_line(const char *&at, const char *end)
{
    const char *nl = static_cast<const char *>(memchr(at, '\n', end - at));
    Line l = trimmed(at, (nl ? nl : end) - at);
    at = nl ? nl + 1 : end;
    return l;
}

bool starts_with(const Line &l, const char *s)
{
    size_t k = strlen(s);
    return l.n >= k && memcmp(l.p, s, k) == 0;
}

// T01, T1C0.035, X012Y034, Y-05: what a drill body is made of.
bool has_drill_shape(const Line &l)
{
    if (l.n < 2)
        return false;
    char c = l.p[0];
    char next = l.p[1];
    if (c == 'T')
        return is_digit(next);
    if (c == 'X' || c == 'Y')
        return is_digit(next) || next == '-' || next == '+' || next == '.';
    return false;
}

} // namespace

Sniffed sniff(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!is_text_byte(static_cast<unsigned char>(p[i])))
            return Sniffed::binary;
    // A '*' can be in a drill file's comment, so M48 as the first real line
    // tells even then; without a '*' outside comments, so does a drill
    // body's shape.
    bool blocks = false;
    const char *end = p + n;
    for (const char *at = p; at < end && !blocks;) {
        Line l = next_line(at, end);
        blocks = l.n > 0 && l.p[0] != ';' && memchr(l.p, '*', l.n) != nullptr;
    }
    bool first = true;
    for (const char *at = p; at < end;) {
        Line l = next_line(at, end);
        if (l.n == 0 || l.p[0] == ';' || (l.n == 1 && l.p[0] == '%'))
            continue;
        if (first && starts_with(l, "M48"))
            return Sniffed::excellon;
        first = false;
        if (blocks)
            break;
        if (has_drill_shape(l))
            return Sniffed::excellon;
    }
    return Sniffed::gerber;
}
