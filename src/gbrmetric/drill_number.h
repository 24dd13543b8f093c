// The drill files' hot loop: an inch coordinate without a point, as
// CAD programs write them (up to 8 digits), read and written as exact
// millimetres with a point in registers, without a digit loop or a
// division by a variable. Whatever it does not take (0) goes the general
// way, implied_inch_to_pointed_mm, which also says why a number is wrong.
#pragma once

#include "gbrmetric/decimal.h"

#include <cstdint>
#include <cstring>

namespace drill_number {

// Turns the fast conversion off (and the converter's shortcut for lines of
// coordinates), so that tests and the fuzzer can compare both ways.
extern bool disabled;

inline uint64_t load8(const char *p)
{
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

// The place value of the last of D decimals, as constants the compiler
// divides by with a multiplication.
template <int D>
struct Scale {
    static constexpr uint64_t value = 10 * Scale<D - 1>::value;
};
template <>
struct Scale<0> {
    static constexpr uint64_t value = 1;
};

// mm units at D decimals (D = 1..7), written with the point; 0 when the
// integer part needs more than 8 digits.
template <int D>
__attribute__((always_inline)) inline size_t write_mm(uint64_t mm, bool negative, char *out)
{
    char *o = out;
    *o = '-';
    o += negative && mm != 0;
    uint64_t integer, decimals;
    unsigned width; // bytes of `integer` that hold digits, leading zeros and all
    if (mm < 100000000u) {
        // Most coordinates (below 39 in with 4 decimals): all eight digits
        // at once, split where the point goes.
        uint64_t text = ascii_eight_digits(mm);
        width = 8 - D;
        integer = text & ((1ull << (8 * width)) - 1);
        decimals = text >> (8 * width);
    } else {
        uint64_t whole = mm / Scale<D>::value;
        if (whole >= 100000000u)
            return 0;
        width = 8;
        integer = ascii_eight_digits(whole);
        decimals = ascii_eight_digits(mm % Scale<D>::value) >> (8 * (8 - D));
    }
    // Leading zeros are the low bytes that are '0'; the last digit stays.
    unsigned zeros = static_cast<unsigned>(__builtin_ctzll((integer - 0x3030303030303030u) |
                                                           (1ull << (8 * (width - 1))))) >>
                     3;
    integer >>= 8 * zeros;
    memcpy(o, &integer, 8);
    o += width - zeros;
    *o++ = '.';
    memcpy(o, &decimals, 8);
    return static_cast<size_t>(o + D - out);
}

// The number after a coordinate's letter at `v`: a sign perhaps, then
// digits up to the first byte that is none; the bytes from `first` up to
// `readable` may be read (a line and its end). Writes into `out` (room:
// NUMBER_TEXT_SIZE), sets `used` to the bytes read and returns the length
// written, or 0 for the general way.
__attribute__((always_inline)) inline size_t inch_to_mm(const char *v, const char *first,
                                                        const char *readable,
                                                        const ImpliedFormat &f, char *out,
                                                        size_t &used)
{
    if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ || disabled || readable - first < 8)
        return 0;
    const char *start = v;
    bool negative = false;
    if (v < readable && (*v == '-' || *v == '+')) {
        negative = *v == '-';
        ++v;
    }
    if (v >= readable)
        return 0;
    // Eight bytes from the first digit (from the end of what may be read,
    // shifted, near the end of a line: zeros, no digits, come in).
    uint64_t w = readable - v >= 8 ? load8(v) : load8(readable - 8) >> 8 * (v - (readable - 8));
    uint64_t bad = ((w + 0x4646464646464646u) | (w - 0x3030303030303030u)) & 0x8080808080808080u;
    size_t n = bad ? static_cast<size_t>(__builtin_ctzll(bad)) >> 3 : 8;
    if (n == 0 || (n == 8 && v + 8 < readable && static_cast<unsigned>(v[8] - '0') <= 9))
        return 0;
    // The digits moved to the high bytes (what follows them, and any
    // borrow it made, shifted out), zeros before them, then summed in
    // pairs, fours and eights.
    uint64_t d = (w - 0x3030303030303030u) << (8 * (8 - n));
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFu;
    d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFu;
    d = (d * 10000 + (d >> 32)) & 0xFFFFFFFFu;
    // More digits than the format holds: the general way says why.
    int width = f.integer_digits + f.decimal_digits;
    if (static_cast<int>(n) > width)
        return 0;
    if (f.zeros == Zeros::trailing_omitted) {
        if (width > 12)
            return 0;
        static const uint64_t pow10[] = {
            1,        10,        100,        1000,        10000,        100000,       1000000,
            10000000, 100000000, 1000000000, 10000000000, 100000000000, 1000000000000};
        d *= pow10[width - static_cast<int>(n)];
    }
    used = static_cast<size_t>(v + n - start);
    uint64_t mm = d * 254;
    switch (f.decimal_digits + 1) {
    case 1:
        return write_mm<1>(mm, negative, out);
    case 2:
        return write_mm<2>(mm, negative, out);
    case 3:
        return write_mm<3>(mm, negative, out);
    case 4:
        return write_mm<4>(mm, negative, out);
    case 5:
        return write_mm<5>(mm, negative, out);
    case 6:
        return write_mm<6>(mm, negative, out);
    case 7:
        return write_mm<7>(mm, negative, out);
    default:
        return 0;
    }
}

} // namespace drill_number
