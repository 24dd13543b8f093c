#include "gbrmetric/drill_fast.h"

#include "gbrmetric/decimal.h"
#include "gbrmetric/line_isa.h"

#include <algorithm>

#ifdef LINE_ISA_X86
#include <immintrin.h>
#endif

namespace drill_fast {
namespace {

using line_step::both_below;
using line_step::line_end;
using line_step::pair_digits;
using line_step::pair_values;
using line_step::run_length;

#ifdef LINE_ISA_X86

template <int D>
__attribute__((always_inline)) inline const char *lines(const char *p, const char *end,
                                                        const Tables &t, char *&out,
                                                        const char *out_last, Taken &taken)
{
    constexpr unsigned width = 8 - D; // the integer digits, leading zeros and all
    constexpr uint64_t integer_bytes = (1ull << (8 * width)) - 1;
    // One eight-digit conversion per number.
    const __m128i limit = _mm_set1_epi64x(100000000);
    const line_step::Constants k;
    char *o = out;
    const char *q = p;
    long count = 0, coordinates = 0;
    while (end - q >= 48 && o < out_last) {
        uint64_t others = line_step::others32(q, k);
        char c = q[0];
        if (c != 'X' && c != 'Y')
            break;
        size_t n = run_length(others, 1), at = 1 + n;
        bool two = c == 'X' && q[at] == 'Y';
        size_t n2 = two ? run_length(others, at + 1) : 0, stop = two ? at + 1 + n2 : at;
        uint64_t unit = t.mm[n], unit2 = two ? t.mm[n2] : 1;
        __m128i mm = _mm_mul_epu32(
            pair_values(q + 1, n, q + at + 1, n2, k),
            _mm_set_epi64x(static_cast<long long>(unit2), static_cast<long long>(unit)));
        char after = q[stop];
        size_t eol = after == '\n' ? 1 : after == '\r' && q[stop + 1] == '\n' ? 2 : 0;
        if (unit == 0 || unit2 == 0 || !both_below(mm, limit) || eol == 0)
            break;
        __m128i text = pair_digits(mm, k);
        unsigned zeros = ~line_step::zeros16(text, k);
        uint64_t tx = static_cast<uint64_t>(_mm_cvtsi128_si64(text));
        uint64_t ty = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(text, text)));
        // Leading zeros of the integer part go; its last digit stays.
        unsigned zx = static_cast<unsigned>(__builtin_ctz(zeros | 1u << (width - 1)));
        o[0] = c;
        uint64_t integer = (tx & integer_bytes) >> (8 * zx), decimals = tx >> (8 * width);
        memcpy(o + 1, &integer, 8);
        char *w = o + 1 + width - zx;
        *w = '.';
        memcpy(w + 1, &decimals, 8);
        w += 1 + D;
        if (two) {
            unsigned zy = static_cast<unsigned>(__builtin_ctz(zeros >> 8 | 1u << (width - 1)));
            integer = (ty & integer_bytes) >> (8 * zy), decimals = ty >> (8 * width);
            *w = 'Y';
            memcpy(w + 1, &integer, 8);
            w += 1 + width - zy;
            *w = '.';
            memcpy(w + 1, &decimals, 8);
            w += 1 + D;
        }
        memcpy(w, q + stop, 2);
        o = w + eol;
        q += stop + eol;
        ++count;
        coordinates += 1 + two;
    }
    taken.lines = count;
    taken.coordinates = coordinates;
    out = o;
    return q;
}

// Where each number's digits go for the AVX2 loop, per pair of digit
// counts (X's, then Y's; 0 for a line of one number): to the end of its 8
// bytes, zeros before them (0x80 clears a byte).
struct Gather {
    alignas(16) uint8_t ctl[16][16][16];
};

constexpr Gather make_gather()
{
    Gather g{};
    for (int a = 0; a < 16; ++a)
        for (int b = 0; b < 16; ++b)
            for (int j = 0; j < 8; ++j) {
                g.ctl[a][b][j] = j >= 8 - a ? static_cast<uint8_t>(j - (8 - a)) : 0x80;
                g.ctl[a][b][8 + j] = j >= 8 - b ? static_cast<uint8_t>(8 + j - (8 - b)) : 0x80;
            }
    return g;
}

// Made at compile time: the loop reads it for every line (rows past 8 digits
// are never read, their units being 0; 16 keeps the index a shift).
constexpr Gather gather = make_gather();

