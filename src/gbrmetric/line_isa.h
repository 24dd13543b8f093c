// What the converters' fastest loops (gerber_fast, drill_fast) share: the
// instruction set they run with, chosen once at start-up (AVX2 with BMI2
// where the processor has them, SSE2 otherwise; tests force each), and the
// few inline steps both loops are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#define LINE_ISA_X86 1
#endif

// The same loop compiled for two instruction sets. Both are the same code:
// AVX2 with BMI2 only lets the compiler use shifts by a variable count,
// three-operand forms and tzcnt, which cut the instructions per line.
enum class LineIsa { sse2, avx2 };

// Whether this processor runs `isa` (false for both off x86-64, where the
// fast loops take nothing).
bool line_isa_available(LineIsa isa);

// The instruction set the loops use now: the widest available unless a
// test chose another.
LineIsa line_isa();

// For tests and the fuzzer: run the loops with `isa` (which must be
// available) from now on.
void use_line_isa(LineIsa isa);

// How many times the loop compiled for `isa` has run, so that a test can
// tell the dispatch really reaches it (a compiler once dropped such a call
// without a word).
long line_isa_runs(LineIsa isa);
void count_line_isa_run(LineIsa isa);

// A loop's entry for one instruction set: never inlined, cloned or
// analysed across calls (GCC 12 once dropped a call to an inline function
// of another target without a word; noipa keeps it). clang has no noipa.
#if defined(__clang__)
#define LINE_LOOP __attribute__((noinline))
#else
#define LINE_LOOP __attribute__((noipa))
#endif

namespace line_step {

inline uint64_t load8(const char *p)
{
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

// The line end at `at`: 1 for LF, 2 for CRLF, 0 for anything else.
__attribute__((always_inline)) inline size_t line_end(const char *at)
{
    return at[0] == '\n' ? 1 : at[0] == '\r' && at[1] == '\n' ? 2 : 0;
}

// The digits before bit `from` of `others`' next set bit: how many there are.
__attribute__((always_inline)) inline size_t run_length(uint64_t others, size_t from)
{
    return static_cast<size_t>(__builtin_ctzll(others >> from));
}

// The value of the `n` (1 to 8) digits at `p`: moved to the top of the
// word (what follows them shifted out), then summed in pairs, fours and
// eights.
__attribute__((always_inline)) inline uint64_t digits_value(const char *p, size_t n)
{
    uint64_t d = (load8(p) - 0x3030303030303030u) << ((64 - 8 * n) & 63);
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFu;
    d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFu;
    return (d * 10000 + (d >> 32)) & 0xFFFFFFFFu;
}

#ifdef LINE_ISA_X86
// `c` as the compiler cannot see it: a multiplication by it stays one
// instruction, not a chain of shifts and adds, and it stays in its
// register through a loop rather than being made anew each time.
__attribute__((always_inline)) inline __m128i opaque(__m128i c)
{
    __asm__("" : "+x"(c));
    return c;
}

// The same for a 32-byte constant, in AVX2 code.
__attribute__((always_inline, target("avx2"))) inline __m256i opaque256(__m256i c)
{
    __asm__("" : "+x"(c));
    return c;
}

// The constants of the number steps, made once before a loop.
struct Constants {
    __m128i zero = opaque(_mm_set1_epi8('0'));
    __m128i nine = opaque(_mm_set1_epi8(9));
    __m128i low_bytes = opaque(_mm_set1_epi16(0xFF));
    __m128i ten16 = opaque(_mm_set1_epi16(10));
    __m128i hundred_one = opaque(_mm_set1_epi32(100 | 1 << 16));
    __m128i ten_thousand = opaque(_mm_set1_epi32(10000));
    __m128i by_ten_thousand = opaque(_mm_set1_epi32(static_cast<int>(0xD1B71759u)));
    __m128i by_hundred = opaque(_mm_set1_epi16(5243));
    __m128i hundred16 = opaque(_mm_set1_epi16(100));
    __m128i by_ten = opaque(_mm_set1_epi16(6554));
};

// Bit i set for each of the 32 bytes at `p` that is not an ASCII digit,
// and every bit from 32 up, so that a count of digits from any bit below 32
// stops at 32 at the latest.
__attribute__((always_inline)) inline uint64_t others32(const char *p, const Constants &k)
{
    __m128i a = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), k.zero);
    __m128i b = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)), k.zero);
    a = _mm_cmpeq_epi8(_mm_min_epu8(a, k.nine), a);
    b = _mm_cmpeq_epi8(_mm_min_epu8(b, k.nine), b);
    uint64_t digits = static_cast<uint32_t>(_mm_movemask_epi8(a)) |
                      static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(b))) << 16;
    return ~digits;
}

