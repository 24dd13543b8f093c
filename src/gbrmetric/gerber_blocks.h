// Gerber data blocks: read in general, with each coordinate converted in the
// output's format (gerber_blocks.cpp), and the fast path for the common ones
// (gerber_blocks_fast.cpp); the positions incremental steps go from.
#pragma once

#include "common/out_buffer.h"
#include "gbrmetric/gerber_extended.h"
#include "gbrmetric/gerber_format.h"
#include "gbrmetric/gerber_rules.h"

#include <cstddef>
#include <cstdint>

namespace gerber {

// Per axis, in units of 10^-7 mm (a 6-decimal inch unit times 254, and
// every other unit, is a whole number of them): where the input is, and
// where the output has put a reader. Incremental steps go from the one to
// the other, so no rounding adds up, and a change of unit or format between
// steps is followed exactly.
struct Positions {
    int64_t at[2] = {0, 0}, said[2] = {0, 0};
};

class DataBlocks {
public:
    DataBlocks(Context &context, OutBuffer &out, Format &format, Counts &counts,
               ExtendedStatements &comments)
        : context_(context), out_(out), format_(format), counts_(counts), comments_(comments)
    {
    }
    // Reads the data block at `p`, whose '*' is known to come before
    // `limit`, and returns the byte after it (null when refused), adding
    // its lines to `line`. Bytes that stay are left for the caller to put
    // out from `run`; a change puts out what comes before it.
    const char *read(const char *p, const char *limit, const char *&run, long &line);
    Positions &positions() { return positions_; }

private:
    bool coordinate(char axis, const char *v, const char *end, bool negative, uint64_t value,
                    size_t digits, const char *stmt, const char *&run);

    Context &context_;
    OutBuffer &out_;
    Format &format_;
    Counts &counts_;
    ExtendedStatements &comments_;
    Positions positions_;
};

// The fast path: common data blocks and lines converted straight into the
// output buffer, leaving any other to DataBlocks with nothing of it done.
class FastBlocks {
public:
    FastBlocks(OutBuffer &out, const Format &format, Counts &counts, Positions &positions)
        : out_(out), format_(format), counts_(counts), positions_(positions)
    {
    }
    // Each returns where the blocks (lines) it took end, adding their lines
    // to `line`.
    __attribute__((noinline)) const char *blocks(const char *p, const char *end, size_t most,
                                                 long &line);
    const char *lines(const char *p, const char *end, long &line);

private:
    OutBuffer &out_;
    const Format &format_;
    Counts &counts_;
    Positions &positions_;
};

} // namespace gerber
