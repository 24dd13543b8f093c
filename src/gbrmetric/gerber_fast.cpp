#include "gbrmetric/gerber_fast.h"

#include "gbrmetric/decimal.h"
#include "gbrmetric/line_isa.h"

namespace gerber_fast {
namespace {

using line_step::digits_value;
using line_step::load8;
using line_step::run_length;

// `mm` < 10^8 without leading zeros ("0" for zero) at `o`, which has room
// for 8 bytes; returns the end.
__attribute__((always_inline)) inline char *put_number(char *o, uint64_t mm)
{
    const uint64_t zeros = 0x3030303030303030u;
    uint64_t text = ascii_eight_digits(mm);
    // Bytes of leading zeros, as a shift; the last digit is always kept.
    unsigned shift = static_cast<unsigned>(__builtin_ctzll((text - zeros) | 1ull << 56)) & 56;
    text >>= shift;
    memcpy(o, &text, 8);
    return o + 8 - shift / 8;
}

#ifdef LINE_ISA_X86

// "D0", any byte, "*" as a little-endian word, and the mask of its fixed bytes.
constexpr uint32_t D_CODE = 'D' | '0' << 8 | uint32_t('*') << 24, D_MASK = 0xFF00FFFFu;

__attribute__((always_inline)) inline const char *lines(const char *p, const char *end,
                                                        const Tables &t, char *&out,
                                                        const char *out_last, Moves &moves)
{
    char *o = out;
    const char *q = p;
    const char *last = nullptr; // the last line taken
    long count = 0;
    while (end - q >= 48 && o < out_last) {
        uint64_t others = line_step::others32(q);
        size_t g = 0;
        if (q[0] == 'G') {
            // G01, G02, G03: modes nothing here depends on.
            if ((others & 0xF) != 0x9 || q[1] != '0' || static_cast<unsigned>(q[2] - '1') > 2)
                break;
            g = 3;
        }
        if (q[g] != 'X')
            break;
        size_t sx = q[g + 1] == '-', nx = run_length(others, g + 1 + sx), y = g + 1 + sx + nx;
        if (q[y] != 'Y')
            break;
        size_t sy = q[y + 1] == '-', ny = run_length(others, y + 1 + sy), d = y + 1 + sy + ny;
        uint32_t code;
        memcpy(&code, q + d, 4);
        char after = q[d + 4];
        size_t eol = after == '\n' ? 1 : after == '\r' && q[d + 5] == '\n' ? 2 : 0;
        if ((code & D_MASK) != D_CODE || static_cast<unsigned>(q[d + 2] - '1') > 2 || eol == 0)
            break;
        uint64_t ux = t.units[0][nx], uy = t.units[1][ny];
        uint64_t mx = digits_value(q + g + 1 + sx, nx) * ux * 254;
        uint64_t my = digits_value(q + y + 1 + sy, ny) * uy * 254;
        if (ux == 0 || uy == 0 || mx >= t.limit[0] || my >= t.limit[1])
            break;
        memcpy(o, q, 4); // "X-" or "G0nX"
        o[g + 1] = '-';
        o = put_number(o + g + 1 + (sx && mx != 0), mx);
        o[0] = 'Y';
        o[1] = '-';
        o = put_number(o + 1 + (sy && my != 0), my);
        memcpy(o, q + d, 8);
        o += 4 + eol;
        last = q;
        ++count;
        q += d + 4 + eol;
    }
    if (last) {
        // Only the last line's position stays: read it again.
        uint64_t others = line_step::others32(last);
        size_t g = last[0] == 'G' ? 3 : 0;
        size_t sx = last[g + 1] == '-', nx = run_length(others, g + 1 + sx), y = g + 1 + sx + nx;
        size_t sy = last[y + 1] == '-', ny = run_length(others, y + 1 + sy);
        int64_t x = static_cast<int64_t>(digits_value(last + g + 1 + sx, nx) * t.units[0][nx]);
        int64_t yv = static_cast<int64_t>(digits_value(last + y + 1 + sy, ny) * t.units[1][ny]);
        moves.x = sx ? -x : x;
        moves.y = sy ? -yv : yv;
    }
    moves.lines = count;
    out = o;
    return q;
}

LINE_LOOP const char *lines_sse2(const char *p, const char *end, const Tables &t, char *&out,
                                 const char *out_last, Moves &moves)
{
    count_line_isa_run(LineIsa::sse2);
    return lines(p, end, t, out, out_last, moves);
}

LINE_LOOP __attribute__((target("avx2,bmi,bmi2"))) const char *
lines_avx2(const char *p, const char *end, const Tables &t, char *&out, const char *out_last,
           Moves &moves)
{
    count_line_isa_run(LineIsa::avx2);
    return lines(p, end, t, out, out_last, moves);
}

#endif

} // namespace

const char *convert_lines(const char *p, const char *end, const Tables &t, char *&out,
                          const char *out_last, Moves &moves)
{
    moves.lines = 0;
#ifdef LINE_ISA_X86
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        return line_isa() == LineIsa::avx2 ? lines_avx2(p, end, t, out, out_last, moves)
                                           : lines_sse2(p, end, t, out, out_last, moves);
#endif
    (void)end, (void)t, (void)out, (void)out_last;
    return p;
}

} // namespace gerber_fast
