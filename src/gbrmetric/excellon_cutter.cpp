// The Excellon line cutter: pieces cut into lines (line numbers, a line open
// across reads), the lines held until the unit is known, each line handed
// to its rule.
#include "gbrmetric/excellon_converter.h"

namespace excellon {

bool ExcellonConverter::refuse(const std::string &what) { return place_.refuse(what); }

bool ExcellonConverter::feed(const char *p, size_t n)
{
    if (place_.refusal.refused())
        return false;
    const char *first = p, *end = p + n;
    while (p < end) {
        if (partial_.empty() && part_ == Part::inch && !m71_due_ && !format_.check_each() &&
            !drill_number::disabled) {
            p = coordinate_lines(first, fast_lines(p, end), end, 1);
            if (p == end)
                return true;
        }
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *stop = nl ? nl + 1 : end;
        size_t len = static_cast<size_t>(stop - p);
        if (nl && partial_.empty() && part_ == Part::inch && !m71_due_ && !format_.check_each() &&
            !drill_number::disabled) {
            // Most lines of a body: what line() would do with them, less
            // the looking around.
            size_t eol = len > 1 && nl[-1] == '\r' ? 2 : 1;
            if (coordinates_only(p, stop - eol, eol)) {
                ++place_.line; // place_.eol is set by line() for the lines that use it
                p = stop;
                continue;
            }
        }
        if (partial_.size() + len > EXCELLON_MAX_LINE) {
            ++place_.line;
            return refuse("a line longer than 1 MiB");
        }
        if (!nl) {
            partial_.append(p, len);
            return true;
        }
        if (partial_.empty()) {
            if (!line(p, len))
                return false;
        } else {
            partial_.append(p, len);
            if (!line(partial_.data(), partial_.size()))
                return false;
            partial_.clear();
        }
        p = stop;
    }
    return true;
}

bool ExcellonConverter::finish()
{
    if (place_.refusal.refused())
        return false;
    if (!partial_.empty() && !line(partial_.data(), partial_.size()))
        return false;
    partial_.clear();
    if (part_ == Part::unstated && held_lengths_ && !assume_unit())
        return false;
    zeros_.finish();
    if (!release_held())
        return false;
    drain_stage();
    return true;
}

bool ExcellonConverter::hold(const char *p, size_t n)
{
    if (!held_.fits(n))
        return refuse("no unit statement and no coordinate in the first 1 MiB");
    held_.add(p, n, place_.line);
    return true;
}

// Runs the held lines now that the unit is known. They are the lines from
// held_.from() up to the one that told the unit: each line before it is held.
bool ExcellonConverter::release_held()
{
    long line_no = place_.line;
    std::string held = held_.take();
    replaying_ = true;
    place_.line = held_.from() - 1;
    for (size_t at = 0; at < held.size();) {
        size_t nl = held.find('\n', at);
        size_t to = nl == std::string::npos ? held.size() : nl + 1;
        if (!line(held.data() + at, to - at))
            return false;
        at = to;
    }
    replaying_ = false;
    place_.line = line_no;
    return true;
}

bool ExcellonConverter::line(const char *p, size_t n)
{
    ++place_.line;
    size_t eol = 0;
    if (n > 0 && p[n - 1] == '\n')
        eol = n > 1 && p[n - 2] == '\r' ? 2 : 1;
    if (eol > 0 && eol != place_.eol.size())
        place_.eol.assign(p + n - eol, eol);
    const char *e = p + n - eol;
    if (part_ == Part::unstated && !replaying_) {
        Tells t = what_line_tells(p, e);
        if (t == Tells::nothing || t == Tells::length) {
            held_lengths_ = held_lengths_ || t == Tells::length;
            return hold(p, n);
        }
        if (t == Tells::unit_statement) {
            // Its zeros and format count for the held lines too: unit_line
            // runs them once it has read the statement.
            release_due_ = true;
        } else {
            if (t == Tells::coordinate) {
                if (!assume_unit())
                    return false;
            } else {
                part_ = t == Tells::inch ? Part::inch : Part::mm;
                // Readers take a unit from where it stands: the output
                // states it before the held tools, not after them.
                m71_due_ = part_ == Part::inch && held_lengths_;
            }
            if (!release_held())
                return false;
            if (eol > 0) // the held lines had their own
                place_.eol.assign(p + n - eol, eol);
        }
    }
    if (part_ == Part::inch && format_.zeros_open() && !replaying_) {
        Zeros::Hold h = zeros_.look_ahead(p, e, held_.size() + n);
        if (h != Zeros::Hold::no) {
            held_.add(p, n, place_.line);
            if (h == Zeros::Hold::hold_and_run) {
                std::string eol = place_.eol;
                if (!release_held())
                    return false;
                place_.eol = eol;
            }
            return true;
        }
    }
    from_ = p;

    const char *q = p;
    while (q < e && is_blank(*q))
        ++q;
    bool command = e - q >= 2 && is_upper(q[0]) && (is_upper(q[1]) || q[1] == ',');
    line_in_header_ = in_header_;
    if (e - q >= 3 && memcmp(q, "M48", 3) == 0)
        in_header_ = true;
    else if (q < e && (*q == '%' || (e - q >= 3 && memcmp(q, "M95", 3) == 0)))
        in_header_ = false;
    if (e - q >= 4 && q[0] == 'M') {
        const char *k = q + 1;
        while (k < e && is_digit(*k))
            ++k;
        if (k < e && *k == ',' && is_unit_code(q + 1, static_cast<size_t>(k - q - 1))) {
            if (!text_only(p, e) || !unit_line(q, k, e, k[-1] == '2'))
                return false;
            put(from_, static_cast<size_t>(p + n - from_));
            return true;
        }
    }
    if (part_ == Part::inch && !m71_due_ && !format_.check_each() && coordinates_only(p, e, eol))
        return true;
    if (q < e && !command && (is_upper(*q) || *q == '/')) {
        // The lines that make up a drill file's body; they look at each byte.
        if (!word_line(q, e))
            return false;
        put(from_, static_cast<size_t>(p + n - from_));
        return true;
    }
    if (!text_only(p, e))
        return false;
    bool ok = true;
    if (q == e || *q == '%') {
        // blank, or the end of the header / a rewind stop
    } else if (*q == ';') {
        return comment_line(p, n, eol);
    } else if (command) {
        ok = command_line(q, e);
    } else {
        ok = refuse("cannot read " + quoted(q, static_cast<size_t>(e - q)));
    }
    if (!ok)
        return false;
    put(from_, static_cast<size_t>(p + n - from_));
    return true;
}

} // namespace excellon

// Off only where tests compare the fast conversion with the general one.
bool drill_number::disabled = false;

std::unique_ptr<Converter> make_excellon_converter(OutBuffer &out, const ConvertOptions &options)
{
    return std::make_unique<excellon::ExcellonConverter>(out, options);
}
