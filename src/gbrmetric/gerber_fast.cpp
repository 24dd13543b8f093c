#include "gbrmetric/gerber_fast.h"

#include "common/ascii.h"
#include "common/inch_value.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/line_isa.h"

#include <algorithm>

namespace gerber_fast {
namespace {

using line_step::both_below;
using line_step::digits_value;
using line_step::load8;
using line_step::pair_digits;
using line_step::pair_values;
using line_step::run_length;

#ifdef LINE_ISA_X86

// "D0", any byte, "*" as a little-endian word, and the mask of its fixed bytes.
constexpr uint32_t D_CODE = 'D' | '0' << 8 | uint32_t('*') << 24, D_MASK = 0xFF00FFFFu;

// The line end at `at`: 1 for LF, 2 for CRLF, 0 for anything else.
__attribute__((always_inline)) inline size_t line_end(const char *at)
{
    return at[0] == '\n' ? 1 : at[0] == '\r' && at[1] == '\n' ? 2 : 0;
}

// Two coordinates, their letters `a` and `b`, a minus sign before each
// that is negative (`sa`, `sb`) and not zero, and their millimetre units
// `mm`, one per lane, written at `o` without leading zeros; returns the end.
__attribute__((always_inline)) inline char *put_pair(char *o, char a, bool sa, char b, bool sb,
                                                     __m128i mm, const line_step::Constants &k)
{
    __m128i text = pair_digits(mm, k);
    unsigned nonzero = ~line_step::zeros16(text, k);
    // Leading zeros go, the last digit stays.
    unsigned za = static_cast<unsigned>(__builtin_ctz(nonzero | 0x80));
    unsigned zb = static_cast<unsigned>(__builtin_ctz(nonzero >> 8 | 0x80));
    uint64_t ta = static_cast<uint64_t>(_mm_cvtsi128_si64(text)) >> (8 * za);
    uint64_t tb =
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(text, text))) >> (8 * zb);
    o[0] = a;
    o[1] = '-';
    o += 1 + (sa && (nonzero & 0xFF) != 0);
    memcpy(o, &ta, 8);
    o += 8 - za;
    o[0] = b;
    o[1] = '-';
    o += 1 + (sb && (nonzero & 0xFF00) != 0);
    memcpy(o, &tb, 8);
    return o + 8 - zb;
}

// A comment line, G04<text>* and its end, when the text is plain (printable
// ASCII without '%' or '#', so no attribute, and not KiCad's format
// comment): its X.XXXin values in millimetres, as convert_inch_comment
// writes them, straight at `o`. Returns the bytes taken, 0 for none.
__attribute__((noinline)) size_t comment_line(const char *q, const char *end, char *&o,
                                              Moves &moves)
{
    constexpr size_t longest = 160; // a comment's output fits LINE_ROOM
    size_t span = std::min(static_cast<size_t>(end - q), longest);
    const char *text = q + 3;
    // 16 bytes at a time: the first '*', and before it any byte that is
    // not plain, and the points (each X.XXXin value has one).
    const __m128i space_less = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
    const __m128i percent = _mm_set1_epi8('%'), hash = _mm_set1_epi8('#');
    const __m128i star_c = _mm_set1_epi8('*'), point = _mm_set1_epi8('.');
    uint32_t points[longest / 16] = {};
    size_t n = 0, chunk = 0;
    for (;; ++chunk) {
        if (3 + 16 * chunk + 16 > span)
            return 0; // no '*' soon: the general way
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 16 * chunk));
        // Signed: 0x20 to 0x7F, none of the bytes from 0x80.
        __m128i plain = _mm_andnot_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, del), _mm_cmpeq_epi8(c, percent)),
                         _mm_cmpeq_epi8(c, hash)),
            _mm_cmpgt_epi8(c, space_less));
        uint32_t stars = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, star_c)));
        uint32_t before = stars ? (stars & -stars) - 1 : 0xFFFFu;
        if (~static_cast<uint32_t>(_mm_movemask_epi8(plain)) & before)
            return 0;
        points[chunk] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, point))) & before;
        if (stars) {
            n = 16 * chunk + static_cast<size_t>(__builtin_ctz(stars));
            break;
        }
    }
    const char *star = text + n;
    if (end - star < 3)
        return 0;
    size_t eol = line_end(star + 1);
    // G04 followed by a digit is another code (G0433 is G433).
    if (eol == 0 || is_digit(*text))
        return 0;
    size_t lead = 0;
    while (lead < n && text[lead] == ' ')
        ++lead;
    if (lead < n && text[lead] == 'G')
        return 0;
    char *w = o;
    memcpy(w, q, 3);
    w += 3;
    size_t copied = 0;
    for (size_t at = 0; at <= chunk; ++at) {
        for (uint32_t m = points[at]; m != 0; m &= m - 1) {
            size_t dot = 16 * at + static_cast<size_t>(__builtin_ctz(m));
            // A value starts where a run of digits and points starts
            // (the run before it ends at 'i').
            if (dot < 1 || dot + 6 > n || dot - 1 < copied || !has_inch_shape(text + dot - 1, 7))
                continue;
            size_t before = dot - 1;
            while (before > 0 && text[before - 1] == '.')
                --before;
            if (before > 0 && is_digit(text[before - 1]))
                continue; // within a run begun earlier
            memcpy(w, text + copied, dot - 1 - copied);
            w += dot - 1 - copied;
            char mm[MM_TEXT_SIZE];
            size_t len = inch_to_mm_text(text + dot - 1, mm);
            memcpy(w, mm, len);
            w += len;
            copied = dot + 6;
            ++moves.comment_values;
        }
    }
    memcpy(w, text + copied, n - copied);
    w += n - copied;
    memcpy(w, star, 1 + eol);
    o = w + 1 + eol;
    return static_cast<size_t>(star + 1 + eol - q);
}

