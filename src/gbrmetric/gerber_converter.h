// The Gerber converter's state, shared by the rooms its work is split into:
// gerber_cutter.cpp (statements from pieces), gerber_units.cpp, gerber_format.*,
// gerber_extended.cpp, gerber_attributes.cpp, gerber_blocks.cpp (the rules),
// gerber_blocks_fast.cpp (the fast path) and gerber_report.cpp.
#pragma once

#include "common/ascii.h"
#include "gbrmetric/converter.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/first_refusal.h"
#include "gbrmetric/gerber.h"
#include "gbrmetric/gerber_fast.h"
#include "gbrmetric/gerber_format.h"
#include "gbrmetric/held_bytes.h"
#include "gbrmetric/sniff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace gerber {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// How many of the 8 bytes at `p` are digits before the first that is not.
inline __attribute__((always_inline)) size_t digit_count(const char *p)
{
    uint64_t x;
    memcpy(&x, p, 8);
    // High bit of each byte that is not a digit; past the first such byte
    // the carries and borrows do not matter.
    const uint64_t ones = 0x0101010101010101;
    uint64_t other = ((x + 0x46 * ones) | (x - 0x30 * ones) | x) & (0x80 * ones);
    return other ? static_cast<size_t>(__builtin_ctzll(other)) / 8 : 8;
}

// The same count, and the value of those digits: eight bytes at once, as
// most coordinates have at most eight digits. (With no digit, `value` is
// of no meaning.)
inline __attribute__((always_inline)) size_t leading_digits(const char *p, uint64_t &value)
{
    size_t n = digit_count(p);
    uint64_t x;
    memcpy(&x, p, 8);
    // The digits at the top, zeros (leading zeros) below, then pairs,
    // fours and eights combined.
    const uint64_t ones = 0x0101010101010101;
    uint64_t t = (x - 0x30 * ones) << ((64 - 8 * n) & 63);
    t = (t * 10 + (t >> 8)) & 0x00FF00FF00FF00FF;
    t = (t * 100 + (t >> 16)) & 0x0000FFFF0000FFFF;
    t = (t * 10000 + (t >> 32)) & 0xFFFFFFFF;
    value = t;
    return n;
}

inline long count_lines(const char *from, const char *to)
{
    return static_cast<long>(std::count(from, to, '\n'));
}

// Why a file is refused once the held bytes would pass GERBER_HELD_LIMIT.
inline constexpr char NO_UNIT_HELD[] =
    "no unit (%MO, G70, G71) and no coordinate in the first megabyte";

// Where a statement goes while the file's unit is still open.
enum class Need { nothing, unit_inch, unit_mm, a_unit };

// Whether [p, p + n) is a standard attribute whose fields are lengths, and
// the offset of the command in a G04 #@! comment, 0 for none
// (gerber_attributes.cpp).
bool is_length_attribute(const char *p, size_t n);
size_t comment_attribute(const char *p, size_t n);

class GerberConverter final : public Converter {
public:
    GerberConverter(OutBuffer &out, bool fast) : out_(out), fast_(fast) {}
    bool feed(const char *p, size_t n) override;
    bool finish() override;
    const Refusal &refusal() const override { return refusal_.refusal(); }
    Report report() const override;

private:
    bool lex(const char *p, size_t n);
    bool statement(const char *p, size_t n, bool extended);
    Need needs(const char *p, size_t n, bool extended) const;
    bool decide(Unit unit, bool assumed);

    const char *data_block(const char *p, const char *limit, const char *&run);
    bool fast_ready() const
    {
        return fast_ && format_.fast && unit_ == Unit::inch && !incremental_;
    }
    __attribute__((noinline)) const char *fast_blocks(const char *p, const char *end, size_t most);
    const char *fast_lines(const char *p, const char *end);
    bool coordinate(char axis, const char *v, const char *end, bool negative, uint64_t value,
                    size_t digits, const char *stmt, const char *&run);
    bool extended(const char *p, size_t n);
    bool command(const char *p, size_t n, const char *stmt);
    bool aperture(const char *p, size_t n, const char *stmt);
    bool lengths_after_letters(const char *p, size_t n, const char *letters, const char *stmt);
    bool set_unit(Unit unit, const char *at, const char *stmt);
    bool append_length(const char *p, size_t n, const char *at, const char *stmt);
    bool attribute_lengths(const char *p, size_t n, const char *stmt);
    bool put_comment(const char *p, size_t n, const char *stmt);

    bool refuse(const char *stmt, const char *at, std::string what, long more_lines = 0);
    bool converting() const { return unit_ == Unit::inch; }

    OutBuffer &out_;
    FirstRefusal refusal_;

    // The lexer: an unfinished statement between pieces, and lines.
    enum class Open { none, data, extended } open_ = Open::none;
    std::string pending_;
    long line_ = 1;      // of the next byte
    long stmt_line_ = 1; // where the statement under way began

    // The unit: held bytes until it is known.
    bool decided_ = false;
    bool assumed_ = false;
    HeldBytes held_{GERBER_HELD_LIMIT};
    // Where in held_ an open region (G36 to G37) began: a unit statement
    // the output adds goes before it, as none is allowed inside.
    size_t held_region_ = std::string::npos;
    Unit unit_ = Unit::unknown;
    bool seen_inch_ = false, seen_mm_ = false;
    // The first unit statement's line (for -v, when inches were assumed
    // before it), 0 before any.
    long stated_line_ = 0;

    Format format_;
    bool incremental_ = false;
    // Per axis, in units of 10^-7 mm (a 6-decimal inch unit times 254, and
    // every other unit, is a whole number of them): where the input is, and
    // where the output has put a reader. Incremental steps go from the one
    // to the other, so no rounding adds up, and a change of unit or format
    // between steps is followed exactly.
    int64_t at_[2] = {0, 0}, said_[2] = {0, 0};
    // The fast path (fast_blocks and the common lines' loop): taken unless
    // turned off to check it against the general one.
    bool fast_;

    long coordinates_ = 0, apertures_ = 0, macros_ = 0, other_ = 0;
    std::string scratch_;
};

} // namespace gerber
