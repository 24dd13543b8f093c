// What the Gerber statement rules share: the counts -v shows, and what they
// ask of the converter they work for.
#pragma once

#include "gbrmetric/converter.h"

#include <string>

namespace gerber {

// What was converted (gerber_report.cpp says them).
struct Counts {
    long coordinates = 0, apertures = 0, macros = 0, other = 0;
};

class Context {
public:
    // The file's lengths are being converted: its unit is inches.
    virtual bool converting() const = 0;
    // Refuses the input at `at` in the statement `stmt`, `more_lines`
    // further (on the statement's line when either is null): false.
    virtual bool refuse(const char *stmt, const char *at, std::string what,
                        long more_lines = 0) = 0;
    // A unit statement (%MO, G70, G71) at `at` in `stmt`: false when refused.
    virtual bool set_unit(Unit unit, const char *at, const char *stmt) = 0;

protected:
    ~Context() = default;
};

} // namespace gerber
