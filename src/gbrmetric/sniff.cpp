#include "gbrmetric/sniff.h"

#include "common/ascii.h"

#include <algorithm>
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

// A line that is `word`, or begins with it and then `,` or a letter, as
// M48 and INCH,TZ do (M481 is another M code).
bool is_statement(const Line &l, const char *word)
{
    size_t k = strlen(word);
    return starts_with(l, word) && (l.n == k || !is_digit(l.p[k]));
}

// T01, T1C0.035, X012Y034, Y-05, and the unit statements (M72, M71, INCH,
// METRIC,TZ): what a drill file is made of. A converted file may begin with
// the M71 that says the unit it did not state.
bool has_drill_shape(const Line &l)
{
    if (l.n < 2)
        return false;
    if (is_statement(l, "M71") || is_statement(l, "M72") || is_statement(l, "INCH") ||
        is_statement(l, "METRIC"))
        return true;
    const char *p = l.p, *end = l.p + l.n;
    if (*p == '/') // block delete
        ++p;
    if (end - p < 2)
        return false;
    auto number = [](char c) { return is_digit(c) || c == '-' || c == '+' || c == '.'; };
    if (p[0] == 'T')
        return is_digit(p[1]);
    if (p[0] == 'X' || p[0] == 'Y')
        return number(p[1]);
    // A code with a coordinate: G00X1000, G93X0Y0, M02X1000, R3X0500.
    if (p[0] != 'G' && p[0] != 'M' && p[0] != 'R')
        return false;
    for (const char *q = p + 1; q + 1 < end; ++q)
        if ((*q == 'X' || *q == 'Y') && number(q[1]))
            return is_digit(p[1]);
    return false;
}

} // namespace

Sniffed sniff(const char *p, size_t n, long *binary_line)
{
    for (size_t i = 0; i < n; ++i)
        if (!is_text_byte(static_cast<unsigned char>(p[i]))) {
            if (binary_line)
                *binary_line = 1 + static_cast<long>(std::count(p, p + i, '\n'));
            return Sniffed::binary;
        }
    // A '*' can be in a drill file's comment, so M48 as the first real line
    // tells even then; without a '*' outside comments, so does a drill
    // body's shape.
    bool blocks = false;
    const char *end = p + n;
    for (const char *at = p; at < end && !blocks;) {
        Line l = next_line(at, end);
        blocks = l.n > 0 && l.p[0] != ';' && memchr(l.p, '*', l.n) != nullptr;
    }
    // Gerber has no ';' comments: with no '*' outside them, one tells too
    // (a drill file's start may be all comments and header).
    bool comments = false;
    bool first = true;
    for (const char *at = p; at < end;) {
        Line l = next_line(at, end);
        comments = comments || (l.n > 0 && l.p[0] == ';');
        if (l.n == 0 || l.p[0] == ';' || (l.n == 1 && l.p[0] == '%'))
            continue;
        // A bare M71 or M72 line is no Gerber block either: a converted drill
        // file may begin with the M71 that says the unit it did not state.
        if (first && (is_statement(l, "M48") ||
                      ((starts_with(l, "M71") || starts_with(l, "M72")) && l.n == 3)))
            return Sniffed::excellon;
        first = false;
        if (blocks)
            break;
        if (has_drill_shape(l))
            return Sniffed::excellon;
    }
    return comments && !blocks ? Sniffed::excellon : Sniffed::gerber;
}
