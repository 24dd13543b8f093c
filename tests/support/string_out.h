// The scan's output collected in memory, for in-process tests.
#pragma once

#include "gbrscale/run_state.h"
#include "gbrscale/scan.h"
#include "support/memory_out.h"

#include <string>

// Runs one whole scan over `input`, fed in pieces of `piece` bytes.
inline std::string scan_all(const std::string &input, size_t piece = 1 << 20,
                            Scanner::Copying copying = Scanner::Copying::bulk)
{
    reset_pass_state();
    StringOut out;
    Scanner scan(out, copying);
    for (size_t at = 0; at < input.size(); at += piece)
        scan.feed(input.data() + at, std::min(piece, input.size() - at));
    scan.finish();
    out.flush();
    return out.bytes;
}
