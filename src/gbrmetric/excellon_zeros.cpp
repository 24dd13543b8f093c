// Excellon zeros the file does not state: told from its numbers, lines held
// until one settles them, contradicting numbers refused.
#include "gbrmetric/excellon_zeros.h"
#include "gbrmetric/excellon.h"

namespace excellon {

bool Zeros::undecided() const
{
    return format_.zeros_open() && format_.companion_zeros() == FileZeros::unstated &&
           !format_.full_width_only() && format_.inferred() == FileZeros::unstated &&
           !default_taken_;
}

// What a line's coordinates without a point say of the zeros left off,
// read as word_line reads them: the first that settles it, else whether
// one reads differently either way. `stop` is set for a line after which
// the format may differ (a unit or format statement).
Evidence Zeros::line_evidence(const char *p, const char *e, bool &stop) const
{
    stop = false;
    Tells t = what_line_tells(p, e);
    if (t == Tells::unit_statement || t == Tells::inch || t == Tells::mm) {
        stop = true;
        return Evidence::none;
    }
    while (p < e && is_blank(*p))
        ++p;
    if (p < e && *p == ';') {
        for (const char *k : {"FORMAT=", "FORMAT={"}) {
            size_t len = strlen(k);
            for (const char *q = p; static_cast<size_t>(e - q) >= len; ++q)
                if (memcmp(q, k, len) == 0)
                    stop = true;
        }
        return Evidence::none;
    }
    if (t != Tells::coordinate)
        return Evidence::none;
    int width = format_.width();
    Evidence found = Evidence::none;
    each_word(p, e, [&](char letter, const char *v, size_t n, bool point, const char *after) {
        if (letter == 'M' && after < e && *after == ',')
            return false;
        if (point ||
            !(letter == 'X' || letter == 'Y' || letter == 'I' || letter == 'J' || letter == 'A'))
            return true;
        Evidence ev = evidence_of(v, n, width);
        if (ev != Evidence::none)
            found = ev;
        // Evidence settles it (or is refused where it is read): no need to look further.
        return ev == Evidence::ambiguous || ev == Evidence::none;
    });
    return found;
}

// While the zeros are undecided, a coordinate that reads differently
// either way is not put out on a guess: the lines from it on are held
// until one settles the reading, then run. Where nothing does (the end, a
// unit or format statement, the bound), the default is taken, and a later
// number that contradicts it is refused.
Zeros::Hold Zeros::look_ahead(const char *p, const char *e, size_t held)
{
    if (!holding_ && !undecided())
        return Hold::no;
    bool stop = false;
    Evidence ev = line_evidence(p, e, stop);
    if (!holding_) {
        if (ev == Evidence::leading_kept || ev == Evidence::trailing_kept) {
            infer(ev == Evidence::leading_kept ? FileZeros::leading_kept : FileZeros::trailing_kept,
                  nullptr, 0);
            return Hold::no;
        }
        if (ev != Evidence::ambiguous)
            return Hold::no;
        holding_ = true;
    }
    if (ev == Evidence::leading_kept || ev == Evidence::trailing_kept)
        infer(ev == Evidence::leading_kept ? FileZeros::leading_kept : FileZeros::trailing_kept,
              nullptr, 0);
    else if (stop || held > EXCELLON_MAX_LINE)
        default_taken_ = true;
    else if (ev != Evidence::both_kept && ev != Evidence::too_long)
        return Hold::hold; // still undecided
    holding_ = false;
    return Hold::hold_and_run;
}

void Zeros::finish()
{
    if (holding_) {
        // Nothing settled the reading: the default, which no number
        // contradicted, is taken.
        holding_ = false;
        default_taken_ = true;
    }
}

// The numbers settle which zeros are left off: read so from now on.
void Zeros::infer(FileZeros z, const char *letter, size_t n)
{
    if (letter) {
        inferred_by_ = std::string(letter, n + 1);
        inferred_line_ = place_.line;
    }
    format_.infer(z);
}

// A coordinate without a point against the format it is read in: no more
// digits than it holds, and, where the file does not say which zeros are
// left off, none kept that the reading taken leaves off.
bool Zeros::check(const char *letter, const char *v, size_t n)
{
    int width = format_.width();
    Evidence ev = evidence_of(v, n, width);
    // Made only for a refusal: every number of a file passes here.
    auto number = [&] { return quoted(letter, n + 1); };
    const char *options = format_.digits_given() ? "--zeros" : "--format and --zeros";
    if (format_.is_default() && !options_.companion.conflict.empty())
        return place_.refuse("cannot read " + number() + ": the file states no format, and " +
                             options_.companion.conflict + ": give " + options);
    if (ev == Evidence::too_long)
        return place_.refuse(
            "cannot read " + number() + " in the format " + format_.name() + ": " +
            std::to_string(n - (*v == '-' || *v == '+')) + " digits, more than its " +
            std::to_string(width) + " (format " + format_.source() + "); give " +
            (format_.digits_given() ? "another --format" : "--format and --zeros"));
    if (!format_.zeros_open() || ev == Evidence::none)
        return true;
    const std::string &companion = options_.companion.name;
    if (format_.full_width_only())
        return place_.refuse(number() + " is shorter than the " + std::to_string(width) +
                             " digits " + companion + " says every coordinate has: give " +
                             options);
    if (ev == Evidence::both_kept)
        return place_.refuse(
            number() + " keeps a leading and a trailing zero, which no reading in " +
            std::to_string(format_.implied().integer_digits) + "." +
            std::to_string(format_.implied().decimal_digits) + " writes: give " + options);
    if (ev == Evidence::ambiguous) {
        if (format_.inferred() == FileZeros::unstated &&
            format_.companion_zeros() == FileZeros::unstated)
            default_taken_ = true;
        if (ambiguous_by_.empty()) {
            ambiguous_by_ = std::string(letter, n + 1);
            ambiguous_line_ = place_.line;
        }
        return true;
    }
    FileZeros shows =
        ev == Evidence::leading_kept ? FileZeros::leading_kept : FileZeros::trailing_kept;
    const char *kept = shows == FileZeros::leading_kept ? "a leading" : "a trailing";
    if (format_.companion_zeros() != FileZeros::unstated) {
        if (format_.companion_zeros() != shows)
            return place_.refuse(number() + " keeps " + kept + " zero, which " + companion +
                                 " says are left off: give " + options);
        return true;
    }
    if (format_.inferred() == FileZeros::unstated) {
        if (shows == FileZeros::leading_kept && default_taken_)
            return place_.refuse(
                number() + " keeps a leading zero (so trailing zeros are left off), but " +
                quoted(ambiguous_by_.data(), ambiguous_by_.size()) + " on line " +
                std::to_string(ambiguous_line_) +
                " was read with leading zeros left off, the default: give " + options);
        infer(shows, letter, n);
        return true;
    }
    if (inferred_by_.empty()) { // settled by look_ahead on this line: this is the number
        inferred_by_ = std::string(letter, n + 1);
        inferred_line_ = place_.line;
    }
    if (format_.inferred() != shows)
        return place_.refuse(number() + " keeps " + kept + " zero, but " +
                             quoted(inferred_by_.data(), inferred_by_.size()) + " on line " +
                             std::to_string(inferred_line_) + " keeps " +
                             (shows == FileZeros::leading_kept ? "a trailing" : "a leading") +
                             " one: give " + options);
    return true;
}

} // namespace excellon
