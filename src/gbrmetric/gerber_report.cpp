// What -v and --check say of a Gerber file (GerberConverter::report): its
// unit (UnitHold), what was converted (Counts) and the formats (Format).
#include "gbrmetric/gerber_converter.h"
#include "gbrmetric/tally.h"

namespace gerber {

// Builds the report from state gathered while converting: the unit comes first, and a file that
// never showed inches returns early, without counts, formats or the assumed-unit flag being set
// here.
Report GerberConverter::report() const
{
    Report r;
    // Both units must be tested first, or a file that switches between them would be reported as
    // plain inch.
    r.unit = units_.seen_inch() && units_.seen_mm() ? Unit::mixed
             : units_.seen_inch()                   ? Unit::inch
             : units_.seen_mm()                     ? Unit::mm
                                                    : Unit::unknown;
    if (!units_.seen_inch()) {
        r.details = "nothing in inches, copied unchanged";
        return r;
    }
    r.details = tally_text({{"coordinates", counts_.coordinates},
                            {"apertures", counts_.apertures},
                            {"macros", counts_.macros},
                            {"other", counts_.other}});
    if (format_.seen) {
        auto fmt = [](const ImpliedFormat &f) {
            return std::to_string(f.integer_digits) + "." + std::to_string(f.decimal_digits);
        };
        // Only the X format is shown, as the last %FS read left it: 2.4 gives "inch 2.4 -> mm
        // 4.5".
        r.details += "; inch " + fmt(format_.in[0]) + " -> mm " + fmt(format_.out_fmt[0]);
    }
    r.unit_assumed = units_.assumed();
    // A stated line of 0 means that no unit statement came.
    if (units_.assumed() && units_.stated_line() != 0)
        r.details += "; inches assumed before the unit statement on line " +
                     std::to_string(units_.stated_line());
    else if (units_.assumed())
        r.details += "; no unit statement, inches assumed";
    // Set once any widened %FS has 6 decimals, and kept through later ones: no seventh can be
    // added, so 1 unit (25.4 nm) becomes 25.
    if (format_.rounds)
        r.details += "; coordinates rounded to the nearest nanometre, halves away from zero";
    return r;
}

} // namespace gerber