// What the loop has read of a line before its D code: where X's and Y's
// signs and digits are, and where what follows them begins.
struct Read {
    size_t g, sx, nx, y, sy, ny, d;
};

// The rest of a line whose Y is followed by I: an arc, [G0n]X Y I J D0n*
// and its end, written at `o` with its centre; returns the bytes of the
// line taken, 0 for none (nothing written that counts). Out of the loop,
// so that the common lines keep their registers.
__attribute__((noinline)) size_t arc_line(const char *q, uint64_t others, const Read &r,
                                          const Tables &t, __m128i limit, char *&o,
                                          const line_step::Constants &k)
{
    size_t i = r.d;
    size_t si = q[i + 1] == '-', ni = run_length(others, i + 1 + si), j = i + 1 + si + ni;
    if (q[j] != 'J')
        return 0;
    size_t sj = q[j + 1] == '-', nj = run_length(others, j + 1 + sj), d = j + 1 + sj + nj;
    uint32_t code;
    memcpy(&code, q + d, 4);
    size_t eol = line_end(q + d + 4);
    if ((code & D_MASK) != D_CODE || static_cast<unsigned>(q[d + 2] - '1') > 2 || eol == 0)
        return 0;
    uint64_t ux = t.mm[0][r.nx], uy = t.mm[1][r.ny], ui = t.mm[0][ni], uj = t.mm[1][nj];
    __m128i mm =
        _mm_mul_epu32(pair_values(q + r.g + 1 + r.sx, r.nx, q + r.y + 1 + r.sy, r.ny, k),
                      _mm_set_epi64x(static_cast<long long>(uy), static_cast<long long>(ux)));
    __m128i centre =
        _mm_mul_epu32(pair_values(q + i + 1 + si, ni, q + j + 1 + sj, nj, k),
                      _mm_set_epi64x(static_cast<long long>(uj), static_cast<long long>(ui)));
    if (ux == 0 || uy == 0 || ui == 0 || uj == 0 || !both_below(mm, limit) ||
        !both_below(centre, limit))
        return 0;
    memcpy(o, q, 4); // "G0n" perhaps
    char *w = put_pair(o + r.g, 'X', r.sx, 'Y', r.sy, mm, k);
    w = put_pair(w, 'I', si, 'J', sj, centre, k);
    memcpy(w, q + d, 8);
    o = w + 4 + eol;
    return d + 4 + eol;
}

