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

#ifdef LINE_ISA_X86
// Bit i set for each of the 32 bytes at `p` that is not an ASCII digit,
// and every bit from 32 up, so that a count of digits from any bit below 32
// stops at 32 at the latest.
__attribute__((always_inline)) inline uint64_t others32(const char *p)
{
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    __m128i a = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), zero);
    __m128i b = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)), zero);
    a = _mm_cmpeq_epi8(_mm_min_epu8(a, nine), a);
    b = _mm_cmpeq_epi8(_mm_min_epu8(b, nine), b);
    uint64_t digits = static_cast<uint32_t>(_mm_movemask_epi8(a)) |
                      static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(b))) << 16;
    return ~digits;
}
#endif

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

} // namespace line_step
