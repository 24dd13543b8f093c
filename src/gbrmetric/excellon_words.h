// Excellon body words: tools, coordinates and every other length of a line
// of words, converted in general.
#pragma once

#include "gbrmetric/excellon_counts.h"
#include "gbrmetric/excellon_format.h"
#include "gbrmetric/excellon_header.h"
#include "gbrmetric/excellon_place.h"
#include "gbrmetric/excellon_stage.h"
#include "gbrmetric/excellon_zeros.h"

namespace excellon {

class Words {
public:
    Words(Place &place, Stage &stage, Format &format, Zeros &zeros, Header &header, Counts &counts)
        : place_(place), stage_(stage), format_(format), zeros_(zeros), header_(header),
          counts_(counts)
    {
    }

    // The words from `p` (blanks skipped) to the line's end `e`.
    bool line(const char *p, const char *e);

private:
    bool coordinate(const char *letter, const char *v, size_t n, bool point);
    bool plain_length(char letter, const char *v, size_t n);

    Place &place_;
    Stage &stage_;
    Format &format_;
    Zeros &zeros_;
    Header &header_;
    Counts &counts_;
};

} // namespace excellon
