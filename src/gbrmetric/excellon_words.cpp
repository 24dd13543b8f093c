// Excellon body words: tools, coordinates and every other length, converted
// in general.
#include "gbrmetric/excellon_converter.h"

namespace excellon {

bool ExcellonConverter::word_line(const char *p, const char *e)
{
    const char *q = p;
    if (*q == '/') // block delete: the rest is an ordinary line
        ++q;
    while (q < e) {
        if (is_blank(*q)) {
            ++q;
            continue;
        }
        if (*q == ';') // a comment after the words ("T01C0.035 ;0.89mm"): copied
            return text_only(q, e);
        const char *letter = q;
        if (!is_upper(*q))
            return text_only(q, e) &&
                   refuse("cannot read " + quoted(p, static_cast<size_t>(e - p)));
        const char *v = ++q;
        bool point = false;
        while (q < e && is_number_char(*q))
            point |= *q++ == '.';
        size_t n = static_cast<size_t>(q - v);
        switch (*letter) {
        case 'X':
        case 'Y':
        case 'I':
        case 'J':
        case 'A':
            if (!coordinate(letter, v, n, point))
                return false;
            break;
        case 'C':
        case 'Z':
            if (!plain_length(*letter, v, n))
                return false;
            break;
        case 'M': {
            if (q < e && *q == ',') { // canned text or a message: not lengths
                if (!text_only(q, e))
                    return false;
                q = e;
                break;
            }
            if (equals(v, n, "72") || equals(v, n, "072")) {
                ++unit_statements_;
                if (!unit_switch(Part::inch))
                    return false;
                const char *rest = q;
                while (rest < e && is_blank(*rest))
                    ++rest;
                if (in_header_ && letter == p && rest == e)
                    stage_.replace(letter, q, "METRIC", 6); // read by every reader in a header
                else
                    stage_.replace(v, q, "71", 2);
            } else if (equals(v, n, "71") || equals(v, n, "071")) {
                ++unit_statements_;
                if (!unit_switch(Part::mm))
                    return false;
            }
            break;
        }
        case 'G':
        case 'T':
        case 'F':
        case 'S':
        case 'B':
        case 'H':
        case 'R':
        case 'N':
            break; // codes, tool numbers, feeds, speeds, counts
        default:
            return refuse("cannot tell whether " +
                          shown_input(letter, static_cast<size_t>(q - letter)) + " in " +
                          quoted(p, static_cast<size_t>(e - p)) + " is a length");
        }
    }
    return true;
}

bool ExcellonConverter::coordinate(const char *letter, const char *v, size_t n, bool point)
{
    if (n == 0)
        return refuse(std::string(letter, 1) + " without a number");
    if (part_ == Part::mm) {
        ++mm_lengths_;
        if (!point && inch_seen_)
            return refuse("a millimetre coordinate without a decimal point after inches: "
                          "the switch of unit leaves its format unknown");
        return true;
    }
    if (m71_due_)
        put_assumed_unit();
    ++coordinates_;
    const char *end = v + n;
    if (point) {
        Decimal d;
        if (!parse_decimal(v, n, d))
            return refuse("cannot read the number " + quoted(letter, n + 1));
        std::string mm = to_text(times_25_4(d));
        stage_.replace(v, end, mm.data(), mm.size());
        return true;
    }
    if (!zeros_.check(letter, v, n))
        return false;
    int64_t units, mm;
    if (!read_implied(v, n, format_.implied(), units))
        return refuse("cannot read " + quoted(letter, n + 1) + " in the format " + format_.name());
    if (!inch_units_to_mm(units, format_.implied().decimal_digits,
                          format_.implied().decimal_digits + 1, mm))
        return refuse("the number " + quoted(letter, n + 1) + " is too large");
    format_.note_use();
    stage_.put_rest(v);
    stage_.wrote(
        write_pointed(mm, format_.implied().decimal_digits + 1, stage_.room(NUMBER_TEXT_SIZE)));
    stage_.begin(end);
    return true;
}

// A tool's diameter or depth: a plain number, point or not ("C.035", "C1").
bool ExcellonConverter::plain_length(char letter, const char *v, size_t n)
{
    if (part_ == Part::mm) {
        ++mm_lengths_;
        return true;
    }
    Decimal d;
    if (!parse_decimal(v, n, d))
        return refuse("cannot read the number " + quoted(v - 1, n + 1));
    if (m71_due_)
        put_assumed_unit();
    if (letter == 'C')
        ++tools_;
    std::string mm = to_text(times_25_4(d));
    stage_.replace(v, v + n, mm.data(), mm.size());
    return true;
}

} // namespace excellon
