// Excellon body words: tools, coordinates and every other length, converted
// in general.
#include "gbrmetric/excellon_words.h"
#include "gbrmetric/excellon_text.h"

namespace excellon {

// Splits a line, left to right, into capital letters and the number characters after them, and has
// stage_ swap inch values for millimetres while other text stays. Coordinates go to coordinate(),
// C and Z values to plain_length(). Both ask header_ for the unit at that moment, so M71 and M72
// must be reported to it before the next word is read. The first false from a helper ends the
// line.
bool Words::line(const char *p, const char *e)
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
            return place_.text_only(q, e);
        const char *letter = q;
        // text_only() looks at the rest first; if it returns false, that result stands and this
        // refusal is not made.
        if (!is_upper(*q))
            return place_.text_only(q, e) &&
                   place_.refuse("cannot read " + quoted(p, static_cast<size_t>(e - p)));
        const char *v = ++q;
        bool point = false;
        // This only finds where the word ends: "1.2.3" is taken whole and left for the parsing to
        // judge. The number may also be empty.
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
                if (!place_.text_only(q, e))
                    return false;
                // The break leaves only the switch; moving q to the end is what stops the loop.
                q = e;
                break;
            }
            if (equals(v, n, "72") || equals(v, n, "072")) {
                ++counts_.unit_statements;
                header_.unit_switch(Part::inch);
                const char *rest = q;
                while (rest < e && is_blank(*rest))
                    ++rest;
                // METRIC replaces the whole word, so M72 must stand alone: "/M72" or "M72" with
                // words after it keeps its M and becomes M71.
                if (header_.in_header() && letter == p && rest == e)
                    stage_.replace(letter, q, "METRIC", 6); // read by every reader in a header
                else
                    stage_.replace(v, q, "71", 2);
            } else if (equals(v, n, "71") || equals(v, n, "071")) {
                ++counts_.unit_statements;
                header_.unit_switch(Part::mm);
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
            // An unknown letter might carry inches, so it is refused rather than copied
            // unconverted.
            return place_.refuse("cannot tell whether " +
                                 shown_input(letter, static_cast<size_t>(q - letter)) + " in " +
                                 quoted(p, static_cast<size_t>(e - p)) + " is a length");
        }
    }
    return true;
}

bool Words::coordinate(const char *letter, const char *v, size_t n, bool point)
{
    if (n == 0)
        return place_.refuse(std::string(letter, 1) + " without a number");
    if (header_.part() == Part::mm) {
        ++counts_.mm_lengths;
        if (!point && header_.inch_seen())
            return place_.refuse("a millimetre coordinate without a decimal point after inches: "
                                 "the switch of unit leaves its format unknown");
        return true;
    }
    header_.put_due_unit();
    ++counts_.coordinates;
    const char *end = v + n;
    // A written point gives the scale, so neither format_ nor zeros_ is needed: 1.5 inches is 38.1
    // mm.
    if (point) {
        Decimal d;
        if (!parse_decimal(v, n, d))
            return place_.refuse("cannot read the number " + quoted(letter, n + 1));
        std::string mm = to_text(times_25_4(d));
        stage_.replace(v, end, mm.data(), mm.size());
        return true;
    }
    // Must precede the reading below: check() may settle through format_ which zeros are left off.
    if (!zeros_.check(letter, v, n))
        return false;
    int64_t units, mm;
    if (!read_implied(v, n, format_.implied(), units))
        return place_.refuse("cannot read " + quoted(letter, n + 1) + " in the format " +
                             format_.name());
    // One more decimal keeps the result exact, as 25.4 is 254/10: with four decimals, 15000 units
    // (1.5 in) become 3810000 with five, 38.1 mm.
    if (!inch_units_to_mm(units, format_.implied().decimal_digits,
                          format_.implied().decimal_digits + 1, mm))
        return place_.refuse("the number " + quoted(letter, n + 1) + " is too large");
    format_.note_use();
    stage_.put_rest(v);
    stage_.wrote(
        write_pointed(mm, format_.implied().decimal_digits + 1, stage_.room(NUMBER_TEXT_SIZE)));
    stage_.begin(end);
    return true;
}

// A tool's diameter or depth: a plain number, point or not ("C.035", "C1").
bool Words::plain_length(char letter, const char *v, size_t n)
{
    if (header_.part() == Part::mm) {
        ++counts_.mm_lengths;
        return true;
    }
    Decimal d;
    // No implied format here: C1 is one whole inch, 25.4 mm.
    if (!parse_decimal(v, n, d))
        return place_.refuse("cannot read the number " + quoted(v - 1, n + 1));
    header_.put_due_unit();
    // Counted only once the number has parsed, and only for inches.
    if (letter == 'C')
        ++counts_.tools;
    std::string mm = to_text(times_25_4(d));
    stage_.replace(v, v + n, mm.data(), mm.size());
    return true;
}

} // namespace excellon
