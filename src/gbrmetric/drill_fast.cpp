#include "gbrmetric/drill_fast.h"

#include "gbrmetric/decimal.h"
#include "gbrmetric/line_isa.h"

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
    return lines<D>(p, end, t, out, out_last, taken);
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
