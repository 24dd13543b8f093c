#include "gbrmetric/drill_fast.h"

#include "gbrmetric/decimal.h"
#include "gbrmetric/line_isa.h"

namespace drill_fast {
namespace {

using line_step::digits_value;
using line_step::run_length;

// `mm` < 10^8 units at D decimals, pointed and without leading zeros
// ("0.12700"), at `o`, which has room for 18 bytes; returns the end.
template <int D>
__attribute__((always_inline)) inline char *put_mm(char *o, uint64_t mm)
{
    constexpr unsigned width = 8 - D; // the integer digits, leading zeros and all
    uint64_t text = ascii_eight_digits(mm);
    uint64_t integer = text & ((1ull << (8 * width)) - 1), decimals = text >> (8 * width);
    // Leading zeros are the low bytes that are '0'; the last digit stays.
    unsigned zeros = static_cast<unsigned>(__builtin_ctzll((integer - 0x3030303030303030u) |
                                                           1ull << (8 * (width - 1)))) >>
                     3;
    integer >>= 8 * zeros;
    memcpy(o, &integer, 8);
    o += width - zeros;
    *o++ = '.';
    memcpy(o, &decimals, 8);
    return o + D;
}

#ifdef LINE_ISA_X86

template <int D>
__attribute__((always_inline)) inline const char *lines(const char *p, const char *end,
                                                        const Tables &t, char *&out,
                                                        const char *out_last, Taken &taken)
{
    constexpr uint64_t limit = 100000000; // one eight-digit conversion
    char *o = out;
    const char *q = p;
    long count = 0, coordinates = 0;
    while (end - q >= 48 && o < out_last) {
        uint64_t others = line_step::others32(q);
        char c = q[0];
        if (c != 'X' && c != 'Y')
            break;
        size_t n = run_length(others, 1), at = 1 + n;
        uint64_t unit = t.mm[n], mm = digits_value(q + 1, n) * unit;
        bool ok = unit != 0 && mm < limit;
        o[0] = c;
        char *w = put_mm<D>(o + 1, mm);
        long here = 1;
        if (c == 'X' && q[at] == 'Y') {
            size_t n2 = run_length(others, at + 1);
            uint64_t unit2 = t.mm[n2], mm2 = digits_value(q + at + 1, n2) * unit2;
            ok = ok && unit2 != 0 && mm2 < limit;
            *w = 'Y';
            w = put_mm<D>(w + 1, mm2);
            at += 1 + n2;
            here = 2;
        }
        char after = q[at];
        size_t eol = after == '\n' ? 1 : after == '\r' && q[at + 1] == '\n' ? 2 : 0;
        if (!ok || eol == 0)
            break;
        memcpy(w, q + at, 2);
        o = w + eol;
        q += at + eol;
        ++count;
        coordinates += here;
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
