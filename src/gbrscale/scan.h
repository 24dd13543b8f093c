// The scan at the heart of the pass: a stream-to-stream step that copies
// bytes, gathers number runs and hands runs ending in "in" to met_convert.
// It knows nothing of files; the pass feeds it and drains its output.
#pragma once

#include "common/out_buffer.h"
#include "gbrscale/scan_filter.h"
#include "gbrscale/units.h"

#include <cstddef>
#include <cstring>

// The scan's state between two chunks of input.
class Scanner {
public:
    // How the input goes through: unchanged stretches copied whole, or every
    // byte through the rules one at a time (the reference the tests compare
    // with). The output is the same.
    enum class Copying { bulk, byte_by_byte };
    // `search` finds the bytes bulk copying must stop at (scan_filter.h).

    explicit Scanner(OutBuffer &out, Copying copying = Copying::bulk,
                     Search search = Search::widest)
        : out_(out), bulk_(copying == Copying::bulk), next_flagged_(flag_search(search))
    {
    }

    // Scans the next `n` bytes of the input.
    void feed(const char *p, size_t n);
    // The input has ended: a run still being gathered goes out as it is.
    void finish();

private:
    void step(char c);
    void write_run();

    enum State {
        OUTSIDE, // the next byte gets a fresh look
        IN_RUN,  // gathering a number run into nstring
        AFTER_I, // the run ended in 'i': the next byte joins it
    };
    OutBuffer &out_;
    bool bulk_;
    FlagSearch next_flagged_;
    State state_ = OUTSIDE;
    UnitWatch units_; // the declarations, looked for in the same bytes
};
