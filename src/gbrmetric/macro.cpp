#include "gbrmetric/macro.h"

#include "common/ascii.h"
#include "common/inch_value.h"
#include "gbrmetric/converter.h"
#include "gbrmetric/decimal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A piece of text with its surrounding blanks apart: lead, core, trail.
struct Field {
    const char *p;
    size_t lead, core, trail;
};

Field split_blanks(const char *p, size_t n)
{
    size_t a = 0, b = n;
    while (a < b && is_space(p[a]))
        ++a;
    while (b > a && is_space(p[b - 1]))
        --b;
    return {p, a, b - a, n - b};
}

// Checks the arithmetic of a macro expression: numbers, $n, + - x X /,
// parentheses; blanks between. Keeps track of the largest variable.
class ExpressionCheck {
public:
    ExpressionCheck(const char *p, size_t n) : p_(p), end_(p + n) {}
    bool whole()
    {
        if (!expr())
            return false;
        skip();
        return p_ == end_;
    }

private:
    void skip()
    {
        while (p_ < end_ && is_space(*p_))
            ++p_;
    }
    bool expr()
    {
        if (!term())
            return false;
        for (skip(); p_ < end_ && (*p_ == '+' || *p_ == '-'); skip()) {
            ++p_;
            if (!term())
                return false;
        }
        return true;
    }
    bool term()
    {
        if (!factor())
            return false;
        for (skip(); p_ < end_ && (*p_ == 'x' || *p_ == 'X' || *p_ == '/'); skip()) {
            ++p_;
            if (!factor())
                return false;
        }
        return true;
    }
    bool factor()
    {
        skip();
        if (p_ == end_ || ++depth_ > 64)
            return false;
        bool ok;
        if (*p_ == '+' || *p_ == '-') {
            ++p_;
            ok = factor();
        } else if (*p_ == '(') {
            ++p_;
            ok = expr();
            skip();
            ok = ok && p_ < end_ && *p_++ == ')';
        } else if (*p_ == '$') {
            const char *start = ++p_;
            while (p_ < end_ && is_digit(*p_))
                ++p_;
            ok = p_ > start;
        } else {
            const char *start = p_;
            bool digits = false;
            while (p_ < end_ && is_digit(*p_))
                ++p_, digits = true;
            if (p_ < end_ && *p_ == '.')
                for (++p_; p_ < end_ && is_digit(*p_);)
                    ++p_, digits = true;
            ok = digits && p_ > start;
        }
        --depth_;
        return ok;
    }

    const char *p_, *end_;
    int depth_ = 0;
};

bool readable_expression(const char *p, size_t n) { return ExpressionCheck(p, n).whole(); }

// The largest $n in the text, 0 when none.
long largest_variable(const char *p, size_t n)
{
    long top = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != '$')
            continue;
        long v = 0;
        size_t j = i + 1;
        for (; j < n && is_digit(p[j]) && v < 100000; ++j)
            v = v * 10 + (p[j] - '0');
        top = std::max(top, v);
        i = j - 1;
    }
    return top;
}

// A lone variable, or numbers and variables multiplied and divided, with at
// most a sign in front: appending x25.4 scales it, read left to right.
bool is_plain_product(const char *p, size_t n)
{
    size_t i = 0;
    if (i < n && (p[i] == '+' || p[i] == '-'))
        ++i;
    for (;;) {
        size_t start = i;
        if (i < n && p[i] == '$')
            ++i;
        while (i < n && (is_digit(p[i]) || (p[i] == '.' && p[start] != '$')))
            ++i;
        if (i == start || (p[start] == '$' && i == start + 1))
            return false;
        if (i == n)
            return true;
        if (p[i] != 'x' && p[i] != 'X' && p[i] != '/')
            return false;
        ++i;
    }
}

bool all_zero_digits(const Decimal &d)
{
    return d.digits.find_first_not_of('0') == std::string::npos;
}

// The length places of primitive `code` among `fields` fields; false for a
// code that is not a primitive.
bool length_places(long code, size_t fields, std::vector<bool> &places, std::string &why)
{
    places.assign(fields, false);
    auto mark = [&](std::initializer_list<size_t> at) {
        for (size_t i : at)
            if (i < fields)
                places[i] = true;
    };
    switch (code) {
    case 1:
        mark({1, 2, 3});
        return true;
    case 2:
    case 20:
        mark({1, 2, 3, 4, 5});
        return true;
    case 21:
    case 22:
        mark({1, 2, 3, 4});
        return true;
    case 5:
        mark({2, 3, 4});
        return true;
    case 6:
        mark({0, 1, 2, 3, 4, 6, 7});
        return true;
    case 7:
        mark({0, 1, 2, 3, 4});
        return true;
    default:
        why = "unknown aperture macro primitive " + std::to_string(code);
        return false;
    }
}

} // namespace

long convert_inch_comment(const char *p, size_t n, std::string &out)
{
    long changed = 0;
    size_t copied = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!is_digit(p[i]))
            continue;
        // A run of digits and points, as gbrscale reads it.
        size_t end = i;
        while (end < n && (is_digit(p[end]) || p[end] == '.'))
            ++end;
        if (end + 2 <= n && has_inch_shape(p + i, end + 2 - i)) {
            char mm[MM_TEXT_SIZE];
            size_t len = inch_to_mm_text(p + i, mm);
            out.append(p + copied, i - copied);
            out.append(mm, len);
            copied = end + 2;
            ++changed;
        }
        i = end;
    }
    out.append(p + copied, n - copied);
    return changed;
}

