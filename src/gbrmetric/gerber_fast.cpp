#include "gbrmetric/gerber_fast.h"

#include "common/ascii.h"
#include "common/inch_value.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/line_isa.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gerber_fast {
namespace {

using line_step::both_below;
using line_step::digits_value;
using line_step::line_end;
using line_step::load8;
using line_step::pair_digits;
using line_step::pair_values;
using line_step::run_length;

#ifdef LINE_ISA_X86

// What a line taken out of the loop's common ones gave: its bytes (0 for
// none, nothing written that counts), the X.XXXin values it converted and
// the output's end after it. Returned, not written through references, so
// that the loop keeps them in registers.
struct Taken {
    uint32_t bytes, values;
    char *o;
};

// The millimetre text of the X.XXXin value at `run`, as inch_to_mm_text
// writes it, stored at `w` (9 bytes written); returns its length. Inline:
// a comment's values are most of its cost.
__attribute__((always_inline)) inline size_t put_mm_text(const char *run, char *w)
{
    uint64_t thou = (run[0] - '0') * 1000u + (run[2] - '0') * 100u + (run[3] - '0') * 10u +
                    static_cast<unsigned>(run[4] - '0');
    uint64_t micrometres = (thou * 254 + 5) / 10;
    // "00WWWFFF" as bytes, first digit lowest; then WWW.FFFm.
    uint64_t d = ascii_eight_digits(micrometres) >> 16;
    uint64_t text = (d & 0xFFFFFF) | uint64_t('.') << 24 | (d >> 24) << 32 | uint64_t('m') << 56;
    // The whole millimetres' leading zeros go, one digit stays.
    size_t skip = (micrometres < 10000) + (micrometres < 100000);
    text >>= 8 * skip;
    memcpy(w, &text, 8);
    w[8 - skip] = 'm';
    return 9 - skip;
}

// Copies `n` bytes 16 at a time: up to 15 more are read and written, which
// the caller has.
__attribute__((always_inline)) inline void copy_run(char *to, const char *from, size_t n)
{
    for (size_t i = 0; i < n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
}

// A comment line, G04<text>* and its end, when the text is plain (printable
// ASCII without '%' or '#', so no attribute, and not KiCad's format
// comment): its X.XXXin values in millimetres, as convert_inch_comment
// writes them, straight at `o`. The text is stored 16 bytes at a time as it
// is checked; after each value the rest of the line is stored again.
__attribute__((noinline)) Taken comment_line(const char *q, const char *end, char *o)
{
    constexpr size_t longest = 160; // a comment's output fits LINE_ROOM
    size_t span = std::min(static_cast<size_t>(end - q), longest);
    const char *text = q + 3;
    char *out_text = o + 3;
    memcpy(o, q, 3);
    // 16 bytes at a time: the first '*', and before it any byte that is
    // not plain, and the points (each X.XXXin value has one).
    const __m128i space_less = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
    const __m128i percent = _mm_set1_epi8('%'), hash = _mm_set1_epi8('#');
    const __m128i star_c = _mm_set1_epi8('*'), point = _mm_set1_epi8('.');
    uint32_t points[longest / 16];
    size_t n = 0, chunk = 0;
    for (;; ++chunk) {
        if (3 + 16 * chunk + 16 > span)
            return {0, 0, o}; // no '*' soon: the general way
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 16 * chunk));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out_text + 16 * chunk), c);
        // Signed: 0x20 to 0x7F, none of the bytes from 0x80.
        __m128i plain = _mm_andnot_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, del), _mm_cmpeq_epi8(c, percent)),
                         _mm_cmpeq_epi8(c, hash)),
            _mm_cmpgt_epi8(c, space_less));
        uint32_t stars = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, star_c)));
        uint32_t before = stars ? (stars & -stars) - 1 : 0xFFFFu;
        if (~static_cast<uint32_t>(_mm_movemask_epi8(plain)) & before)
            return {0, 0, o};
        points[chunk] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, point))) & before;
        if (stars) {
            n = 16 * chunk + static_cast<size_t>(__builtin_ctz(stars));
            break;
        }
    }
    const char *star = text + n;
    // The '*', its line end and the 16 bytes a copy may read past them.
    if (end - star < 19)
        return {0, 0, o};
    size_t eol = line_end(star + 1);
    // G04 followed by a digit is another code (G0433 is G433).
    if (eol == 0 || is_digit(*text))
        return {0, 0, o};
    size_t lead = 0;
    while (lead < n && text[lead] == ' ')
        ++lead;
    if (lead < n && text[lead] == 'G')
        return {0, 0, o};
    memcpy(out_text + n, star, 4);
    size_t tail = n + 1 + eol; // the text, '*' and line end
    ptrdiff_t shift = 0;       // the output's offset from the input's
    size_t copied = 0;
    uint32_t values = 0;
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
            size_t len = put_mm_text(text + dot - 1, out_text + shift + (dot - 1));
            shift += static_cast<ptrdiff_t>(len) - 7;
            copied = dot + 6;
            copy_run(out_text + shift + copied, text + copied, tail - copied);
            ++values;
        }
    }
    return {static_cast<uint32_t>(3 + tail), values, out_text + shift + tail};
}

// How put_pair writes a pair of numbers given as 16 digits (8 each,
// leading zeros and all): which digit goes to each of 32 bytes (0x80 for
// none), the letters and signs added there, and the bytes that count.
struct OutShape {
    alignas(32) uint8_t pick[32];
    uint8_t add[32];
    size_t length;
};

