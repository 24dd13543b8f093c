// What -v and --check say of a drill file: its unit, format and counts.
#include "gbrmetric/excellon_converter.h"
#include "gbrmetric/tally.h"

namespace excellon {

Report ExcellonConverter::report() const
{
    Report r;
    // An inch part taken by default holds no length until one is put out.
    bool inch = inch_seen_ && !(unit_assumed_ && m71_due_);
    if (inch)
        r.unit = mm_lengths_ > 0 ? Unit::mixed : Unit::inch;
    else if (part_ == Part::mm)
        r.unit = Unit::mm;
    r.format_assumed = format_.default_used();
    bool companion_used = format_.companion_used() || unit_from_companion_;
    if (companion_used)
        r.format_from = options_.companion.name;
    r.unit_assumed = unit_assumed_ && !unit_from_companion_;
    r.details = tally_text({{"coordinates", coordinates_},
                            {"tool sizes", tools_},
                            {"unit statements", unit_statements_},
                            {"format comments", comments_}});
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
    if (unit_assumed_)
        r.details += companion_used && options_.companion.unit != Unit::unknown
                         ? "; no unit stated, " +
                               std::string(options_.companion.unit == Unit::mm ? "mm" : "inch") +
                               " from " + options_.companion.name
                         : "; no unit stated, inch taken";
    return r;
}

} // namespace excellon