// The values of two numbers of up to 8 digits, `na` at `a` and `nb` at
// `b` (8 bytes readable at each), in the two 64-bit lanes; a count of 0 or
// above 8 gives 0. The digits are moved to the top of their lane (what
// follows shifted out), then summed in pairs, fours and eights, both
// numbers at once.
__attribute__((always_inline)) inline __m128i pair_values(const char *a, size_t na, const char *b,
                                                          size_t nb, const Constants &k)
{
    __m128i x = _mm_sub_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)), k.zero);
    __m128i y = _mm_sub_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)), k.zero);
    // A count past 63 (no digit, or more than 8) shifts everything out.
    x = _mm_sll_epi64(x, _mm_cvtsi64_si128(static_cast<long long>(64 - 8 * na)));
    y = _mm_sll_epi64(y, _mm_cvtsi64_si128(static_cast<long long>(64 - 8 * nb)));
    __m128i v = _mm_unpacklo_epi64(x, y);
    __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, k.low_bytes), k.ten16),
                                  _mm_srli_epi16(v, 8));
    __m128i fours = _mm_madd_epi16(pairs, k.hundred_one);
    return _mm_add_epi64(_mm_mul_epu32(fours, k.ten_thousand), _mm_srli_epi64(fours, 32));
}

// Two values below 10^8, one per 64-bit lane, as 16 ASCII digits: the
// first's eight, leading zeros and all, then the second's. Split into
// fours, pairs and digits in every lane at once, with multiplications
// for the divisions.
__attribute__((always_inline)) inline __m128i pair_digits(__m128i v, const Constants &k)
{
    __m128i hi = _mm_srli_epi64(_mm_mul_epu32(v, k.by_ten_thousand), 45);
    __m128i lo = _mm_sub_epi32(v, _mm_mul_epu32(hi, k.ten_thousand));
    __m128i fours = _mm_or_si128(hi, _mm_slli_epi64(lo, 32));
    __m128i t = _mm_srli_epi16(_mm_mulhi_epu16(fours, k.by_hundred), 3);
    __m128i r = _mm_sub_epi16(fours, _mm_mullo_epi16(t, k.hundred16));
    __m128i pairs = _mm_or_si128(t, _mm_slli_epi32(r, 16));
    __m128i tens = _mm_mulhi_epu16(pairs, k.by_ten);
    __m128i ones = _mm_sub_epi16(pairs, _mm_mullo_epi16(tens, k.ten16));
    return _mm_add_epi8(_mm_or_si128(tens, _mm_slli_epi16(ones, 8)), k.zero);
}

// Bit i set for each of the 16 bytes of `text` that is '0'.
__attribute__((always_inline)) inline unsigned zeros16(__m128i text, const Constants &k)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, k.zero)));
}

// Whether both 64-bit lanes of `v` (below 2^62) are below those of `limit`.
__attribute__((always_inline)) inline bool both_below(__m128i v, __m128i limit)
{
    return _mm_movemask_pd(_mm_castsi128_pd(_mm_sub_epi64(v, limit))) == 3;
}
#endif

} // namespace line_step
