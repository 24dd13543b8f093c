// Exact decimal arithmetic for the inch-to-millimetre change. One inch is
// exactly 25.4 mm, so a length with k decimals has at most k+1 in
// millimetres: every scaling here works on the decimal digits (as text, or
// as a count of the last digit's units in a 64-bit integer), never on binary
// floating point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A number written with an optional point, of any length.
struct Decimal {
    bool negative = false;
    // The digits without the point, at least one; the last `decimals` of
    // them are after the point.
    std::string digits;
    int decimals = 0;
};

// Reads [+-]digits[.digits] (at least one digit, on either side of the
// point), the whole of the `n` bytes. False for anything else.
bool parse_decimal(const char *p, size_t n, Decimal &out);

// The same length in millimetres, exactly: one more decimal.
Decimal times_25_4(const Decimal &d);

// "[-]I[.F]": one integer digit at least, then exactly d.decimals decimals
// (no point when there are none); no sign for zero.
std::string to_text(const Decimal &d);

// Implied-format coordinates (no point) are counts of units of the last
// decimal. Formats have at most 6 integer and 6 decimal digits, so every
// value, and every value times 254, fits a 64-bit integer exactly.
enum class Zeros { leading_omitted, trailing_omitted };

struct ImpliedFormat {
    int integer_digits = 2;
    int decimal_digits = 4;
    Zeros zeros = Zeros::leading_omitted;
};

// The longest text write_implied or write_pointed puts out, with room.
constexpr size_t NUMBER_TEXT_SIZE = 24;

// Reads [+-]digits, at most 15 digits, in the format `f`. With leading
// zeros omitted the digits are the number's right end; with trailing zeros
// omitted its left end, so more digits than the format holds cannot be read.
bool read_implied(const char *p, size_t n, const ImpliedFormat &f, int64_t &units);

// What read_implied makes of a coordinate once its `digits` digits are read
// as the whole number `value`: the zero omission of `f` applied.
bool implied_units(uint64_t value, size_t digits, bool negative, const ImpliedFormat &f,
                   int64_t &units);

// Writes `units` in `f` with leading zeros omitted ("0" for zero) into
// `out`. Returns the length, or 0 when the value needs more integer digits
// than `f` has.
size_t write_implied(int64_t units, const ImpliedFormat &f, char *out);

// Inch units at `from` decimals as millimetre units at `to` decimals, into
// `mm`: times 25.4, halves rounded away from zero when `to` < from + 1.
// `exact`, when given, tells whether nothing was rounded off. False when
// the result would pass 10^17 (no format holds it).
bool inch_units_to_mm(int64_t units, int from, int to, int64_t &mm, bool *exact = nullptr);

// The same length at `to` >= `from` decimals, into `out`; false past 10^17.
bool rescale_units(int64_t units, int from, int to, int64_t &out);

// The same length at `to` <= `from` decimals, halves rounded away from zero.
int64_t round_units(int64_t units, int from, int to);

// Eight digits of v < 10^8, leading zeros and all, in a register, each 0-9:
// the most significant in the lowest byte (first in memory, little-endian).
// Digit pairs, then all four pairs split at once (P.-A. Khuong's method), so
// the hot loops write numbers without a chain of divisions. Raw digits let
// a writer find the leading zeros as zero bytes.
inline uint64_t eight_digits(uint64_t v)
{
    uint64_t merged = v / 10000 | (v % 10000) << 32;
    uint64_t top = ((merged * 10486u) >> 20) & ((0x7Full << 32) | 0x7Fu);
    uint64_t bottom = merged - 100u * top;
    uint64_t hundreds = (bottom << 16) + top;
    uint64_t tens = (hundreds * 103u) >> 10;
    tens &= (0xFull << 48) | (0xFull << 32) | (0xFull << 16) | 0xFu;
    return tens + ((hundreds - 10u * tens) << 8);
}

// The same eight digits as ASCII.
inline uint64_t ascii_eight_digits(uint64_t v) { return eight_digits(v) + 0x3030303030303030u; }

// `units` at `decimals` (at most 12) as pointed text ("0.12192" for 12192 at 5) into
// `out`, which needs NUMBER_TEXT_SIZE bytes of room: the bytes past the
// returned length may be written too.
size_t write_pointed(int64_t units, int decimals, char *out);

// An inch coordinate without a point, read in `f`, as exact millimetres
// with a point and one decimal more (read_implied, inch_units_to_mm and
// write_pointed in one call, for the drill files' hot loop) into `out`
// (room: NUMBER_TEXT_SIZE). Returns the length, or 0 when it cannot be read
// or is too large.
size_t implied_inch_to_pointed_mm(const char *p, size_t n, const ImpliedFormat &f, char *out);
