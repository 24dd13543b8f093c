// ExtendedStatements, Gerber % statements: their commands one by one,
// apertures, step and repeat, offsets, lengths; macro bodies go to macro.cpp.
#include "gbrmetric/gerber_extended.h"
#include "common/ascii.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/gerber_bytes.h"
#include "gbrmetric/macro.h"
#include "gbrmetric/quote.h"
#include "gbrmetric/sniff.h"

namespace gerber {

bool ExtendedStatements::statement(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!is_text_byte(static_cast<unsigned char>(p[i])))
            return context_.refuse(p, p + i, "binary data, not a Gerber file");
    scratch_.clear();
    const char *stmt = p;
    const char *end = p + n - 1; // the closing '%'
    std::string out(1, '%');
    const char *q = p + 1;
    while (q < end) {
        const char *core = q;
        while (core < end && is_blank(*core))
            ++core;
        const char *star = static_cast<const char *>(memchr(core, '*', end - core));
        if (!star) {
            if (core < end)
                return context_.refuse(stmt, core,
                                       "a block without its closing '*' in a % statement");
            out.append(q, end);
            break;
        }
        out.append(q, core);
        if (star - core >= 2 && core[0] == 'A' && core[1] == 'M') {
            // The name block, then every block up to the '%' is the body.
            out.append(core, star + 1);
            if (!context_.converting()) {
                out.append(star + 1, end);
            } else {
                MacroResult m =
                    convert_macro_body(star + 1, static_cast<size_t>(end - star - 1), out);
                if (!m.ok) {
                    return context_.refuse(stmt, star + 1, m.why, m.line_offset);
                }
                ++counts_.macros;
            }
            break;
        }
        scratch_.clear();
        if (!command(core, static_cast<size_t>(star - core), stmt))
            return false;
        out += scratch_;
        out += '*';
        q = star + 1;
    }
    out += '%';
    out_.put(out.data(), out.size());
    return true;
}

// One command of a % statement, without its '*', into scratch_.
bool ExtendedStatements::command(const char *p, size_t n, const char *stmt)
{
    auto is = [&](const char *code) { return n >= 2 && p[0] == code[0] && p[1] == code[1]; };
    if (n < 2 || !is_upper(p[0]) || !is_upper(p[1]))
        return context_.refuse(stmt, p, "cannot read the statement " + quote_input(p, n));
    if (is("FS")) {
        std::string why = format_.read(p, n, context_.converting(), scratch_);
        if (!why.empty())
            return context_.refuse(stmt, p, why);
        if (format_.widened)
            ++counts_.other; // the statement was rewritten
        return true;
    }
    if (is("MO")) {
        std::string unit(p + 2, n - 2);
        if (unit != "IN" && unit != "MM")
            return context_.refuse(stmt, p,
                                   "unknown unit " + quote_input(unit.data(), unit.size()));
        if (!context_.set_unit(unit == "IN" ? Unit::inch : Unit::mm, p, stmt))
            return false;
        scratch_ += "MOMM";
        if (unit == "IN")
            ++counts_.other;
        return true;
    }
    if (is("AD"))
        return aperture(p, n, stmt);
    if (is("SR"))
        return lengths_after_letters(p, n, "IJ", stmt);
    if (is("OF") || is("IO"))
        return lengths_after_letters(p, n, "AB", stmt);
    if (is_length_attribute(p, n) && context_.converting())
        return attribute_lengths(p, n, stmt);
    static const char *const plain[] = {"IP", "IR", "MI", "SF", "AS", "IN", "LN", "LP", "LM",
                                        "LR", "LS", "TF", "TA", "TO", "TD", "IC", "AB"};
    for (const char *code : plain)
        if (is(code)) {
            scratch_.append(p, n);
            return true;
        }
    return context_.refuse(stmt, p, "unknown extended command %" + std::string(p, 2));
}

// A decimal length, in millimetres when the file is being converted; a
// zero or an empty field stays as written.
bool ExtendedStatements::append_length(const char *p, size_t n, const char *at, const char *stmt)
{
    if (!context_.converting() || n == 0) {
        scratch_.append(p, n);
        return true;
    }
    Decimal d;
    if (!parse_decimal(p, n, d))
        return context_.refuse(stmt, at, "cannot read the length " + quote_input(p, n));
    if (d.digits.find_first_not_of('0') == std::string::npos)
        scratch_.append(p, n);
    else
        scratch_ += to_text(times_25_4(d));
    return true;
}

// %ADD<n><template>[,<p>X<p>...]: the standard templates' lengths; a
// macro's parameters go to it as written.
bool ExtendedStatements::aperture(const char *p, size_t n, const char *stmt)
{
    size_t i = 2;
    if (i < n && p[i] == 'D')
        ++i;
    size_t num = i;
    while (i < n && is_digit(p[i]))
        ++i;
    if (i == num || i == n)
        return context_.refuse(stmt, p, "cannot read the aperture definition " + quote_input(p, n));
    const char *comma = static_cast<const char *>(memchr(p + i, ',', n - i));
    size_t name_len = comma ? static_cast<size_t>(comma - (p + i)) : n - i;
    char kind = name_len == 1 ? p[i] : 0;
    bool standard = kind == 'C' || kind == 'R' || kind == 'O' || kind == 'P';
    if (!context_.converting() || !standard || !comma) {
        scratch_.append(p, n);
        return true;
    }
    scratch_.append(p, static_cast<size_t>(comma + 1 - p));
    const char *f = comma + 1, *end = p + n;
    for (int k = 0;; ++k) {
        const char *x = static_cast<const char *>(memchr(f, 'X', end - f));
        const char *stop = x ? x : end;
        size_t len = static_cast<size_t>(stop - f);
        // A polygon's vertex count and rotation are not lengths.
        if (kind == 'P' && (k == 1 || k == 2)) {
            Decimal d;
            if (len > 0 && !parse_decimal(f, len, d))
                return context_.refuse(stmt, f,
                                       "cannot read the aperture parameter " + quote_input(f, len));
            scratch_.append(f, len);
        } else if (!append_length(f, len, f, stmt)) {
            return false;
        }
        if (!x)
            break;
        scratch_ += 'X';
        f = x + 1;
    }
    ++counts_.apertures;
    return true;
}

// SR and OF: letter-number pairs, the `letters` ones lengths.
bool ExtendedStatements::lengths_after_letters(const char *p, size_t n, const char *letters,
                                               const char *stmt)
{
    scratch_.append(p, 2);
    const char *q = p + 2, *end = p + n;
    bool any = false;
    while (q < end) {
        char c = *q++;
        if (!is_upper(c))
            return context_.refuse(stmt, q - 1, "cannot read the statement " + quote_input(p, n));
        const char *v = q;
        while (q < end && !is_upper(*q))
            ++q;
        scratch_ += c;
        if (strchr(letters, c)) {
            if (!append_length(v, static_cast<size_t>(q - v), v, stmt))
                return false;
            any = true;
        } else {
            Decimal d;
            if (!parse_decimal(v, static_cast<size_t>(q - v), d))
                return context_.refuse(stmt, v, "cannot read the statement " + quote_input(p, n));
            scratch_.append(v, q);
        }
    }
    if (any && context_.converting())
        ++counts_.other;
    return true;
}

} // namespace gerber
