#include "gbrmetric/drill_fast.h"

#include "gbrmetric/decimal.h"
#include "gbrmetric/line_isa.h"

#ifdef LINE_ISA_X86
#include <immintrin.h>
#endif

namespace drill_fast {
namespace {

using line_step::both_below;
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

// The common lines as lines() takes them, laid out with AVX2 shuffles: the
// digits gathered into place by one, both numbers' values from byte and
// word multiply-adds, the output line in one 32-byte store.
template <int D>
__attribute__((always_inline, target("avx2,bmi,bmi2"))) inline const char *
wide_lines(const char *p, const char *end, const Tables &t, char *&out, const char *out_last,
           Taken &taken)
{
    constexpr int width = 8 - D;
    const __m128i limit = _mm_set1_epi64x(100000000);
    const line_step::Constants k;
    const __m256i zero = line_step::opaque256(_mm256_set1_epi8('0'));
    const __m256i nine = line_step::opaque256(_mm256_set1_epi8(9));
    const __m256i newline = line_step::opaque256(_mm256_set1_epi8('\n'));
    const __m128i ten_one = line_step::opaque(_mm_set1_epi16(10 | 1 << 8));
    char *o = out;
    const char *q = p;
    long count = 0, coordinates = 0;
    if (end - q < 48) {
        taken = Taken();
        return q;
    }
    const char *q_last = end - 48;
    while (q <= q_last && o < out_last) {
        __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
        __m256i b = _mm256_sub_epi8(raw, zero);
        uint64_t others = ~static_cast<uint64_t>(static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(b, nine), b))));
        // The next line's start from the first LF, not from the parse, so
        // that lines need not wait for each other (no LF: 33, never a line
        // the parse agrees with).
        size_t length =
            1 + static_cast<size_t>(__builtin_ctzll(
                    static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(raw, newline))) |
                    1ull << 32));
        char c = q[0];
        size_t n = run_length(others, 1), at = 1 + n, n2 = 0, stop = at;
        uint64_t unit = t.mm[n], unit2 = 1;
        bool two = (c == 'X') & (q[at] == 'Y');
        if (two) {
            n2 = run_length(others, at + 1);
            unit2 = t.mm[n2];
            stop = at + 1 + n2;
        }
        // LF, or CR and LF: the first LF.
        size_t eol = 1 + (q[stop] == '\r');
        // A unit is below 2^27, so the product is 0 only when one is.
        if ((c | 1) != 'Y' || unit * unit2 == 0 || stop + eol != length)
            break;
        // Both numbers' digits, at most 8 each (a unit is 0 past that).
        __m128i v = _mm_sub_epi8(
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(q + 1)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q + at + 1))),
            k.zero);
        v = _mm_shuffle_epi8(v,
                             _mm_load_si128(reinterpret_cast<const __m128i *>(gather.ctl[n][n2])));
        __m128i fours = _mm_madd_epi16(_mm_maddubs_epi16(v, ten_one), k.hundred_one);
        __m128i value =
            _mm_add_epi64(_mm_mul_epu32(fours, k.ten_thousand), _mm_srli_epi64(fours, 32));
        __m128i mm = _mm_mul_epu32(
            value, _mm_set_epi64x(static_cast<long long>(unit2), static_cast<long long>(unit)));
        if (!both_below(mm, limit))
            break;
        __m128i text = pair_digits(mm, k);
        // Leading zeros of each integer part go; its last digit stays.
        uint64_t zeros = ~static_cast<uint64_t>(line_step::zeros16(text, k)) |
                         (1u << (width - 1) | 1u << (width + 7));
        size_t zx = static_cast<size_t>(__builtin_ctzll(zeros));
        size_t zy = static_cast<size_t>(__builtin_ctzll(zeros >> 8));
        size_t shape = 2 * two + eol - 1;
        const auto &row = layout<D>.rows[shape][zx][zy];
        __m256i line = _mm256_or_si256(
            _mm256_shuffle_epi8(_mm256_set_m128i(text, text),
                                _mm256_load_si256(reinterpret_cast<const __m256i *>(row.ctl))),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row.lit)));
        o[0] = c;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 1), line);
        o += 1 + layout<D>.length[shape][zx][zy];
        q += length;
        ++count;
        coordinates += 1 + two;
    }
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
    return wide_lines<D>(p, end, t, out, out_last, taken);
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