// How the AVX2 loop lays out a line after its letter, per shape (one
// number or two, LF or CRLF) and count of leading zeros of each integer
// part (X's, Y's), from the 16 digits of both numbers (in each 16-byte
// half of the source): the shuffle, the bytes it does not take from the
// digits ('.', 'Y', the line end), and how long the line is past its
// letter.
template <int D>
struct Layout {
    static constexpr int width = 8 - D;
    struct Row {
        alignas(32) uint8_t ctl[32];
        uint8_t lit[32];
    };
    Row rows[4][width][width];
    uint8_t length[4][width][width];
};

template <int D>
constexpr Layout<D> make_layout()
{
    constexpr int w = Layout<D>::width;
    Layout<D> l{};
    for (int shape = 0; shape < 4; ++shape)
        for (int zx = 0; zx < w; ++zx)
            for (int zy = 0; zy < w; ++zy) {
                auto &r = l.rows[shape][zx][zy];
                for (int k = 0; k < 32; ++k)
                    r.ctl[k] = 0x80;
                int k = 0;
                for (int half = 0; half <= shape / 2; ++half) {
                    int z = half ? zy : zx, from = 8 * half;
                    if (half)
                        r.lit[k++] = 'Y';
                    for (int i = z; i < w; ++i)
                        r.ctl[k++] = static_cast<uint8_t>(from + i);
                    r.lit[k++] = '.';
                    for (int i = 0; i < D; ++i)
                        r.ctl[k++] = static_cast<uint8_t>(from + w + i);
                }
                if (shape % 2)
                    r.lit[k++] = '\r';
                r.lit[k++] = '\n';
                l.length[shape][zx][zy] = static_cast<uint8_t>(k);
            }
    return l;
}

// One per count of decimals, made at compile time, read for every line.
template <int D>
constexpr Layout<D> layout = make_layout<D>();

// The constants of the AVX2 loop's steps, made once before it.
struct WideConstants {
    __attribute__((always_inline, target("avx2,bmi,bmi2"))) WideConstants()
        : zero(line_step::opaque256(_mm256_set1_epi8('0'))),
          nine(line_step::opaque256(_mm256_set1_epi8(9))),
          newline(line_step::opaque256(_mm256_set1_epi8('\n')))
    {
    }
    line_step::Constants k;
    __m128i limit = _mm_set1_epi64x(100000000);
    __m128i ten_one = line_step::opaque(_mm_set1_epi16(10 | 1 << 8));
    __m256i zero, nine, newline;
};

// Bit i set for each of the 32 bytes of `raw` that is not an ASCII digit,
// and every bit from 32 up.
__attribute__((always_inline, target("avx2,bmi,bmi2"))) inline uint64_t
wide_others(__m256i raw, const WideConstants &w)
{
    __m256i b = _mm256_sub_epi8(raw, w.zero);
    return ~static_cast<uint64_t>(static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(b, w.nine), b))));
}

// The X and Y words at the start of `q` (X<n>Y<n>, X<n> or Y<n>, if its
// letter is one), as the digits of its 32 bytes (`others`) and the
// format's units per count of digits read them.
struct XY {
    size_t n, at, n2, stop;
    uint64_t unit, unit2;
    bool two;
};

__attribute__((always_inline)) inline XY read_words(const char *q, uint64_t others, const Tables &t)
{
    XY r;
    r.n = run_length(others, 1);
    r.at = 1 + r.n;
    r.n2 = 0;
    r.stop = r.at;
    r.unit = t.mm[r.n];
    r.unit2 = 1;
    r.two = (q[0] == 'X') & (q[r.at] == 'Y');
    if (r.two) {
        r.n2 = run_length(others, r.at + 1);
        r.unit2 = t.mm[r.n2];
        r.stop = r.at + 1 + r.n2;
    }
    return r;
}

