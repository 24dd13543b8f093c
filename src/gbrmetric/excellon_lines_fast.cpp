// The Excellon fast path inside the converter: lines of coordinates alone
// (drill_fast and drill_number) with their counts kept here.
#include "gbrmetric/excellon_converter.h"

namespace excellon {

// Most of a drill file: X and Y in the implied format and nothing else
// (X012345Y054321), converted in one go. False, with nothing put out, for
// any other line, which then takes the general way.
bool ExcellonConverter::coordinates_only(const char *p, const char *e, size_t eol)
{
    constexpr size_t longest = 40;
    if (static_cast<size_t>(e - p) > longest || p == e || format_.check_each())
        return false;
    // Each letter and its k digits (k + 1 bytes) become at most the letter,
    // a sign, k + 3 or 8 digits and the point: "X1" is "X0.0000254" in 6.6.
    // So five times the line, its end, and the room write_pointed may use
    // past the last number.
    char *o = stage_.room(5 * longest + 2 + NUMBER_TEXT_SIZE);
    char *start = o;
    long count = 0;
    for (const char *q = p; q < e; ++count) {
        char letter = *q++;
        if (letter != 'X' && letter != 'Y')
            return false;
        *o++ = letter;
        size_t used = 0;
        size_t len = drill_number::inch_to_mm(q, p, e + eol, format_.implied(), o, used);
        if (len > 0) {
            q += used;
            if (q < e && *q != 'X' && *q != 'Y')
                return false;
            o += len;
            continue;
        }
        const char *v = q;
        if (q < e && (*q == '-' || *q == '+'))
            ++q;
        while (q < e && is_digit(*q))
            ++q;
        if (q < e && *q != 'X' && *q != 'Y')
            return false;
        if (evidence_of(v, static_cast<size_t>(q - v),
                        format_.implied().integer_digits + format_.implied().decimal_digits) ==
            Evidence::too_long)
            return false; // the general way refuses it
        len = implied_inch_to_pointed_mm(v, static_cast<size_t>(q - v), format_.implied(), o);
        if (len == 0)
            return false; // the general way says why
        o += len;
    }
    for (size_t i = 0; i < eol; ++i)
        *o++ = e[i];
    stage_.wrote(static_cast<size_t>(o - start));
    counts_.coordinates += count;
    format_.note_use();
    return true;
}

// The common lines (drill_fast) from `p`, straight into the output, their
// counts kept here; returns where the first line it did not take begins.
const char *ExcellonConverter::fast_lines(const char *p, const char *end)
{
    // At least 8 KiB, and all the buffer has: each exit costs a line or two
    // the slower ways.
    constexpr size_t ROOM = 8192, LINE_OUT = 64;
    OutBuffer &out = stage_.drained();
    char *base = out.room(ROOM), *o = base;
    drill_fast::Taken taken;
    const char *q = drill_fast::convert_lines(p, end, format_.tables(), o,
                                              base + out.room_left() - LINE_OUT, taken);
    out.wrote(static_cast<size_t>(o - base));
    place_.line += taken.lines;
    counts_.coordinates += taken.coordinates;
    // A run of tool changes alone reads no number.
    if (taken.coordinates > 0)
        format_.note_use();
    return q;
}

// The lines of X and Y alone from `p` on, as coordinates_only takes them,
// each found while it is read (no search for its end first); the bytes
// from `first` to `end` may be read. Returns where the first line it does
// not take starts, for the general way.
const char *ExcellonConverter::coordinate_lines(const char *first, const char *p, const char *end,
                                                long most)
{
    constexpr size_t longest = 40; // as coordinates_only
    long count = 0;
    while (p < end && most-- > 0) {
        // Room for a line of at most `longest` bytes and the last number
        // read past it (ten bytes), each byte growing at most fivefold,
        // and what write_mm stores past its length.
        char *o = stage_.room(512);
        char *start = o;
        const char *q = p;
        long here = 0;
        while (q < end && (*q == 'X' || *q == 'Y')) {
            *o++ = *q;
            size_t used = 0;
            size_t len = drill_number::inch_to_mm(q + 1, first, end, format_.implied(), o, used);
            q += 1 + used;
            if (len == 0 || static_cast<size_t>(q - p) > longest)
                goto done;
            o += len;
            ++here;
        }
        if (here == 0 || q == end)
            break;
        if (*q == '\n') {
            *o++ = '\n';
            q += 1;
        } else if (*q == '\r' && end - q >= 2 && q[1] == '\n') {
            memcpy(o, "\r\n", 2);
            o += 2;
            q += 2;
        } else {
            break;
        }
        stage_.wrote(static_cast<size_t>(o - start));
        count += here;
        ++place_.line;
        p = q;
    }
done:
    counts_.coordinates += count;
    if (count > 0)
        format_.note_use();
    return p;
}

} // namespace excellon
