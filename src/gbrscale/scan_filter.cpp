#include "gbrscale/scan_filter.h"

#include "common/ascii.h"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#define SCAN_FILTER_X86 1
#endif

namespace {

// The bytes a flagged byte inside the piece can be.
struct FirstBytes {
    bool has[256] = {};
    constexpr FirstBytes()
    {
        const char bytes[] = "i%GMI";
        for (size_t k = 0; k + 1 < sizeof bytes; ++k)
            has[static_cast<unsigned char>(bytes[k])] = true;
    }
};
constexpr FirstBytes first_bytes;

// Whether the byte at `at`, with both neighbours in the piece, is flagged.
bool flagged_inside(const char *at)
{
    switch (at[0]) {
    case 'i':
        return is_digit(at[-1]) || at[-1] == '.';
    case '%':
        return at[1] == 'M';
    case 'G':
    case 'M':
        return at[1] == '7';
    default: // 'I'
        return at[1] == 'N';
    }
}

const char *search_portable(const char *begin, const char *from, const char *end)
{
    if (from == begin)
        return from;
    for (; end - from > 1; ++from)
        if (first_bytes.has[static_cast<unsigned char>(*from)] && flagged_inside(from))
            return from;
    return from; // the last byte, or the end
}

#ifdef SCAN_FILTER_X86

// The vector searches take whole blocks while the block's neighbours on
// both sides are in the piece, and leave the rest to the portable one.
// A point is '.' = 0x2e, so a digit or a point is 0x2e to 0x39 less '/',
// and an 'i' after a '/' being flagged as well costs nothing.

__m128i is(__m128i v, char b) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(b)); }

const char *search_sse2(const char *begin, const char *from, const char *end)
{
    if (from == begin)
        return from;
    const __m128i lowest = _mm_set1_epi8('.'), span = _mm_set1_epi8('9' - '.');
    for (; end - from > 16; from += 16) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from - 1));
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 1));
        __m128i offset = _mm_sub_epi8(prev, lowest);
        __m128i run = _mm_cmpeq_epi8(_mm_min_epu8(offset, span), offset);
        __m128i hit = _mm_and_si128(is(c, 'i'), run);
        hit = _mm_or_si128(hit, _mm_and_si128(is(c, '%'), is(next, 'M')));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_or_si128(is(c, 'G'), is(c, 'M')), is(next, '7')));
        hit = _mm_or_si128(hit, _mm_and_si128(is(c, 'I'), is(next, 'N')));
        if (int mask = _mm_movemask_epi8(hit))
            return from + __builtin_ctz(static_cast<unsigned>(mask));
    }
    return search_portable(begin, from, end);
}

__attribute__((target("avx2"))) __m256i is(__m256i v, char b)
{
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(b));
}

__attribute__((target("avx2"))) const char *search_avx2(const char *begin, const char *from,
                                                        const char *end)
{
    if (from == begin)
        return from;
    const __m256i lowest = _mm256_set1_epi8('.'), span = _mm256_set1_epi8('9' - '.');
    for (; end - from > 32; from += 32) {
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from));
        __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from - 1));
        __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 1));
        __m256i offset = _mm256_sub_epi8(prev, lowest);
        __m256i run = _mm256_cmpeq_epi8(_mm256_min_epu8(offset, span), offset);
        __m256i hit = _mm256_and_si256(is(c, 'i'), run);
        hit = _mm256_or_si256(hit, _mm256_and_si256(is(c, '%'), is(next, 'M')));
        hit = _mm256_or_si256(
            hit, _mm256_and_si256(_mm256_or_si256(is(c, 'G'), is(c, 'M')), is(next, '7')));
        hit = _mm256_or_si256(hit, _mm256_and_si256(is(c, 'I'), is(next, 'N')));
        if (unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit)))
            return from + __builtin_ctz(mask);
    }
    return search_portable(begin, from, end);
}

#endif

} // namespace

bool search_available(Search search)
{
    switch (search) {
    case Search::widest:
    case Search::portable:
        return true;
#ifdef SCAN_FILTER_X86
    case Search::sse2:
        return true; // every x86-64 processor has it
    case Search::avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
#else
    default:
        return false;
#endif
    }
    return false;
}

FlagSearch flag_search(Search search)
{
    if (search == Search::widest)
        search = search_available(Search::avx2)   ? Search::avx2
                 : search_available(Search::sse2) ? Search::sse2
                                                  : Search::portable;
    switch (search) {
#ifdef SCAN_FILTER_X86
    case Search::avx2:
        return search_avx2;
    case Search::sse2:
        return search_sse2;
#endif
    default:
        return search_portable;
    }
}