// The values of the words `r` read at `q` (a letter X or Y, units not 0)
// in millimetre units, X's and Y's in the two 64-bit lanes.
__attribute__((always_inline, target("avx2,bmi,bmi2"))) inline __m128i
scaled(const char *q, const XY &r, const WideConstants &w)
{
    const line_step::Constants &k = w.k;
    // Both numbers' digits, at most 8 each (a unit is 0 past that).
    __m128i v = _mm_sub_epi8(
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(q + 1)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q + r.at + 1))),
        k.zero);
    v = _mm_shuffle_epi8(v,
                         _mm_load_si128(reinterpret_cast<const __m128i *>(gather.ctl[r.n][r.n2])));
    __m128i fours = _mm_madd_epi16(_mm_maddubs_epi16(v, w.ten_one), k.hundred_one);
    __m128i value = _mm_add_epi64(_mm_mul_epu32(fours, k.ten_thousand), _mm_srli_epi64(fours, 32));
    return _mm_mul_epu32(
        value, _mm_set_epi64x(static_cast<long long>(r.unit2), static_cast<long long>(r.unit)));
}

// Writes `letter` and the values `mm` (each below 10^8, the second
// written for a shape of two numbers) at `o`, followed by the line end of
// `shape` (1 or 2 numbers, LF or CRLF); `o` moves past what was written.
template <int D>
__attribute__((always_inline, target("avx2,bmi,bmi2"))) inline void
put_words(char letter, __m128i mm, size_t shape, const WideConstants &w, char *&o)
{
    constexpr int width = 8 - D;
    __m128i text = pair_digits(mm, w.k);
    // Leading zeros of each integer part go; its last digit stays.
    uint64_t zeros = ~static_cast<uint64_t>(line_step::zeros16(text, w.k)) |
                     (1u << (width - 1) | 1u << (width + 7));
    size_t zx = static_cast<size_t>(__builtin_ctzll(zeros));
    size_t zy = static_cast<size_t>(__builtin_ctzll(zeros >> 8));
    const auto &row = layout<D>.rows[shape][zx][zy];
    __m256i line = _mm256_or_si256(
        _mm256_shuffle_epi8(_mm256_set_m128i(text, text),
                            _mm256_load_si256(reinterpret_cast<const __m256i *>(row.ctl))),
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row.lit)));
    o[0] = letter;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 1), line);
    o += 1 + layout<D>.length[shape][zx][zy];
}

// The rarer lines among the common ones, converted as the general way does
// (their codes copied, their X and Y words converted): a tool change
// T<digits>, a repeat R<digits> before X and Y words, a slot of X and Y
// words, G85, and X and Y words. Where the line at `q` is one (48 bytes
// readable from it, room for 64 at `o`), returns where the next line
// begins, `o` past what was written and `coordinates` grown by its
// numbers; otherwise null, with nothing counted.
template <int D>
__attribute__((noinline, target("avx2,bmi,bmi2"))) const char *
other_line(const char *q, const char *end, const Tables &t, char *&out, long &coordinates)
{
    const WideConstants w;
    uint64_t others = wide_others(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(q)), w);
    size_t d = run_length(others, 1), eol = line_end(q + 1 + d);
    char *o = out;
    if (q[0] == 'T') {
        // The whole line is in the 32 bytes read.
        if (d == 0 || d > 16 || eol == 0)
            return nullptr;
        memcpy(o, q, 32);
        out = o + 1 + d + eol;
        return q + 1 + d + eol;
    }
    const char *x = q;
    if (q[0] == 'R') {
        x = q + 1 + d;
        if (d == 0 || d > 8 || end - x < 48)
            return nullptr;
        memcpy(o, q, 16);
        o += 1 + d;
        others = wide_others(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(x)), w);
    }
    XY r = read_words(x, others, t);
    if ((x[0] | 1) != 'Y' || r.unit * r.unit2 == 0)
        return nullptr;
    eol = line_end(x + r.stop);
    long numbers = 1 + r.two;
    if (eol == 0) {
        // A slot: X and Y words, G85, X and Y words (not after a repeat).
        const char *g = x + r.stop, *y = g + 3;
        __m128i mm = scaled(x, r, w);
        if (x != q || memcmp(g, "G85", 3) != 0 || end - y < 48 || !both_below(mm, w.limit))
            return nullptr;
        put_words<D>(x[0], mm, 2 * r.two, w, o);
        --o; // the line end of the shape taken
        memcpy(o, g, 3);
        o += 3;
        x = y;
        r = read_words(x, wide_others(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(x)), w),
                       t);
        eol = line_end(x + r.stop);
        if ((x[0] | 1) != 'Y' || r.unit * r.unit2 == 0 || eol == 0)
            return nullptr;
        numbers += 1 + r.two;
    }
    __m128i mm = scaled(x, r, w);
    if (!both_below(mm, w.limit))
        return nullptr;
    put_words<D>(x[0], mm, 2 * r.two + eol - 1, w, o);
    out = o;
    coordinates += numbers;
    return x + r.stop + eol;
}

