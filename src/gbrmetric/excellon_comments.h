// Excellon comments: copied, format comments read and made true of the
// output.
#pragma once

#include "gbrmetric/excellon_counts.h"
#include "gbrmetric/excellon_format.h"
#include "gbrmetric/excellon_place.h"
#include "gbrmetric/excellon_stage.h"

#include <string>

namespace excellon {

class Comments {
public:
    Comments(Place &place, Stage &stage, Format &format, Counts &counts)
        : place_(place), stage_(stage), format_(format), counts_(counts)
    {
    }

    // A comment line of `n` bytes, `eol` of them its end, in an inch part
    // or not.
    bool line(const char *p, size_t n, size_t eol, bool inch);

private:
    std::string for_mm(const char *p, size_t n) const;

    Place &place_;
    Stage &stage_;
    Format &format_;
    Counts &counts_;
};

} // namespace excellon
