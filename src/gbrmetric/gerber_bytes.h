// Byte helpers of the Gerber converter's rooms: blanks, letters, digits read
// eight at a time, lines counted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

} // namespace gerber