// The common lines as lines() takes them, laid out with AVX2 shuffles: the
// digits gathered into place by one, both numbers' values from byte and
// word multiply-adds, the output line in one 32-byte store. It calls
// nothing, so that its constants stay in registers.
template <int D>
LINE_LOOP __attribute__((target("avx2,bmi,bmi2"))) const char *
wide_lines(const char *p, const char *end, const Tables &t, char *&out, const char *out_last,
           Taken &taken)
{
    const WideConstants w;
    char *o = out;
    const char *q = p;
    long count = 0, coordinates = 0;
    if (end - q < 48) {
        taken = Taken();
        return q;
    }
    const char *q_last = end - 48;
    // A line taken reads at most 32 bytes and moves the output at most 22:
    // from the bounds, how many lines may run before they are looked at
    // again (one count, not two bounds, checked a line).
    while (q <= q_last && o < out_last) {
        long budget = count + std::min((q_last - q) / 32 + 1, (out_last - o + 21) / 22);
        while (count < budget) {
            __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
            uint64_t others = wide_others(raw, w);
            // The next line's start from the first LF, not from the parse,
            // so that lines need not wait for each other (no LF: 33, never
            // a line the parse agrees with).
            size_t length =
                1 + static_cast<size_t>(__builtin_ctzll(static_cast<uint32_t>(_mm256_movemask_epi8(
                                                            _mm256_cmpeq_epi8(raw, w.newline))) |
                                                        1ull << 32));
            XY r = read_words(q, others, t);
            // LF, or CR and LF: the first LF.
            size_t eol = 1 + (q[r.stop] == '\r');
            // A unit is below 2^27, so the product is 0 only when one is.
            if ((q[0] | 1) != 'Y' || r.unit * r.unit2 == 0 || r.stop + eol != length)
                goto done;
            __m128i mm = scaled(q, r, w);
            if (!both_below(mm, w.limit))
                goto done;
            put_words<D>(q[0], mm, 2 * r.two + eol - 1, w, o);
            q += length;
            ++count;
            coordinates += 1 + r.two;
        }
    }
done:
    taken.lines = count;
    taken.coordinates = coordinates;
    out = o;
    return q;
}

// One loop per count of decimals, for each instruction set.
using Loop = const char *(*)(const char *, const char *, const Tables &, char *&, const char *,
                             Taken &);

template <int D>
LINE_LOOP const char *lines_sse2(const char *p, const char *end, const Tables &t, char *&out,
                                 const char *out_last, Taken &taken)
{
    count_line_isa_run(LineIsa::sse2);
    return lines<D>(p, end, t, out, out_last, taken);
}

template <int D>
LINE_LOOP __attribute__((target("avx2,bmi,bmi2"))) const char *
lines_avx2(const char *p, const char *end, const Tables &t, char *&out, const char *out_last,
           Taken &taken)
{
    count_line_isa_run(LineIsa::avx2);
    const char *q = p;
    for (;;) {
        Taken run;
        q = wide_lines<D>(q, end, t, out, out_last, run);
        taken.lines += run.lines;
        taken.coordinates += run.coordinates;
        if (end - q < 48 || out >= out_last)
            return q;
        const char *next = other_line<D>(q, end, t, out, taken.coordinates);
        if (!next)
            return q;
        q = next;
        ++taken.lines;
    }
}

const Loop loops[2][8] = {{nullptr, lines_sse2<1>, lines_sse2<2>, lines_sse2<3>, lines_sse2<4>,
                           lines_sse2<5>, lines_sse2<6>, lines_sse2<7>},
                          {nullptr, lines_avx2<1>, lines_avx2<2>, lines_avx2<3>, lines_avx2<4>,
                           lines_avx2<5>, lines_avx2<6>, lines_avx2<7>}};

#endif

} // namespace

const char *convert_lines(const char *p, const char *end, const Tables &t, char *&out,
                          const char *out_last, Taken &taken)
{
    taken = Taken();
#ifdef LINE_ISA_X86
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && t.decimals >= 1 && t.decimals <= 7)
        return loops[line_isa() == LineIsa::avx2][t.decimals](p, end, t, out, out_last, taken);
#endif
    (void)end, (void)t, (void)out, (void)out_last;
    return p;
}

} // namespace drill_fast
