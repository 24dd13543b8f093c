// What the Excellon classes share of reading a line's text: its characters,
// words and keywords, the formats written in it, what a number or a held
// line tells.
#pragma once

#include "common/ascii.h"
#include "gbrmetric/converter.h"
#include "gbrmetric/sniff.h"

#include <cstring>
#include <string>

namespace excellon {

inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_number_char(char c) { return is_digit(c) || c == '.' || c == '+' || c == '-'; }

inline bool equals(const char *p, size_t n, const char *s)
{
    size_t k = strlen(s);
    return n == k && memcmp(p, s, k) == 0;
}

// Header statements that carry no length, copied as they are.
inline const char *const plain_keywords[] = {"FMAT", "VER",  "ICI", "DETECT", "ATC",
                                             "TCST", "BLKD", "AFS", "OSTOP",  "OM48",
                                             "SBK",  "NCSL", "SIXM"};

inline bool is_plain_keyword(const char *p, size_t n)
{
    for (const char *k : plain_keywords)
        if (equals(p, n, k))
            return true;
    return false;
}

// A line's text quoted for a message: drill messages use double quotes.
inline std::string quoted(const char *p, size_t n) { return quote_input(p, n, '"'); }

// "0000.00000": the header's way to write a format.
inline std::string zeros_pattern(int integer, int decimal)
{
    return std::string(static_cast<size_t>(integer), '0') + "." +
           std::string(static_cast<size_t>(decimal), '0');
}

// A format written as zeros around a point, "00.0000", into its digit counts.
inline bool read_zeros_pattern(const char *p, size_t n, int &integer, int &decimal)
{
    const char *point = static_cast<const char *>(memchr(p, '.', n));
    if (!point)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (p + i != point && p[i] != '0')
            return false;
    integer = static_cast<int>(point - p);
    decimal = static_cast<int>(n - 1) - integer;
    return true;
}

// "2:4" at `p` into its digit counts; `used` is how many bytes it took.
// Nothing else is a format a comment can give: 0 to 9 digits each side.
inline bool read_digit_pair(const char *p, size_t n, int &integer, int &decimal, size_t &used)
{
    if (n < 3 || !is_digit(p[0]) || p[1] != ':' || !is_digit(p[2]) || (n > 3 && is_digit(p[3])))
        return false;
    integer = p[0] - '0';
    decimal = p[2] - '0';
    used = 3;
    return true;
}

// What a coordinate without a point says of the zeros its writer left off,
// in a format `width` digits wide. A writer that leaves leading zeros off
// never writes one (X013), nor one that leaves trailing zeros off a
// trailing one (X0130); a number of the full width, or zero, reads alike
// either way.
enum class Evidence { none, ambiguous, leading_kept, trailing_kept, both_kept, too_long };

inline Evidence evidence_of(const char *v, size_t n, int width)
{
    if (n > 0 && (*v == '+' || *v == '-'))
        ++v, --n;
    if (n > static_cast<size_t>(width))
        return Evidence::too_long;
    bool zero = true;
    for (size_t i = 0; i < n; ++i)
        zero = zero && v[i] == '0';
    if (n == 0 || zero || n == static_cast<size_t>(width))
        return Evidence::none;
    bool leading = v[0] == '0', trailing = v[n - 1] == '0';
    if (leading && trailing)
        return Evidence::both_kept;
    return leading    ? Evidence::leading_kept
           : trailing ? Evidence::trailing_kept
                      : Evidence::ambiguous;
}

// M71 or M72: with ",TZ" or ",LZ" after it (Upverter's "M71,TZ"), a unit
// statement like METRIC,TZ.
inline bool is_unit_code(const char *v, size_t n)
{
    return equals(v, n, "71") || equals(v, n, "72") || equals(v, n, "071") || equals(v, n, "072");
}

// The words of a line as word_line reads them ("X12", "G85"), up to a
// comment or what it refuses: f(letter, number, its length, whether it has
// a point, what follows) for each while it returns true.
template <class F>
inline void each_word(const char *p, const char *e, F f)
{
    if (p < e && *p == '/')
        ++p;
    for (const char *q = p; q < e;) {
        if (is_blank(*q)) {
            ++q;
            continue;
        }
        if (!is_upper(*q))
            return;
        char letter = *q++;
        const char *v = q;
        bool point = false;
        while (q < e && is_number_char(*q))
            point |= *q++ == '.';
        if (!f(letter, v, static_cast<size_t>(q - v), point, q))
            return;
    }
}

// What a line held while the unit is unknown tells of it.
enum class Tells { nothing, unit_statement, inch, mm, coordinate, length };

inline Tells what_line_tells(const char *p, const char *e)
{
    while (p < e && is_blank(*p))
        ++p;
    if (p == e || *p == ';' || *p == '%')
        return Tells::nothing;
    if (e - p >= 2 && is_upper(p[0]) && (is_upper(p[1]) || p[1] == ',')) {
        const char *k = p;
        while (k < e && is_upper(*k))
            ++k;
        size_t n = static_cast<size_t>(k - p);
        return equals(p, n, "INCH") || equals(p, n, "METRIC") ? Tells::unit_statement
                                                              : Tells::nothing;
    }
    Tells found = Tells::nothing;
    const char *first = p + (*p == '/');
    each_word(p, e, [&](char letter, const char *v, size_t n, bool, const char *after) {
        if (letter == 'M' && after < e && *after == ',') {
            // the rest is text, but a length may precede it
            if (is_unit_code(v, n) && v == first + 1)
                found = Tells::unit_statement;
            return false;
        }
        if (letter == 'M' && (equals(v, n, "72") || equals(v, n, "072")))
            found = Tells::inch;
        else if (letter == 'M' && (equals(v, n, "71") || equals(v, n, "071")))
            found = Tells::mm;
        else if (letter == 'X' || letter == 'Y' || letter == 'I' || letter == 'J' || letter == 'A')
            found = Tells::coordinate;
        else if (letter == 'C' || letter == 'Z')
            found = Tells::length;
        return found == Tells::nothing || found == Tells::length;
    });
    return found;
}

} // namespace excellon
