// The Gerber unit: statements held until it is known (what each needs of it),
// then put through the rules; %MO, G70 and G71.
#include "gbrmetric/gerber_converter.h"

namespace gerber {

// Whether data block [p, p + n) has G<code> among its codes.
bool has_g_code(const char *p, size_t n, int want)
{
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 'G')
            continue;
        size_t j = i + 1;
        int code = 0;
        while (j < n && is_digit(p[j]) && code < 1000)
            code = code * 10 + (p[j++] - '0');
        if (code == 4)
            return false; // the rest is a comment
        if (j > i + 1 && code == want)
            return true;
    }
    return false;
}

bool GerberConverter::statement(const char *p, size_t n, bool ext, long &line)
{
    if (!decided_) {
        Need need = needs(p, n, ext);
        if (need == Need::nothing) {
            if (!held_.fits(n))
                return refuse(p, p, NO_UNIT_HELD);
            if (!ext && has_g_code(p, n, 36))
                held_region_ = held_.size();
            if (!ext && has_g_code(p, n, 37))
                held_region_ = std::string::npos;
            held_.add(p, n, line);
            line += count_lines(p, p + n);
            return true;
        }
        if (!decide(need == Need::unit_mm ? Unit::mm : Unit::inch, need == Need::a_unit))
            return false;
    }
    if (ext) {
        bool ok = extended(p, n);
        line += count_lines(p, p + n);
        return ok;
    }
    // A data block on its own (not in the piece): its bytes put out here.
    const char *run = p;
    if (!data_block(p, p + n, run, line))
        return false;
    out_.put(run, static_cast<size_t>(p + n - run));
    return true;
}

// What a statement needs of the unit, to be converted: nothing (comments,
// attributes, the format), or the unit it sets, or some unit.
Need GerberConverter::needs(const char *p, size_t n, bool ext) const
{
    if (!ext) {
        for (size_t i = 0; i < n; ++i) {
            char c = p[i];
            if (c == 'X' || c == 'Y' || c == 'I' || c == 'J')
                return Need::a_unit;
            if (c == 'G') {
                size_t j = i + 1;
                int code = 0;
                while (j < n && is_digit(p[j]) && code < 1000)
                    code = code * 10 + (p[j++] - '0');
                if (code == 4) {
                    size_t a = comment_attribute(p + j, n - j);
                    return a && is_length_attribute(p + j + a, n - j - a) ? Need::a_unit
                                                                          : Need::nothing;
                }
                if (code == 70)
                    return Need::unit_inch;
                if (code == 71)
                    return Need::unit_mm;
            }
        }
        return Need::nothing;
    }
    // Each block of the % statement.
    const char *end = p + n - 1;
    for (const char *q = p + 1; q < end;) {
        while (q < end && is_blank(*q))
            ++q;
        const char *star = static_cast<const char *>(memchr(q, '*', end - q));
        size_t len = static_cast<size_t>((star ? star : end) - q);
        auto is = [&](const char *code) {
            size_t k = strlen(code);
            return len >= k && memcmp(q, code, k) == 0;
        };
        if (is("MOIN"))
            return Need::unit_inch;
        if (is("MOMM"))
            return Need::unit_mm;
        if (is("AD") || is("AM") || is("SR") || is("OF") || is("IO") || is_length_attribute(q, len))
            return Need::a_unit;
        if (!star)
            break;
        q = star + 1;
    }
    return Need::nothing;
}

// The unit is known: what was held goes through the rules now.
bool GerberConverter::decide(Unit unit, bool assumed)
{
    decided_ = true;
    assumed_ = assumed;
    unit_ = unit;
    if (unit == Unit::inch)
        seen_inch_ = true;
    else if (unit == Unit::mm)
        seen_mm_ = true;
    std::string held = held_.take();
    // No unit statement: readers take inches, as this did, so the output
    // says millimetres, on a line of its own, before the first length or
    // the region it is in.
    size_t at = assumed ? std::min(held_region_, held.size()) : held.size();
    return cutter_.from_start([&] {
        bool ok = cutter_.cut(held.data(), at);
        if (ok && assumed) {
            size_t nl = held.find('\n');
            out_.put("%MOMM*%", 7);
            if (nl != std::string::npos && nl > 0 && held[nl - 1] == '\r')
                out_.put("\r\n", 2);
            else
                out_.put('\n');
        }
        return ok && cutter_.cut(held.data() + at, held.size() - at);
    });
}

bool GerberConverter::set_unit(Unit unit, const char *at, const char *stmt)
{
    if (stated_line_ == 0)
        stated_line_ = cutter_.statement_line() + count_lines(stmt, at);
    if (unit == unit_)
        return true;
    if (unit == Unit::inch && format_.seen && !format_.widened)
        return refuse(stmt, at,
                      "inches after the format was set for millimetres: the inch values "
                      "would not fit it exactly");
    unit_ = unit;
    (unit == Unit::inch ? seen_inch_ : seen_mm_) = true;
    return true;
}

} // namespace gerber
