// The bytes of a piece that the scan and the declaration watch must take
// one by one. Each byte is judged with its neighbours, and only these can
// matter:
//   - an 'i' right after a digit or a point: it may end a run, "in" to come;
//   - the first byte of "%M", "G7", "M7" or "IN", the only pairs a
//     declaration can start with;
//   - the first and the last byte of the piece, whose neighbour is out of
//     view.
// Everything between two of them goes out in bulk.
#pragma once

// How the flagged bytes are looked for. The answers are the same; `widest`
// is the widest the processor has, the others are there for the tests.
enum class Search { widest, portable, sse2, avx2 };

// Whether this build on this processor has `search`.
bool search_available(Search search);

// The first flagged byte at or after `from` in the piece [begin, end), or
// `end` when from == end.
using FlagSearch = const char *(*)(const char *begin, const char *from, const char *end);

// The implementation of `search`, which must be available.
FlagSearch flag_search(Search search);
