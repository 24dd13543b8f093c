// The scan's output collected in memory, for in-process tests.
#pragma once

#include "gbrscale/run_state.h"
#include "gbrscale/scan.h"
#include "support/memory_out.h"

#include <algorithm>
#include <string>
#include <vector>

// Runs one whole scan over `input`, fed in pieces of `piece` bytes.
inline std::string scan_all(const std::string &input, size_t piece = 1 << 20,
                            Scanner::Copying copying = Scanner::Copying::bulk,
                            Search search = Search::widest)
{
    reset_pass_state();
    StringOut out;
    Scanner scan(out, copying, search);
    // Each piece in a buffer of its own, between two NULs, as the pass reads
    // into one: a byte beyond the piece is never its neighbour in the file.
    std::vector<char> buffer;
    for (size_t at = 0; at < input.size(); at += piece) {
        size_t n = std::min(piece, input.size() - at);
        buffer.assign(n + 2, '\0');
        std::copy_n(input.data() + at, n, buffer.data() + 1);
        scan.feed(buffer.data() + 1, n);
    }
    scan.finish();
    out.flush();
    return out.bytes;
}
