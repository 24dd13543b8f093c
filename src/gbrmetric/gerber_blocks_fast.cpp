// The Gerber fast path (FastBlocks): runs of common data blocks straight into
// the output buffer (blocks), and the common lines' loop (gerber_fast, by
// lines) with its state kept in the converter's counts and positions.
#include "common/ascii.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/gerber_blocks.h"
#include "gbrmetric/gerber_bytes.h"
#include "gbrmetric/gerber_fast.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gerber {

// The value of the `len` bytes at `p`, all digits but a '-' first when
// `negative`: true when they are so and len is 1 to 8.
inline __attribute__((always_inline)) bool digits_value(const char *p, size_t len, bool negative,
                                                        uint64_t &value)
{
    uint64_t x;
    memcpy(&x, p, 8);
    const uint64_t ones = 0x0101010101010101;
    uint64_t other = ((x + 0x46 * ones) | (x - 0x30 * ones) | x) & (0x80 * ones);
    int shift = static_cast<int>((64 - 8 * len) & 63);
    // The digits' low halves kept at the top, the rest zeros (leading
    // zeros), the sign a zero too. (A borrow past the sign can mark a
    // digit after it, never the other way: such a number is left to
    // data_block.)
    uint64_t t = ((x & 0x0F * ones) & ~((other >> 7) * 0xFF)) << shift;
    t = (t * 10 + (t >> 8)) & 0x00FF00FF00FF00FF;
    t = (t * 100 + (t >> 16)) & 0x0000FFFF0000FFFF;
    t = (t * 10000 + (t >> 32)) & 0xFFFFFFFF;
    value = t;
    return len - 1 < 8 && (other << shift) == (negative ? uint64_t(0x80) << shift : 0);
}

// Writes `v` < 10^16 without leading zeros ("0" for zero) at `o`, which has
// room for 8 bytes past the number; returns the end.
inline __attribute__((always_inline)) char *put_number(char *o, uint64_t v)
{
    const uint64_t zeros = 0x3030303030303030;
    uint32_t hi = 0, lo = static_cast<uint32_t>(v);
    if (v >= 100000000) {
        hi = static_cast<uint32_t>(v / 100000000);
        lo = static_cast<uint32_t>(v % 100000000);
    }
    uint64_t d = eight_digits(hi ? hi : lo);
    // Bytes of leading zeros, as a shift; one digit is always kept.
    int shift = __builtin_ctzll(d | uint64_t(1) << 56) & 56;
    uint64_t text = (d + zeros) >> shift;
    memcpy(o, &text, 8);
    o += 8 - shift / 8;
    if (hi) {
        text = eight_digits(lo) + zeros;
        memcpy(o, &text, 8);
        o += 8;
    }
    return o;
}

// Bit i set for each of the 64 bytes at `p` that is none of a digit, '-',
// '\r' and '\n': where the letters of data blocks and their '*' are.
inline __attribute__((always_inline)) uint64_t marks(const char *p)
{
#if defined(__SSE2__)
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        // Signed: bytes from 0x80 are below '0', so marked.
        __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
        __m128i other = _mm_or_si128(_mm_or_si128(digit, _mm_cmpeq_epi8(v, _mm_set1_epi8('-'))),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
        m |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(other))) << (16 * i);
    }
    return m;
#else
    uint64_t m = 0;
    for (int i = 0; i < 64; ++i) {
        char c = p[i];
        m |= static_cast<uint64_t>(!is_digit(c) && c != '-' && c != '\r' && c != '\n') << i;
    }
    return m;
#endif
}

// The lowest marked position of `m`; 63 when none is, which no block
// reaches.
inline __attribute__((always_inline)) size_t next_mark(uint64_t m)
{
    return static_cast<size_t>(__builtin_ctzll(m | uint64_t(1) << 63));
}

