// A converter's or the scan's output collected in memory, for in-process
// tests and the fuzzers.
#pragma once

#include "common/out_buffer.h"

#include <string>

class StringOut : public OutBuffer {
public:
    std::string bytes;

private:
    bool drain(const char *p, size_t n) override
    {
        bytes.append(p, n);
        return true;
    }
};