// A shape for each pair of letters (XY, IJ) and shape number: the first's
// sign times 128, the second's 64, the first's leading zeros (0 to 7) times
// 8, the second's 1 (signs as read, zeros as found). A number with 7 leading zeros is 0, never
// written with its sign: any other is a multiple of 254, 3 digits at least.
struct Writes {
    OutShape shape[2][256];
    Writes()
    {
        for (int ij = 0; ij < 2; ++ij)
            for (int n = 0; n < 256; ++n) {
                OutShape &s = shape[ij][n];
                memset(s.pick, 0x80, 32);
                memset(s.add, 0, 32);
                size_t at = 0;
                for (int half = 0; half < 2; ++half) {
                    int zeros = half ? n & 7 : n >> 3 & 7, sign = half ? n >> 6 & 1 : n >> 7;
                    s.add[at++] = static_cast<uint8_t>(ij ? "IJ"[half] : "XY"[half]);
                    if (sign && zeros < 7)
                        s.add[at++] = '-';
                    for (int i = zeros; i < 8; ++i)
                        s.pick[at++] = static_cast<uint8_t>(8 * half + i);
                }
                s.length = at;
            }
    }
};

// A run of the loop: where it starts and writes and its bounds, then where
// it stopped and what it took. In memory, so that the common lines' inner
// loop keeps no more than it needs in registers: what only the outer loop
// needs is read from here (a store through char * may change it, so the
// compiler keeps no copy).
struct Run {
    const char *q;
    char *o;
    const char *stop, *out_last;
    long lines, coordinates, comment_values;
    bool crlf;         // the inner loop's line end now
    const char *tried; // where the other line end's was tried
};

// Made once at start-up: the AVX2 loop's output shuffles.
const Writes writes;

namespace sse2 {
#define LOOP_ATTR
#define LOOP_AVX2 0
#define LOOP_ISA LineIsa::sse2
#include "gbrmetric/gerber_fast_loop.inc"
#undef LOOP_ATTR
#undef LOOP_AVX2
#undef LOOP_ISA
} // namespace sse2

namespace avx2 {
#define LOOP_ATTR __attribute__((target("avx2,bmi,bmi2")))
#define LOOP_AVX2 1
#define LOOP_ISA LineIsa::avx2
#include "gbrmetric/gerber_fast_loop.inc"
#undef LOOP_ATTR
#undef LOOP_AVX2
#undef LOOP_ISA
} // namespace avx2

#endif

} // namespace

void fill_pairs(Tables &t)
{
    for (size_t nx = 0; nx < 8; ++nx)
        for (size_t sy = 0; sy < 2; ++sy)
            for (size_t ny = 0; ny < 8; ++ny) {
                Tables::Pair &e = t.pair[nx][sy][ny];
                // X's digits at the start of 16 bytes, then 'Y', the sign
                // if sy and Y's digits; zeros (0x80) before each.
                for (size_t i = 0; i < 8; ++i) {
                    e.pick[i] = i < 8 - nx ? 0x80 : static_cast<uint8_t>(i - (8 - nx));
                    e.pick[8 + i] =
                        i < 8 - ny ? 0x80 : static_cast<uint8_t>(nx + 1 + sy + i - (8 - ny));
                }
                e.mm[0] = t.units[0][nx] * 254;
                e.mm[1] = t.units[1][ny] * 254;
                bool read = e.mm[0] != 0 && e.mm[0] < (uint64_t(1) << 32) && e.mm[1] != 0 &&
                            e.mm[1] < (uint64_t(1) << 32);
                e.limit[0] = read ? t.limit[0] : 0;
                e.limit[1] = read ? t.limit[1] : 0;
                e.unused[0] = e.unused[1] = 0;
            }
}

const char *convert_lines(const char *p, const char *end, const Tables &t, char *&out,
                          const char *out_last, Moves &moves)
{
    moves = Moves();
#ifdef LINE_ISA_X86
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && end - p >= 48) {
        // Past the last line start with 48 bytes readable; the room bounded
        // for the loop's counts.
        const char *stop = end - 47;
        out_last = std::min<const char *>(out_last, out + (1 << 22));
        Run r{p, out, stop, out_last, 0, 0, 0, false, nullptr};
        if (line_isa() == LineIsa::avx2)
            avx2::loop(r, t);
        else
            sse2::loop(r, t);
        moves.lines = r.lines;
        moves.coordinates = r.coordinates;
        moves.comment_values = r.comment_values;
        out = r.o;
        // The last line taken with a position, found again from the end:
        // the lines taken end with LF, and only XY lines and arcs begin X
        // or G0[123].
        const char *last = nullptr;
        for (const char *e = r.q; e > p;) {
            const void *lf = memrchr(p, '\n', static_cast<size_t>(e - 1 - p));
            const char *start = lf ? static_cast<const char *>(lf) + 1 : p;
            if (start[0] == 'X' || (start[0] == 'G' && start[2] != '4')) {
                last = start;
                break;
            }
            e = start;
        }
        if (last) {
            // Only the last position stays: its line read again.
            const line_step::Constants k;
            uint64_t others = line_step::others32(last, k);
            size_t g = last[0] == 'G' ? 3 : 0;
            size_t sx = last[g + 1] == '-', nx = run_length(others, g + 1 + sx),
                   y = g + 1 + sx + nx;
            size_t sy = last[y + 1] == '-', ny = run_length(others, y + 1 + sy);
            int64_t x = static_cast<int64_t>(digits_value(last + g + 1 + sx, nx) * t.units[0][nx]);
            int64_t yv = static_cast<int64_t>(digits_value(last + y + 1 + sy, ny) * t.units[1][ny]);
            moves.x = sx ? -x : x;
            moves.y = sy ? -yv : yv;
            moves.moved = true;
        }
        return r.q;
    }
#endif
    (void)end, (void)t, (void)out, (void)out_last;
    return p;
}

} // namespace gerber_fast