// The common data blocks, one after another, converted straight from the
// piece into the output buffer: [G<code>], up to 4 X, Y, I, J coordinates
// of up to 7 digits, [D<code>], '*' and the line end. The first block of
// any other shape, or too near the piece's end, is left to data_block with
// nothing of it done (the coordinates' state is kept aside until their
// block is whole), so both give the same bytes and refusals. Where each
// element begins comes from a mask of the letters over 64 bytes, not from
// reading the one before, so the work on consecutive blocks overlaps.
// Returns where the blocks taken end.
const char *FastBlocks::blocks(const char *p, const char *end, size_t most, long &line)
{
    // A block starts in the first 24 bytes of the window and its '*' is in
    // the first 60; the window is read 64 bytes and numbers 8 bytes past
    // that. A block puts out at most 87 bytes, plus 8 stored past them.
    constexpr size_t ROOM = 8192, START = 24, STAR = 60, READ = 80, BLOCK_OUT = 96;
    if (end - p < static_cast<ptrdiff_t>(READ))
        return p;
    const char *last = end - READ; // where a window may start, at most
    char *base = out_.room(ROOM);
    char *o = base, *o_last = base + ROOM - BLOCK_OUT;
    int64_t x = 0, y = 0;
    unsigned touched = 0; // 1: X, 2: Y
    long lines = 0, count = 0;
    const char *w = p; // the window
    size_t b = 0;      // the block's start in it
    uint64_t mk = marks(w);
    for (;;) {
        if (b > START) {
            w += b;
            b = 0;
            if (w > last)
                break;
            mk = marks(w);
        }
        if (o > o_last || most-- == 0)
            break;
        uint64_t m = mk & (~uint64_t(0) << b);
        char *os = o;
        int64_t bx = x, by = y, ignored;
        unsigned bt = touched;
        size_t i = b;
        char c = w[i];
        // An element's letter at i: the next mark is where it ends.
        auto element_end = [&]() __attribute__((always_inline))
        {
            m &= m - 1;
            return next_mark(m);
        };
        if (c == 'G') {
            size_t j = element_end(), n = j - i - 1;
            if (n - 1 > 1 || digit_count(w + i + 1) < n)
                break;
            unsigned code = n == 1 ? w[i + 1] - '0' : (w[i + 1] - '0') * 10 + (w[i + 2] - '0');
            // The codes that change a state, and comments, are data_block's.
            if (code == 4 || code == 70 || code == 71 || code == 90 || code == 91)
                break;
            memcpy(o, w + i, 4);
            o += n + 1;
            i = j;
            c = w[i];
        }
        // One coordinate, its letter at i, into `o`: false, with nothing
        // done, when data_block is to read it.
        auto take = [&](const uint64_t *scale, uint64_t limit, int64_t &units)
            __attribute__((always_inline))
        {
            // The sign and digits run to the next mark: their count and
            // value come from there, the checks on the side.
            size_t j = element_end(), len = j - i - 1;
            bool negative = w[i + 1] == '-';
            size_t n = len - negative;
            uint64_t value;
            bool digits = digits_value(w + i + 1, len, negative, value);
            // No digits, 8 or more, or more than a trailing-zero format
            // holds: a scale of 0.
            uint64_t in = value * scale[n & 15], mm = in * 254;
            if (!digits || scale[n & 15] == 0 || mm >= limit)
                return false;
            o[0] = c;
            o[1] = '-';
            o = put_number(o + 1 + (negative && mm != 0), mm);
            units = negative ? -static_cast<int64_t>(in) : static_cast<int64_t>(in);
            i = j;
            c = w[i];
            return true;
        };
        int coords = 0;
        for (;; ++coords) {
            bool ok;
            if (c == 'X')
                ok = take(format_.scale[0], format_.limit[0], bx), bt |= 1;
            else if (c == 'Y')
                ok = take(format_.scale[1], format_.limit[1], by), bt |= 2;
            else if (c == 'I')
                ok = take(format_.scale[0], format_.limit[0], ignored);
            else if (c == 'J')
                ok = take(format_.scale[1], format_.limit[1], ignored);
            else
                break;
            if (!ok || coords == 4)
                goto leave_it;
        }
        if (c == 'D') {
            size_t j = element_end(), n = j - i - 1;
            if (n - 1 > 3 || digit_count(w + i + 1) < n)
                goto leave_it;
            memcpy(o, w + i, 8);
            o += n + 1;
            i = j;
            c = w[i];
        }
        if (c != '*' || i > STAR)
            goto leave_it;
        {
            // '*' and its line end, LF or CRLF; anything else after it is
            // lex's to read.
            size_t j = element_end(), gap = j - i - 1;
            bool lf = gap == 1 && w[i + 1] == '\n',
                 crlf = gap == 2 && w[i + 1] == '\r' && w[i + 2] == '\n';
            memcpy(o, w + i, 4);
            x = bx, y = by;
            touched = bt;
            count += coords;
            if (!lf && !crlf && gap != 0) {
                o += 1;
                b = i + 1;
                break;
            }
            o += 1 + gap;
            lines += gap != 0;
            b = j;
        }
        continue;
    leave_it:
        o = os;
        break;
    }
    out_.wrote(static_cast<size_t>(o - base));
    if (touched & 1)
        positions_.at[0] = positions_.said[0] = x * format_.inch_unit[0];
    if (touched & 2)
        positions_.at[1] = positions_.said[1] = y * format_.inch_unit[1];
    counts_.coordinates += count;
    line += lines;
    return w + b;
}

// The common lines (gerber_fast) from `p`, their state kept here; returns
// where the first line it did not take begins.
const char *FastBlocks::lines(const char *p, const char *end, long &line)
{
    // At least 8 KiB, and all the buffer has: each exit costs a set-up.
    constexpr size_t ROOM = 8192;
    char *base = out_.room(ROOM), *o = base;
    gerber_fast::Moves m;
    const char *q = gerber_fast::convert_lines(p, end, format_.fast_tables, o,
                                               base + out_.room_left() - gerber_fast::LINE_ROOM, m);
    out_.wrote(static_cast<size_t>(o - base));
    if (m.moved) {
        positions_.at[0] = positions_.said[0] = m.x * format_.inch_unit[0];
        positions_.at[1] = positions_.said[1] = m.y * format_.inch_unit[1];
    }
    counts_.coordinates += m.coordinates;
    counts_.other += m.comment_values;
    line += m.lines;
    return q;
}

} // namespace gerber
