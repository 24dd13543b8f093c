// Excellon units and header statements: the lines before the unit is known,
// INCH, METRIC, M71, M72 and what they say of the format, the unit assumed,
// other commands.
#include "gbrmetric/excellon_header.h"

namespace excellon {

bool Header::before_unit(const char *p, size_t n, const char *e, bool &held)
{
    Tells t = what_line_tells(p, e);
    if (t == Tells::nothing || t == Tells::length) {
        held_lengths_ = held_lengths_ || t == Tells::length;
        held = true;
        return held_.hold(p, n);
    }
    if (t == Tells::unit_statement) {
        // Its zeros and format count for the held lines too: unit_line
        // runs them once it has read the statement.
        release_due_ = true;
        return true;
    }
    if (t == Tells::coordinate) {
        if (!assume_unit())
            return false;
    } else {
        part_ = t == Tells::inch ? Part::inch : Part::mm;
        // Readers take a unit from where it stands: the output
        // states it before the held tools, not after them.
        m71_due_ = part_ == Part::inch && held_lengths_;
    }
    return held_.release();
}

bool Header::command_line(const char *p, const char *e)
{
    const char *k = p;
    while (k < e && is_upper(*k))
        ++k;
    size_t klen = static_cast<size_t>(k - p);
    if (equals(p, klen, "INCH") || equals(p, klen, "METRIC"))
        return unit_line(p, k, e, *p == 'I');
    if (klen == 0 || is_plain_keyword(p, klen))
        return true;
    for (const char *c = k; c < e; ++c)
        if (is_digit(*c))
            return place_.refuse("cannot tell whether " + quoted(p, static_cast<size_t>(e - p)) +
                                 " holds a length");
    return true;
}

// INCH or METRIC, then perhaps ,LZ or ,TZ and a format (INCH,LZ,00.0000);
// or M72 or M71 with the zeros (M72,LZ).
bool Header::unit_line(const char *start, const char *p, const char *e, bool inch)
{
    const char *end = e;
    while (end > p && is_blank(end[-1]))
        --end;
    FileZeros zeros = FileZeros::unstated;
    int integer = -1, decimal = -1;
    const char *format_at = nullptr, *format_end = nullptr;
    for (const char *f = p; f < end;) {
        if (*f != ',')
            return place_.refuse("cannot read the unit statement " +
                                 quoted(start, static_cast<size_t>(e - start)));
        const char *b = ++f;
        while (f < end && *f != ',')
            ++f;
        size_t n = static_cast<size_t>(f - b);
        if (equals(b, n, "LZ")) {
            zeros = FileZeros::leading_kept;
        } else if (equals(b, n, "TZ")) {
            zeros = FileZeros::trailing_kept;
        } else if (read_zeros_pattern(b, n, integer, decimal)) {
            format_at = b;
            format_end = f;
        } else {
            return place_.refuse("cannot read the unit statement " +
                                 quoted(start, static_cast<size_t>(e - start)));
        }
    }
    if (inch && format_at && (integer > 6 || decimal > 6))
        return place_.refuse("the format of " + quoted(start, static_cast<size_t>(e - start)) +
                             " has more than 6 integer or decimal digits");
    ++counts_.unit_statements;
    unit_switch(inch ? Part::inch : Part::mm);
    // A metric statement's format is for millimetre numbers, which are copied.
    format_.stated(zeros, inch ? integer : -1, inch ? decimal : -1);
    if (release_due_) {
        release_due_ = false;
        const char *from = stage_.from();
        // Readers take a unit from where it stands: the output states it
        // before the held tools, not after them.
        m71_due_ = inch && held_lengths_;
        if (!held_.release())
            return false;
        stage_.begin(from);
    }
    if (inch) {
        if (*start == '/') // a block delete's code stays a code
            stage_.replace(start + 1, p, "M71", 3);
        else if (*start == 'M' && !in_header_)
            stage_.replace(start, p, "M71", 3);
        else
            stage_.replace(start, p, "METRIC", 6);
        if (format_at) {
            std::string mm = zeros_pattern(integer + 2, decimal + 1);
            stage_.replace(format_at, format_end, mm.data(), mm.size());
        }
    }
    return true;
}

void Header::unit_switch(Part to)
{
    part_ = to;
    m71_due_ = false;
    if (to == Part::inch)
        inch_seen_ = true;
}

// A file that states no unit before its first coordinate is in Excellon's
// default, inches: the output says so on a line of its own before its
// first length, METRIC in a header and M71 elsewhere.
void Header::put_assumed_unit()
{
    m71_due_ = false;
    if (line_in_header_)
        stage_.put("METRIC", 6);
    else
        stage_.put("M71", 3);
    stage_.put(place_.eol.data(), place_.eol.size());
}

// No unit stated before the first coordinate or length: the companion's,
// or Excellon's default, inches.
bool Header::assume_unit()
{
    if (!options_.companion.conflict.empty())
        return place_.refuse(
            "no unit stated, and " + options_.companion.conflict +
            ": give --format and --zeros (then read in inches, Excellon's default)");
    unit_assumed_ = true;
    if (!options_.companion.name.empty() && options_.companion.unit != Unit::unknown)
        unit_from_companion_ = true;
    if (options_.companion.unit == Unit::mm && !options_.companion.name.empty()) {
        part_ = Part::mm;
        return true;
    }
    part_ = Part::inch;
    m71_due_ = inch_seen_ = true;
    return true;
}

} // namespace excellon
