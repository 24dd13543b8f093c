// The Excellon converter's state and the helpers its rooms share:
// excellon_cutter.cpp (lines, held lines), excellon_header.cpp (units,
// keywords), excellon_format.* (how numbers without a point read),
// excellon_zeros.cpp (the reading the numbers settle),
// excellon_comments.cpp, excellon_words.cpp (body words, tools, lengths),
// excellon_lines_fast.cpp (the fast path) and excellon_report.cpp.
//
// Excellon drill files, inch parts to millimetres.
//
// A drill file is read line by line. Every length (tool diameters, X/Y, the
// second point of a G85 slot, routing's A, I and J, repeat steps, zero set,
// pattern offsets) is multiplied by 25.4 exactly and written with a decimal
// point, so no reader has to guess a format; everything else is copied.
// The unit change is linear, so an incremental step, a repeat step or a
// slot end converts on its own, exactly: no position is tracked and no
// rounding can add up.
#pragma once

#include "common/ascii.h"
#include "gbrmetric/converter.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/drill_fast.h"
#include "gbrmetric/drill_number.h"
#include "gbrmetric/excellon.h"
#include "gbrmetric/excellon_format.h"
#include "gbrmetric/first_refusal.h"
#include "gbrmetric/held_bytes.h"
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

// The unit of the part of the file being read. Unstated until a unit
// statement or the first coordinate, which then reads as Excellon's
// default, inches.
enum class Part { unstated, inch, mm };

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

class ExcellonConverter : public Converter {
public:
    ExcellonConverter(OutBuffer &out, const ConvertOptions &options) : out_(out), options_(options)
    {
    }

    bool feed(const char *p, size_t n) override;
    bool finish() override;
    const Refusal &refusal() const override { return refusal_.refusal(); }
    Report report() const override;

private:
    bool line(const char *p, size_t n);
    bool comment_line(const char *p, size_t n, size_t eol);
    bool unit_line(const char *start, const char *p, const char *e, bool inch);
    bool command_line(const char *p, const char *e);
    bool word_line(const char *p, const char *e);
    bool coordinates_only(const char *p, const char *e, size_t eol);
    const char *coordinate_lines(const char *first, const char *p, const char *end, long most);
    const char *fast_lines(const char *p, const char *end);
    bool text_only(const char *p, const char *e);
    bool coordinate(const char *letter, const char *v, size_t n, bool point);
    bool check_zeros(const char *letter, const char *v, size_t n);
    bool zeros_undecided() const;
    Evidence line_evidence(const char *p, const char *e, bool &stop) const;
    bool look_ahead(const char *p, size_t n, const char *e, bool &took);
    void infer(FileZeros z, const char *letter, size_t n);
    bool assume_unit();
    bool plain_length(char letter, const char *v, size_t n);
    bool unit_switch(Part to);
    void put_assumed_unit();
    bool refuse(const std::string &what);

    // Output is gathered in `stage_` and put out in large pieces: most
    // lines are a few short pieces, and one call per piece would cost more
    // than the conversion.
    void put(const char *p, size_t n)
    {
        if (n > sizeof stage_ - staged_) {
            drain_stage();
            if (n > sizeof stage_) {
                out_.put(p, n);
                return;
            }
        }
        char *d = stage_ + staged_;
        staged_ += n;
        if (n > 8) {
            memcpy(d, p, n);
            return;
        }
        while (n-- > 0)
            *d++ = *p++;
    }
    void put(const std::string &s) { put(s.data(), s.size()); }
    // Room for `n` bytes written in place; staged_ grows by what was used.
    char *room(size_t n)
    {
        if (n > sizeof stage_ - staged_)
            drain_stage();
        return stage_ + staged_;
    }
    void drain_stage()
    {
        out_.put(stage_, staged_);
        staged_ = 0;
    }
    // The line's bytes from the last one put up to `p`, then `s`.
    void replace(const char *p, const char *resume, const char *s, size_t n)
    {
        put(from_, static_cast<size_t>(p - from_));
        put(s, n);
        from_ = resume;
    }
    bool hold(const char *p, size_t n);
    bool release_held();
    std::string comment_for_mm(const char *p, size_t n) const;

    OutBuffer &out_;
    char stage_[4096];
    size_t staged_ = 0;
    const ConvertOptions options_;
    // An unfinished line between pieces, at most EXCELLON_MAX_LINE bytes.
    std::string partial_;
    long line_no_ = 0;
    FirstRefusal refusal_;

    // Where the current line's bytes have been put up to.
    const char *from_ = nullptr;
    // The current line's end ("\n", "\r\n" or none) and the last one seen.
    std::string eol_ = "\n";

    Part part_ = Part::unstated;
    // Some part was in inches: a later millimetre coordinate without a
    // point would be read by another format than the one it was written in.
    bool inch_seen_ = false;
    // No unit was stated before the first coordinate; inch was taken, and
    // M71 goes out before the first length.
    bool unit_assumed_ = false;
    bool m71_due_ = false;
    // How coordinates without a point read.
    Format format_{options_};
    // The unit was taken from the companion file.
    bool unit_from_companion_ = false;
    // The first number that showed the reading the numbers settle.
    std::string inferred_by_;
    long inferred_line_ = 0;
    // A coordinate that reads differently either way was read with leading
    // zeros left off (the default) before anything settled it.
    bool default_taken_ = false;
    std::string ambiguous_by_;
    long ambiguous_line_ = 0;
    // Lines held from the first such coordinate until one settles the
    // reading, in held_ (at most EXCELLON_MAX_LINE bytes).
    bool zeros_holding_ = false;

    // The lines before the unit is known (a header may state it after its
    // tools, or in the body after the header), run once it is: one after
    // another in one string, from line held_.from() on, so that a line costs
    // its bytes and no more.
    HeldBytes held_{EXCELLON_MAX_LINE};
    bool held_lengths_ = false;
    bool replaying_ = false;
    bool release_due_ = false;
    // Between M48 and % or M95, where METRIC is the statement every reader
    // takes (gerbv ignores an M71 after a ;FILE_FORMAT comment there).
    bool in_header_ = false;
    // The header was open when the current line began: a unit put before
    // the line lands inside it (not so for a tool on the M48 line itself).
    bool line_in_header_ = false;

    long coordinates_ = 0, tools_ = 0, unit_statements_ = 0, comments_ = 0, mm_lengths_ = 0;
};

} // namespace excellon
