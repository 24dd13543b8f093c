// Inch-unit declarations: the ways a Gerber or Excellon file says that its
// bare coordinates are in inches (%MOIN*%, G70*, an INCH header, M72). They
// are looked for in the raw bytes, beside the number runs, and each one is
// reported; the output does not change.
#pragma once

#include <cstddef>

// Where the search stands between two pieces of input: the declaration
// being matched, if any, and what the byte before the next one was.
class UnitWatch {
public:
    // The next `n` bytes of the input. Skips in bulk to the bytes that can
    // start a declaration; reports exactly what step() on each byte would.
    void feed(const char *p, size_t n);
    // The rules for one byte, as read.
    void step(char c);
    // The input has ended, which may complete an INCH or M72 line.
    void finish();

private:
    int starting(char c) const;
    void after(char c);
    const char *next_start(int k, const char *p, const char *end) const;

    int candidate_ = -1;      // the declaration being matched, or -1
    size_t matched_ = 0;      // how many of its bytes have been seen
    bool line_start_ = true;  // the next byte starts a line (or the file)
    bool block_start_ = true; // the next byte starts a line or follows a '*'
};
