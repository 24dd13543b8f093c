// The drill converter's fastest loop: the lines most of a drill file is,
// X<digits>Y<digits>, X<digits> or Y<digits> and LF or CRLF, inch
// coordinates without a point converted to pointed millimetres one line
// after another, straight into the output buffer; with AVX2 also the tool
// changes, repeats and slots among them (T1, R6X1000Y0, X1Y2G85X3Y4),
// which would cost a trip through the general way. The converter calls it
// where its own shortcut for such lines may run and keeps the counts; any
// other line is left to its other ways, with nothing of it done.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drill_fast {

// The longest count of digits the table has a row for.
constexpr size_t MAX_DIGITS = 32;

// What the format gives the loop: per count of digits read, the
// millimetre units (at `decimals`, one more than the format's) that one
// unit of the number read is (0: such a number is not this loop's).
struct Tables {
    uint64_t mm[MAX_DIGITS + 1] = {};
    int decimals = 0; // 1 to 7; anything else takes no line
};

// What the lines taken were: how many, and how many coordinates in them.
struct Taken {
    long lines = 0, coordinates = 0;
};

// Takes the common lines from `p` while each, and 48 bytes from its start,
// lies before `end`, writing them at `out` (which grows) while it is below
// `out_last` (every line needs at most 64 bytes past it). Returns where the
// first line not taken begins.
const char *convert_lines(const char *p, const char *end, const Tables &t, char *&out,
                          const char *out_last, Taken &taken);

} // namespace drill_fast
