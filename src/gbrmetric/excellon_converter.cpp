// The Excellon converter: the cutter's lines, each to its rule.
#include "gbrmetric/excellon_converter.h"

namespace excellon {

bool ExcellonConverter::finish()
{
    if (!cutter_.finish())
        return false;
    if (!header_.finish())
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
    if (header_.part() == Part::unstated && !held_.replaying()) {
        bool held = false;
        if (!header_.before_unit(p, n, e, held))
            return false;
        if (held)
            return true;
    }
    if (header_.part() == Part::inch && format_.zeros_open() && !held_.replaying()) {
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
    header_.note_line(q, e);
    // M72,TZ: a unit statement, also after a block delete (/M72,TZ), as the
    // lines held before the unit read it.
    const char *m = q + (q < e && *q == '/');
    if (e - m >= 4 && m[0] == 'M') {
        const char *k = m + 1;
        while (k < e && is_digit(*k))
            ++k;
        if (k < e && *k == ',' && is_unit_code(m + 1, static_cast<size_t>(k - m - 1))) {
            if (!place_.text_only(p, e) || !header_.unit_line(q, k, e, k[-1] == '2'))
                return false;
            stage_.put_rest(p + n);
            return true;
        }
    }
    if (header_.part() == Part::inch && !header_.unit_due() && !format_.check_each() &&
        coordinates_only(p, e, eol))
        return true;
    if (q < e && !command && (is_upper(*q) || *q == '/')) {
        // The lines that make up a drill file's body; they look at each byte.
        if (!words_.line(q, e))
            return false;
        stage_.put_rest(p + n);
        return true;
    }
    if (!place_.text_only(p, e))
        return false;
    bool ok = true;
    if (q == e || *q == '%') {
        // blank, or the end of the header / a rewind stop
    } else if (*q == ';') {
        return comments_.line(p, n, eol, header_.part() == Part::inch);
    } else if (command) {
        ok = header_.command_line(q, e);
    } else {
        ok = place_.refuse("cannot read " + quoted(q, static_cast<size_t>(e - q)));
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
