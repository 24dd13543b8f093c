// Inch-unit declarations: the ways a Gerber or Excellon file says that its
// bare coordinates are in inches (%MOIN*%, G70*, an INCH header, M72). They
// are looked for in the raw bytes, beside the number runs, and each one is
// reported; the output does not change.
#pragma once

#include <cstddef>

// Where the search stands between two pieces of input: the declaration
// being matched, if any, and the context the next byte is read in.
class UnitWatch {
public:
    // The rules for one byte, as read.
    void step(char c);
    // The bytes [p, q) were read. Nothing is being matched, and none of them
    // starts a declaration (none is the first byte of "%M", "G7", "M7" or
    // "IN"), so only the context they leave is taken from them.
    void skip(const char *p, const char *q);
    // Nothing is being matched: the next bytes may be skipped.
    bool idle() const { return candidate_ < 0; }
    // The input has ended, which may complete an INCH or M72 line.
    void finish();

private:
    // How the block the next byte belongs to has gone so far; G70* counts
    // at its start and after G codes alone (G90G70*).
    enum Block {
        BLOCK_START, // at the start of the file, or after CR, LF or '*'
        G_LETTER,    // after G codes alone and a 'G'
        G_CODES,     // after one or more G codes alone, such as "G90G01"
        OTHER,       // after anything else
    };
    static Block next_block(Block block, char c);
    int starting(char c) const;
    void after(char c);

    int candidate_ = -1;     // the declaration being matched, or -1
    size_t matched_ = 0;     // how many of its bytes have been seen
    bool line_start_ = true; // the next byte starts a line (or the file)
    Block block_ = BLOCK_START;
};
