// The Gerber unit: bytes held until it is known, what each statement needs of
// it, and the unit statements seen (gerber_units.cpp).
#pragma once

#include "gbrmetric/converter.h"
#include "gbrmetric/gerber.h"
#include "gbrmetric/held_bytes.h"

#include <cstddef>
#include <string>

namespace gerber {

// Where a statement goes while the file's unit is still open.
enum class Need { nothing, unit_inch, unit_mm, a_unit };

class UnitHold {
public:
    bool decided() const { return decided_; }
    // Inches were taken, as no unit was stated before the first length.
    bool assumed() const { return assumed_; }
    Unit unit() const { return unit_; }
    bool converting() const { return unit_ == Unit::inch; }
    bool seen_inch() const { return seen_inch_; }
    bool seen_mm() const { return seen_mm_; }
    // The first unit statement's line, 0 before any.
    long stated_line() const { return stated_line_; }

    // What statement [p, p + n) needs of the unit to be converted.
    static Need needs(const char *p, size_t n, bool extended);
    size_t held_room() const { return held_.room(); }
    void hold_blanks(const char *p, size_t n, long line) { held_.add(p, n, line); }
    // Holds a statement that needs nothing of the unit, from input line
    // `line`: false when it does not fit.
    bool hold(const char *p, size_t n, bool extended, long line);
    // The unit is known (or `assumed`): everything held, and in `at` where
    // in it a unit statement the output adds goes.
    std::string decide(Unit unit, bool assumed, size_t &at);
    // A unit statement on input line `line`: false, with nothing changed,
    // for inches after a format set for millimetres (`format_is_mm`).
    bool state(Unit unit, long line, bool format_is_mm);

private:
    bool decided_ = false;
    bool assumed_ = false;
    HeldBytes held_{GERBER_HELD_LIMIT};
    // Where in held_ an open region (G36 to G37) began: a unit statement
    // the output adds goes before it, as none is allowed inside.
    size_t held_region_ = std::string::npos;
    Unit unit_ = Unit::unknown;
    bool seen_inch_ = false, seen_mm_ = false;
    // For -v, when inches were assumed before it.
    long stated_line_ = 0;
};

} // namespace gerber
