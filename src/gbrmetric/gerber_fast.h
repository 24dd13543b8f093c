// The Gerber converter's fastest loop: the lines most of a CAD file is,
// [G01|G02|G03]X<digits>Y<digits>[I<digits>J<digits>]D0<1-3>* (signs
// allowed), D<code>* and plain G04 comments, with LF or CRLF, converted one
// after another straight into the output buffer. The converter calls it
// where its fast path may run (inch, absolute, a format it can widen) and
// keeps every state the lines change; any other line is left to the
// converter's other paths, with nothing of it done.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gerber_fast {

// The longest count of digits a table has a row for.
constexpr size_t MAX_DIGITS = 32;

// What the format gives the loop, per axis (X, Y) and count of digits read:
// the inch units one unit of the last digit read is (0: such a number is
// not this loop's), and the bound under which a value in millimetre units
// is written (the widened format's, and at most eight digits).
struct Tables {
    uint64_t units[2][MAX_DIGITS + 1] = {};
    uint64_t limit[2] = {};
    // Made from those by fill_pairs, for a pair of numbers, X and Y (or I
    // and J), of nx and ny digits (1 to 7), the second signed if sy: the
    // shuffle that gathers their digits to the ends of two 8-byte lanes
    // (AVX2), their millimetre units per unit read, and the bounds their
    // millimetre values stay under; bounds of 0 where either number is not
    // the loop's (no digits, a units' table 0, or 254 times it 2^32 or
    // more: the loop multiplies by 32 bits). One entry per line, 64 bytes.
    struct Pair {
        uint8_t pick[16];
        uint64_t mm[2];
        uint64_t limit[2];
        uint64_t unused[2];
    };
    alignas(64) Pair pair[8][2][8] = {};
};

// Fills `t.pair` from its units and limits.
void fill_pairs(Tables &t);

// What the lines taken did: their count, the coordinates in them, and the
// last position, in inch units, when any moved.
struct Moves {
    long lines = 0, coordinates = 0;
    long comment_values = 0; // X.XXXin values converted in comments
    bool moved = false;
    int64_t x = 0, y = 0;
};

// The room a line may use in the output past `out_last`.
constexpr size_t LINE_ROOM = 256;

// Takes the common lines from `p` while each, and 48 bytes from its start,
// lies before `end`, writing them at `out` (which grows) while it is below
// `out_last`. Returns where the first line not taken begins.
const char *convert_lines(const char *p, const char *end, const Tables &t, char *&out,
                          const char *out_last, Moves &moves);

} // namespace gerber_fast
