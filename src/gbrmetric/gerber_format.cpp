// The Gerber coordinate format: %FS read and widened for millimetres, the
// fast paths' tables made from it, and KiCad's format comment made true.
#include "gbrmetric/gerber_converter.h"

namespace gerber {

// The millimetre format for inch format `f`: one decimal more keeps every
// value exact (times 25.4), two integer digits more hold it (times 25.4 is
// less than times 100), each at most 6; leading zeros omitted.
ImpliedFormat widened(const ImpliedFormat &f)
{
    return {std::min(f.integer_digits + 2, 6), std::min(f.decimal_digits + 1, 6),
            Zeros::leading_omitted};
}

bool GerberConverter::format_statement(const char *p, size_t n, const char *stmt)
{
    int digits[2][2] = {{-1, -1}, {-1, -1}};
    Zeros zeros = Zeros::leading_omitted;
    bool zeros_stated = false;
    bool incremental = false;
    bool full_width = false;
    for (size_t i = 2; i < n; ++i) {
        char c = p[i];
        if (c == 'L' || c == 'T') {
            zeros = c == 'T' ? Zeros::trailing_omitted : Zeros::leading_omitted;
            zeros_stated = true;
        } else if (c == 'D' && !(i + 1 < n && is_digit(p[i + 1]))) {
            full_width = zeros_stated = true;
        } else if (c == 'A' || c == 'I') {
            incremental = c == 'I';
        } else if ((c == 'N' || c == 'G' || c == 'D' || c == 'M') && i + 1 < n &&
                   is_digit(p[i + 1])) {
            ++i;
        } else if ((c == 'X' || c == 'Y') && i + 2 < n && is_digit(p[i + 1]) &&
                   is_digit(p[i + 2])) {
            digits[c == 'Y'][0] = p[i + 1] - '0';
            digits[c == 'Y'][1] = p[i + 2] - '0';
            i += 2;
        } else {
            return refuse(stmt, p, "cannot read the format statement " + quote_input(p, n));
        }
    }
    if (digits[0][0] < 0)
        return refuse(stmt, p, "a format statement without X digits");
    if (digits[1][0] < 0)
        digits[1][0] = digits[0][0], digits[1][1] = digits[0][1];
    widened_ = unit_ == Unit::inch;
    for (int k = 0; k < 2; ++k) {
        if (digits[k][0] > 6 || digits[k][1] > 6)
            return refuse(stmt, p, "a format of more than 6 integer or decimal digits");
        in_[k] = {digits[k][0], digits[k][1], zeros};
        out_fmt_[k] = in_[k];
        if (widened_) {
            out_fmt_[k] = widened(in_[k]);
            rounds_ = rounds_ || digits[k][1] == 6;
        }
    }
    format_seen_ = true;
    full_width_ = full_width;
    incremental_ = incremental;
    fast_format_ = widened_ && in_[0].decimal_digits <= 5 && in_[1].decimal_digits <= 5;
    for (int k = 0; k < 2; ++k) {
        inch_units_to_mm(1, in_[k].decimal_digits, 7, inch_unit_[k]);
        for (int n = 1; n < 8; ++n) {
            int64_t units = 0;
            implied_units(1, static_cast<size_t>(n), false, in_[k], units);
            bool readable = !full_width || n == in_[k].integer_digits + in_[k].decimal_digits;
            scale_[k][n] = readable ? static_cast<uint64_t>(units) : 0;
        }
        limit_[k] = 1;
        for (int i = 0; i < out_fmt_[k].integer_digits + out_fmt_[k].decimal_digits; ++i)
            limit_[k] *= 10;
        for (int n = 0; n < 16; ++n) {
            fast_tables_.units[k][n] = scale_[k][n];
            fast_tables_.mm[k][n] = scale_[k][n] * 254 < (1ull << 32) ? scale_[k][n] * 254 : 0;
        }
        fast_tables_.limit[k] = std::min<uint64_t>(limit_[k], 100000000);
    }
    if (!widened_) {
        scratch_.append(p, n);
        return true;
    }
    // Written with leading zeros omitted, in the wider format; a statement
    // that did not say which zeros are omitted now says it.
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (i == 2 && !zeros_stated)
            scratch_ += 'L';
        if (i >= 2 && (c == 'T' || (c == 'D' && !(i + 1 < n && is_digit(p[i + 1]))))) {
            scratch_ += 'L';
        } else if (i >= 2 && (c == 'X' || c == 'Y') && i + 2 < n && is_digit(p[i + 1])) {
            const ImpliedFormat &f = out_fmt_[c == 'Y'];
            scratch_ += c;
            scratch_ += static_cast<char>('0' + f.integer_digits);
            scratch_ += static_cast<char>('0' + f.decimal_digits);
            i += 2;
        } else if (i >= 2 && (c == 'N' || c == 'G' || c == 'D' || c == 'M')) {
            scratch_.append(p + i, 2);
            ++i;
        } else {
            scratch_ += c;
        }
    }
    ++other_;
    return true;
}

// KiCad's "G04 Gerber Fmt 3.5, Leading zero omitted, Abs format (unit
// inch)*" in the output's terms: its format widened (the one written, once
// %FS has come), its unit millimetres, leading zeros omitted.
void GerberConverter::format_comment(std::string &text) const
{
    static const char fmt[] = "Gerber Fmt ";
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos || text.compare(at, sizeof fmt - 1, fmt) != 0)
        return;
    at += sizeof fmt - 1;
    if (text.size() < at + 3 || !is_digit(text[at]) || text[at + 1] != '.' ||
        !is_digit(text[at + 2]) || (text.size() > at + 3 && is_digit(text[at + 3])))
        return;
    ImpliedFormat f = format_seen_ ? out_fmt_[0] : widened({text[at] - '0', text[at + 2] - '0'});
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
