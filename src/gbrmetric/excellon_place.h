// Where an Excellon file is being read: the line and its end, and the first
// refusal, which names the line.
#pragma once

#include "gbrmetric/first_refusal.h"
#include "gbrmetric/sniff.h"

#include <string>
#include <utility>

namespace excellon {

struct Place {
    long line = 0;
    // The current line's end ("\n", "\r\n" or none) and the last one seen.
    std::string eol = "\n";
    FirstRefusal refusal;

    // False, for `return place.refuse(...)`.
    bool refuse(std::string what) { return refusal.refuse(line, std::move(what)); }
    // Text, not binary data, from `p` to `e`.
    bool text_only(const char *p, const char *e)
    {
        for (; p < e; ++p)
            if (!is_text_byte(static_cast<unsigned char>(*p)))
                return refuse("binary data, not an Excellon file");
        return true;
    }
};

} // namespace excellon
