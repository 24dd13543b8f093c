// The Excellon converter: the cutter's lines, each to its rule.
#include "gbrmetric/excellon_converter.h"

namespace excellon {

bool ExcellonConverter::refuse(const std::string &what) { return place_.refuse(what); }

bool ExcellonConverter::finish()
{
    if (!cutter_.finish())
        return false;
    if (part_ == Part::unstated && held_lengths_ && !assume_unit())
        return false;
    zeros_.finish();
    if (!held_.release())
        return false;
    stage_.drain();
    return true;
}

bool ExcellonConverter::line(const char *p, size_t n, size_t eol)
{
    const char *e = p + n - eol;
    if (part_ == Part::unstated && !held_.replaying()) {
        Tells t = what_line_tells(p, e);
        if (t == Tells::nothing || t == Tells::length) {
            held_lengths_ = held_lengths_ || t == Tells::length;
            return held_.hold(p, n);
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
            if (!held_.release())
                return false;
        }
    }
    if (part_ == Part::inch && format_.zeros_open() && !held_.replaying()) {
        Zeros::Hold h = zeros_.look_ahead(p, e, held_.size() + n);
        if (h != Zeros::Hold::no) {
            held_.keep(p, n);
            return h == Zeros::Hold::hold || held_.release();
        }
    }
    stage_.begin(p);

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
            stage_.put_rest(p + n);
            return true;
        }
    }
    if (part_ == Part::inch && !m71_due_ && !format_.check_each() && coordinates_only(p, e, eol))
        return true;
    if (q < e && !command && (is_upper(*q) || *q == '/')) {
        // The lines that make up a drill file's body; they look at each byte.
        if (!word_line(q, e))
            return false;
        stage_.put_rest(p + n);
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
    stage_.put_rest(p + n);
    return true;
}

} // namespace excellon

// Off only where tests compare the fast conversion with the general one.
bool drill_number::disabled = false;

std::unique_ptr<Converter> make_excellon_converter(OutBuffer &out, const ConvertOptions &options)
{
    return std::make_unique<excellon::ExcellonConverter>(out, options);
}
