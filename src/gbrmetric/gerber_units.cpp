// UnitHold, the Gerber unit: statements held until it is known (what each
// needs of it), then handed back; the unit statements (%MO, G70, G71) seen.
#include "gbrmetric/gerber_units.h"
#include "common/ascii.h"
#include "gbrmetric/gerber_bytes.h"
#include "gbrmetric/gerber_extended.h"

#include <algorithm>
#include <cstring>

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

// What a statement needs of the unit, to be converted: nothing (comments,
// attributes, the format), or the unit it sets, or some unit.
Need UnitHold::needs(const char *p, size_t n, bool ext)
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

bool UnitHold::hold(const char *p, size_t n, bool ext, long line)
{
    if (!held_.fits(n))
        return false;
    if (!ext && has_g_code(p, n, 36))
        held_region_ = held_.size();
    if (!ext && has_g_code(p, n, 37))
        held_region_ = std::string::npos;
    held_.add(p, n, line);
    return true;
}

std::string UnitHold::decide(Unit unit, bool assumed, size_t &at)
{
    decided_ = true;
    assumed_ = assumed;
    unit_ = unit;
    if (unit == Unit::inch)
        seen_inch_ = true;
    else if (unit == Unit::mm)
        seen_mm_ = true;
    std::string held = held_.take();
    at = assumed ? std::min(held_region_, held.size()) : held.size();
    return held;
}

bool UnitHold::state(Unit unit, long line, bool format_is_mm)
{
    if (stated_line_ == 0)
        stated_line_ = line;
    if (unit == unit_)
        return true;
    if (unit == Unit::inch && format_is_mm)
        return false;
    unit_ = unit;
    (unit == Unit::inch ? seen_inch_ : seen_mm_) = true;
    return true;
}

} // namespace gerber
