// A converter's or the scan's output collected in memory, for in-process
// tests and the fuzzers.
#pragma once

#include "common/out_buffer.h"

#include <cstring>
#include <string>

class StringOut : public OutBuffer {
public:
    // The buffer starts as junk, not as the bytes an earlier output left at
    // the same address, so that a byte a converter forgets to write shows.
    StringOut() { memset(room(capacity()), '#', capacity()); }

    std::string bytes;

private:
    bool drain(const char *p, size_t n) override
    {
        bytes.append(p, n);
        return true;
    }
};
