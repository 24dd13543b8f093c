// The Gerber coordinate format: %FS read and widened for millimetres, the
// fast paths' tables made from it, and KiCad's format comment made true.
#include "gbrmetric/gerber_format.h"

#include "common/ascii.h"
#include "gbrmetric/converter.h"

#include <algorithm>
#include <cstring>

namespace gerber {

// The millimetre format for inch format `f`: one decimal more keeps every
// value exact (times 25.4), two integer digits more hold it (times 25.4 is
// less than times 100), each at most 6; leading zeros omitted.
ImpliedFormat widened_format(const ImpliedFormat &f)
{
    return {std::min(f.integer_digits + 2, 6), std::min(f.decimal_digits + 1, 6),
            Zeros::leading_omitted};
}

std::string Format::read(const char *p, size_t n, bool inch, std::string &out)
{
    int digits[2][2] = {{-1, -1}, {-1, -1}};
    Zeros zeros = Zeros::leading_omitted;
    bool zeros_stated = false;
    bool steps = false;
    bool full_only = false;
    for (size_t i = 2; i < n; ++i) {
        char c = p[i];
        if (c == 'L' || c == 'T') {
            zeros = c == 'T' ? Zeros::trailing_omitted : Zeros::leading_omitted;
            zeros_stated = true;
        } else if (c == 'D' && !(i + 1 < n && is_digit(p[i + 1]))) {
            full_only = zeros_stated = true;
        } else if (c == 'A' || c == 'I') {
            steps = c == 'I';
        } else if ((c == 'N' || c == 'G' || c == 'D' || c == 'M') && i + 1 < n &&
                   is_digit(p[i + 1])) {
            ++i;
        } else if ((c == 'X' || c == 'Y') && i + 2 < n && is_digit(p[i + 1]) &&
                   is_digit(p[i + 2])) {
            digits[c == 'Y'][0] = p[i + 1] - '0';
            digits[c == 'Y'][1] = p[i + 2] - '0';
            i += 2;
        } else {
            return "cannot read the format statement " + quote_input(p, n);
        }
    }
    if (digits[0][0] < 0)
        return "a format statement without X digits";
    // Not taken from X: readers differ on it (gerbv takes a default of its own).
    if (digits[1][0] < 0)
        return "a format statement without Y digits";
    widened = inch;
    for (int k = 0; k < 2; ++k) {
        if (digits[k][0] > 6 || digits[k][1] > 6)
            return "a format of more than 6 integer or decimal digits";
        in[k] = {digits[k][0], digits[k][1], zeros};
        out_fmt[k] = in[k];
        if (widened) {
            out_fmt[k] = widened_format(in[k]);
            rounds = rounds || digits[k][1] == 6;
        }
    }
    seen = true;
    full_width = full_only;
    incremental = steps;
    fast = widened && in[0].decimal_digits <= 5 && in[1].decimal_digits <= 5;
    for (int k = 0; k < 2; ++k) {
        inch_units_to_mm(1, in[k].decimal_digits, 7, inch_unit[k]);
        for (int n = 1; n < 8; ++n) {
            int64_t units = 0;
            implied_units(1, static_cast<size_t>(n), false, in[k], units);
            bool readable = !full_only || n == in[k].integer_digits + in[k].decimal_digits;
            scale[k][n] = readable ? static_cast<uint64_t>(units) : 0;
        }
        limit[k] = 1;
        for (int i = 0; i < out_fmt[k].integer_digits + out_fmt[k].decimal_digits; ++i)
            limit[k] *= 10;
        for (int n = 0; n < 16; ++n)
            fast_tables.units[k][n] = scale[k][n];
        fast_tables.limit[k] = std::min<uint64_t>(limit[k], 100000000);
    }
    gerber_fast::fill_pairs(fast_tables);
    if (!widened) {
        out.append(p, n);
        return "";
    }
    // Written with leading zeros omitted, in the wider format; a statement
    // that did not say which zeros are omitted now says it.
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (i == 2 && !zeros_stated)
            out += 'L';
        if (i >= 2 && (c == 'T' || (c == 'D' && !(i + 1 < n && is_digit(p[i + 1]))))) {
            out += 'L';
        } else if (i >= 2 && (c == 'X' || c == 'Y') && i + 2 < n && is_digit(p[i + 1])) {
            const ImpliedFormat &f = out_fmt[c == 'Y'];
            out += c;
            out += static_cast<char>('0' + f.integer_digits);
            out += static_cast<char>('0' + f.decimal_digits);
            i += 2;
        } else if (i >= 2 && (c == 'N' || c == 'G' || c == 'D' || c == 'M')) {
            out.append(p + i, 2);
            ++i;
        } else {
            out += c;
        }
    }
    return "";
}

// KiCad's "G04 Gerber Fmt 3.5, Leading zero omitted, Abs format (unit
// inch)*" in the output's terms: its format widened (the one written, once
// %FS has come), its unit millimetres, leading zeros omitted.
void Format::kicad_comment(std::string &text) const
{
    static const char fmt[] = "Gerber Fmt ";
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos || text.compare(at, sizeof fmt - 1, fmt) != 0)
        return;
    at += sizeof fmt - 1;
    if (text.size() < at + 3 || !is_digit(text[at]) || text[at + 1] != '.' ||
        !is_digit(text[at + 2]) || (text.size() > at + 3 && is_digit(text[at + 3])))
        return;
    ImpliedFormat f = seen ? out_fmt[0] : widened_format({text[at] - '0', text[at + 2] - '0'});
    text[at] = static_cast<char>('0' + f.integer_digits);
    text[at + 2] = static_cast<char>('0' + f.decimal_digits);
    auto replace = [&](const char *from, const char *to) {
        size_t k = text.find(from, at);
        if (k != std::string::npos)
            text.replace(k, strlen(from), to);
    };
    replace("Trailing zero omitted", "Leading zero omitted");
    replace("(unit inch)", "(unit mm)");
}

} // namespace gerber
