// What -v and --check say of a drill file: its unit, format and counts.
#include "gbrmetric/excellon_converter.h"
#include "gbrmetric/tally.h"

namespace excellon {

// Sums up a conversion from what the header, format, zeros and counters hold, changing none of
// them. Two flags worked out here, inch and companion_used, decide both the fields and which
// clauses follow the counts in the details.
Report ExcellonConverter::report() const
{
    Report r;
    // An inch part taken by default holds no length until one is put out.
    bool inch = header_.inch_seen() && !(header_.unit_assumed() && header_.unit_due());
    // Inch is tested first, so a metric part followed by M72 and an inch length gives mixed, not
    // mm.
    if (inch)
        r.unit = counts_.mm_lengths > 0 ? Unit::mixed : Unit::inch;
    else if (header_.part() == Part::mm)
        r.unit = Unit::mm;
    r.format_assumed = format_.default_used();
    // Supplying the unit alone counts as use, even where nothing is converted.
    bool companion_used = format_.companion_used() || header_.unit_from_companion();
    if (companion_used)
        r.format_from = options_.companion.name;
    // The header's flag stays set when the companion gave the unit, so that case is taken out
    // here.
    r.unit_assumed = header_.unit_assumed() && !header_.unit_from_companion();
    r.details = tally_text({{"coordinates", counts_.coordinates},
                            {"tool sizes", counts_.tools},
                            {"unit statements", counts_.unit_statements},
                            {"format comments", counts_.comments}});
    if (inch)
        r.details += "; inch " + format_.name() + " -> mm with decimal points";
    if (inch && !zeros_.inferred_by().empty())
        r.details += "; zeros from the numbers: " +
                     quoted(zeros_.inferred_by().data(), zeros_.inferred_by().size()) +
                     " on line " + std::to_string(zeros_.inferred_line()) +
                     (format_.inferred() == FileZeros::leading_kept ? " keeps a leading zero"
                                                                    : " keeps a trailing zero");
    if (companion_used)
        r.details += "; read as " + options_.companion.name + " says";
    // The raw flag is tested, so a companion's unit is told too; one whose unit is unknown leaves
    // inch.
    if (header_.unit_assumed())
        r.details += companion_used && options_.companion.unit != Unit::unknown
                         ? "; no unit stated, " +
                               std::string(options_.companion.unit == Unit::mm ? "mm" : "inch") +
                               " from " + options_.companion.name
                         : "; no unit stated, inch taken";
    return r;
}

} // namespace excellon