__attribute__((always_inline)) inline const char *lines(const char *p, const char *end,
                                                        const Tables &t, char *&out,
                                                        const char *out_last, Moves &moves)
{
    char *o = out;
    const char *q = p;
    const char *last = nullptr; // the last line with a position
    long count = 0, coordinates = 0;
    const line_step::Constants k;
    const __m128i limit =
        _mm_set_epi64x(static_cast<long long>(t.limit[1]), static_cast<long long>(t.limit[0]));
    while (end - q >= 48 && o < out_last) {
        uint64_t others = line_step::others32(q, k);
        if (q[0] == 'D') {
            // An aperture chosen: D<code>*, copied.
            size_t n = run_length(others, 1), eol = line_end(q + n + 2);
            if (n - 1 > 3 || q[n + 1] != '*' || eol == 0)
                break;
            memcpy(o, q, 8);
            o += n + 2 + eol;
            q += n + 2 + eol;
            ++count;
            continue;
        }
        size_t g = 0;
        if (q[0] == 'G') {
            // G01, G02, G03: modes nothing here depends on.
            if ((others & 0xF) != 0x9 || q[1] != '0' || static_cast<unsigned>(q[2] - '1') > 2) {
                size_t taken =
                    q[1] == '0' && q[2] == '4' && q[3] != '*' ? comment_line(q, end, o, moves) : 0;
                if (taken == 0)
                    break;
                q += taken;
                ++count;
                continue;
            }
            g = 3;
        }
        if (q[g] != 'X')
            break;
        size_t sx = q[g + 1] == '-', nx = run_length(others, g + 1 + sx), y = g + 1 + sx + nx;
        if (q[y] != 'Y')
            break;
        size_t sy = q[y + 1] == '-', ny = run_length(others, y + 1 + sy), d = y + 1 + sy + ny;
        if (q[d] == 'I') {
            // An arc's centre, I and J, after them.
            size_t taken = arc_line(q, others, {g, sx, nx, y, sy, ny, d}, t, limit, o, k);
            if (taken == 0)
                break;
            last = q;
            ++count;
            coordinates += 4;
            q += taken;
            continue;
        }
        uint32_t code;
        memcpy(&code, q + d, 4);
        size_t eol = line_end(q + d + 4);
        if ((code & D_MASK) != D_CODE || static_cast<unsigned>(q[d + 2] - '1') > 2 || eol == 0)
            break;
        uint64_t ux = t.mm[0][nx], uy = t.mm[1][ny];
        __m128i mm =
            _mm_mul_epu32(pair_values(q + g + 1 + sx, nx, q + y + 1 + sy, ny, k),
                          _mm_set_epi64x(static_cast<long long>(uy), static_cast<long long>(ux)));
        if (ux == 0 || uy == 0 || !both_below(mm, limit))
            break;
        memcpy(o, q, 4); // "G0n" perhaps
        o = put_pair(o + g, 'X', sx, 'Y', sy, mm, k);
        memcpy(o, q + d, 8);
        o += 4 + eol;
        last = q;
        ++count;
        coordinates += 2;
        q += d + 4 + eol;
    }
    if (last) {
        // Only the last position stays: its line read again.
        uint64_t others = line_step::others32(last, k);
        size_t g = last[0] == 'G' ? 3 : 0;
        size_t sx = last[g + 1] == '-', nx = run_length(others, g + 1 + sx), y = g + 1 + sx + nx;
        size_t sy = last[y + 1] == '-', ny = run_length(others, y + 1 + sy);
        int64_t x = static_cast<int64_t>(digits_value(last + g + 1 + sx, nx) * t.units[0][nx]);
        int64_t yv = static_cast<int64_t>(digits_value(last + y + 1 + sy, ny) * t.units[1][ny]);
        moves.x = sx ? -x : x;
        moves.y = sy ? -yv : yv;
    }
    moves.lines = count;
    moves.coordinates = coordinates;
    moves.moved = last != nullptr;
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
    moves = Moves();
#ifdef LINE_ISA_X86
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        return line_isa() == LineIsa::avx2 ? lines_avx2(p, end, t, out, out_last, moves)
                                           : lines_sse2(p, end, t, out, out_last, moves);
#endif
    (void)end, (void)t, (void)out, (void)out_last;
    return p;
}

} // namespace gerber_fast