MacroResult convert_macro_body(const char *p, size_t n, std::string &out)
{
    MacroResult r;
    long next_free = largest_variable(p, n) + 1;
    size_t at = 0;
    long lines = 0;
    auto fail = [&](std::string why) {
        r.why = std::move(why);
        r.line_offset = lines;
        return r;
    };
    std::vector<size_t> commas;
    std::vector<bool> places;
    std::string before, block;
    while (at < n) {
        const char *star = static_cast<const char *>(memchr(p + at, '*', n - at));
        size_t len = star ? static_cast<size_t>(star - (p + at)) : n - at;
        Field f = split_blanks(p + at, len);
        lines += std::count(p + at, p + at + f.lead, '\n');
        const char *core = p + at + f.lead;
        if (!star) {
            if (f.core > 0)
                return fail("the aperture macro's last primitive has no '*'");
            out.append(p + at, len);
            break;
        }
        size_t next = at + len + 1;
        if (f.core == 0) {
            out.append(p + at, len + 1);
        } else if (*core == '$') {
            // $n=expression: kept as written, once it reads.
            size_t eq = 1;
            while (eq < f.core && is_digit(core[eq]))
                ++eq;
            bool numbered = eq > 1;
            while (eq < f.core && is_space(core[eq]))
                ++eq;
            if (!numbered || eq == f.core || core[eq] != '=' ||
                !readable_expression(core + eq + 1, f.core - eq - 1))
                return fail("cannot read the aperture macro variable definition " +
                            quote_input(core, f.core));
            out.append(p + at, len + 1);
        } else if (core[0] == '0' && (f.core == 1 || is_space(core[1]))) {
            // A comment primitive.
            out.append(p + at, f.lead);
            convert_inch_comment(core, len - f.lead, out);
            out += '*';
        } else {
            commas.clear();
            for (size_t i = 0; i < f.core; ++i)
                if (core[i] == ',')
                    commas.push_back(i);
            size_t code_len = commas.empty() ? f.core : commas[0];
            Field code_f = split_blanks(core, code_len);
            long code = 0;
            bool plain = code_f.core > 0 && code_f.core <= 4;
            for (size_t i = 0; plain && i < code_f.core; ++i) {
                char c = core[code_f.lead + i];
                plain = is_digit(c);
                code = code * 10 + (c - '0');
            }
            if (!plain)
                return fail("cannot read the aperture macro primitive " +
                            quote_input(core, f.core));
            if (code == 0) {
                // "0," has no text to keep: a comment all the same.
                out.append(p + at, len + 1);
            } else {
                if (commas.empty())
                    return fail("an aperture macro primitive without parameters");
                size_t fields = commas.size(); // after the code
                auto field_at = [&](size_t k) {
                    size_t from = commas[k] + 1;
                    size_t to = k + 1 < commas.size() ? commas[k + 1] : len - f.lead;
                    return split_blanks(core + from, to - from);
                };
                std::string why;
                if (code == 4) {
                    if (fields < 2)
                        return fail("an outline primitive without its vertex count");
                    Field nf = field_at(1);
                    const char *np = nf.p + nf.lead;
                    bool integer = nf.core > 0 && nf.core <= 6;
                    long vertices = 0;
                    for (size_t i = 0; integer && i < nf.core; ++i) {
                        integer = is_digit(np[i]);
                        vertices = vertices * 10 + (np[i] - '0');
                    }
                    // Exposure, count, the start point and n more, rotation.
                    // A count that is an expression is n all the same: the
                    // pairs are written out, and the rotation is the last.
                    size_t want = static_cast<size_t>(2 * vertices + 5);
                    if (!integer && (fields < 5 || fields % 2 == 0))
                        return fail("an outline primitive with the vertex count " +
                                    quote_input(np, nf.core) + " has " + std::to_string(fields) +
                                    " parameters, not an odd number of at least 5");
                    if (!integer)
                        want = fields;
                    if (fields != want)
                        return fail("an outline primitive with " + std::to_string(vertices) +
                                    " vertices has " + std::to_string(fields) +
                                    " parameters, not " + std::to_string(want));
                    places.assign(fields, false);
                    for (size_t i = 2; i + 1 < want; ++i)
                        places[i] = true;
                } else if (!length_places(code, fields, places, why)) {
                    return fail(why);
                }
                before.clear();
                block.assign(core, commas[0] + 1);
                long var = next_free;
                for (size_t k = 0; k < fields; ++k) {
                    Field pf = field_at(k);
                    const char *v = pf.p + pf.lead;
                    block.append(pf.p, pf.lead);
                    if (!readable_expression(v, pf.core))
                        return fail("cannot read the aperture macro parameter " +
                                    quote_input(v, pf.core));
                    if (!places[k]) {
                        block.append(v, pf.core);
                    } else {
                        Decimal d;
                        if (parse_decimal(v, pf.core, d)) {
                            if (all_zero_digits(d))
                                block.append(v, pf.core);
                            else
                                block += to_text(times_25_4(d));
                        } else if (is_plain_product(v, pf.core)) {
                            block.append(v, pf.core);
                            block += "x25.4";
                        } else {
                            // (e)x25.4 is misread by gerbv: a new variable.
                            // A sign first would be unary: gerbv aborts on
                            // "$5=-e", and takes "$5=0-e", which is the same.
                            std::string name = "$" + std::to_string(var++);
                            bool sign = *v == '-' || *v == '+';
                            before += name + (sign ? "=0" : "=") + std::string(v, pf.core) + "*";
                            block += name + "x25.4";
                        }
                    }
                    block.append(v + pf.core, pf.trail);
                    if (k + 1 < fields)
                        block += ',';
                }
                block += '*';
                out.append(p + at, f.lead);
                out += before;
                out += block;
            }
        }
        lines += std::count(core, p + at + len, '\n');
        at = next;
    }
    r.ok = true;
    return r;
}
