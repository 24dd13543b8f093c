#include "gbrmetric/sniff.h"

#include "common/ascii.h"

#include <algorithm>
#include <cstring>

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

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

// A Gerber block with a code and its words, such as G01*, D10*, M02*,
// X100Y200D01* or G75*, ending in '*' on its line; or a G04 comment.
bool is_code_block(const char *p, const char *end)
{
    if (end - p < 2 || *p == '\0' || !strchr("GDMXYIJ", *p) ||
        !(is_digit(p[1]) || p[1] == '-' || p[1] == '+'))
        return false;
    // A comment may run over lines before its '*'.
    if (p[0] == 'G' && (p[1] == '4' || (p[1] == '0' && end - p > 2 && p[2] == '4')))
        return true;
    for (const char *q = p; q < end && *q != '\n' && *q != '\r'; ++q) {
        if (*q == '*')
            return true;
        if (!is_upper(*q) && !is_digit(*q) && !strchr("+-. ", *q))
            return false;
    }
    return false;
}

// A drill file's first statement: the header's M48 or %, a code, a tool,
// a coordinate, or a header word such as INCH,LZ, FMAT,2 or ICI,ON.
bool starts_like_drill(const Line &l)
{
    char c = l.p[0];
    if (c == '%' || has_drill_shape(l))
        return true;
    if (strchr("MGTR", c) && l.n > 1 && is_digit(l.p[1]))
        return true;
    size_t k = 0;
    while (k < l.n && is_upper(l.p[k]))
        ++k;
    return k >= 2 && (k == l.n || l.p[k] == ',');
}

} // namespace

const char *first_statement(const char *p, size_t n)
{
    const char *at = p, *end = p + n;
    while (at < end && *at != '\0' && strchr(" \t\r\n\f\v*", *at))
        ++at;
    return at;
}

bool neither_kind(Sniffed kind, const char *p, size_t n)
{
    if (kind == Sniffed::binary)
        return true;
    const char *end = p + n, *at = p;
    // A report with tool lines (T1  12mil ...) has a drill body's shape,
    // but not a drill file's start.
    if (kind == Sniffed::excellon) {
        while (at < end) {
            Line l = next_line(at, end);
            if (l.n > 0 && l.p[0] != ';')
                return !starts_like_drill(l);
        }
        return false;
    }
    at = first_statement(p, n);
    if (at == end)
        return true;
    // An extended command: %FS, %MO, %AD, %IN, %TF, ...; not PostScript's %!
    // nor a PDF's %PDF.
    if (*at == '%')
        return !(end - at >= 3 && is_upper(at[1]) && is_upper(at[2]) &&
                 !(end - at >= 5 && memcmp(at, "%PDF-", 5) == 0));
    return !is_code_block(at, end);
}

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
