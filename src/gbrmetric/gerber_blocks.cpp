// DataBlocks, Gerber data blocks read in general: codes, comments, units and
// modes, and each coordinate converted in the output's format.
#include "gbrmetric/gerber_blocks.h"
#include "common/ascii.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/gerber_bytes.h"
#include "gbrmetric/sniff.h"

namespace gerber {

// "0xC3": a byte that is not ASCII, named in a message of its own.
std::string hex_byte(char c)
{
    static const char digits[] = "0123456789ABCDEF";
    // Plain char may be signed, and a negative value shifted right would index before the table.
    // As unsigned, 0xC3 splits into 12 and 3, giving "C3".
    unsigned char b = static_cast<unsigned char>(c);
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// Past this an incremental position is refused: no format holds it, and
// adding a step to it still fits int64.
constexpr int64_t POSITION_LIMIT = 100000000000000000; // 10^17

// One pass with a switch on each byte. The loops carry no end check because each stops at the '*'
// at the latest; `limit` matters only to the eight-byte load. Bytes are put out only around a
// change, so `run` must always point at the first byte not yet written.
const char *DataBlocks::read(const char *p, const char *limit, const char *&run, long &line)
{
    const char *q = p;
    long lines = 0;
    for (;;) {
        char c = *q;
        switch (c) {
        case '*':
            // Lines are added only once the block is whole. A refusal counts its own from the
            // block's start, so adding them earlier would count them twice.
            line += lines;
            return q + 1;
        case 'X':
        case 'Y':
        case 'I':
        case 'J': {
            // The sign belongs to the text that gets replaced, so `v` stands before it and right
            // after the letter.
            const char *v = ++q;
            bool negative = *q == '-';
            if (*q == '+' || *q == '-')
                ++q;
            const char *digits = q;
            uint64_t value = 0;
            // The load takes eight bytes whatever they are, so near `limit` it is skipped and the
            // loop below reads the digits singly.
            size_t k = q + 8 <= limit ? leading_digits(q, value) : 0;
            if (k == 0)
                value = 0;
            q += k;
            // A count of 1 to 7 means the number's end was seen. After 8 there may be more:
            // 123456789 gives 12345678 here, then 12345678 * 10 + 9.
            if (k == 0 || k == 8)
                while (is_digit(*q))
                    value = value * 10 + static_cast<uint64_t>(*q++ - '0');
            if (*q == '.') {
                context_.refuse(p, q, "a coordinate with a decimal point; the format says none");
                return nullptr;
            }
            // The digit count goes along because the value loses leading zeros: 0012 is 12 with
            // four digits.
            if (!coordinate(c, v, q, negative, value, static_cast<size_t>(q - digits), p, run))
                return nullptr;
            continue;
        }
        case 'G':
        case 'D':
        case 'M':
        case 'N': {
            const char *v = ++q;
            int code = 0;
            while (is_digit(*q)) {
                // Growth stops at six digits, so a long code can neither overflow nor wrap round
                // to 4 or 70.
                if (code < 100000)
                    code = code * 10 + (*q - '0');
                ++q;
            }
            if (q == v) {
                context_.refuse(p, q,
                                std::string("cannot read the block: '") + c + "' without a number");
                return nullptr;
            }
            if (c != 'G')
                continue;
            if (code == 4) {
                const char *star = q;
                for (; *star != '*'; ++star)
                    if (!is_text_byte(static_cast<unsigned char>(*star))) {
                        context_.refuse(p, star, "binary data, not a Gerber file");
                        return nullptr;
                    }
                // The comment's text goes straight to the output, so everything up to and
                // including the G04 must be written first.
                out_.put(run, static_cast<size_t>(q - run));
                if (!comments_.comment(q, static_cast<size_t>(star - q), p))
                    return nullptr;
                lines += count_lines(q, star);
                // The '*' stays unwritten and is read next, which ends the block.
                run = q = star;
                continue;
            }
            if (code == 70 || code == 71) {
                if (!context_.set_unit(code == 70 ? Unit::inch : Unit::mm, v, p))
                    return nullptr;
                if (code == 70) {
                    // G70 becomes G71, spelled with as many digits.
                    out_.put(run, static_cast<size_t>(q - 1 - run));
                    out_.put('1');
                    run = q;
                    ++counts_.other;
                }
            } else if (code == 90 || code == 91) {
                // Takes effect at once, so in G91X100 the X is already a step.
                format_.incremental = code == 91;
            }
            continue;
        }
        case '\n':
            ++lines;
            ++q;
            continue;
        case ' ':
        case '\t':
        case '\r':
            ++q;
            continue;
        case '%':
            context_.refuse(p, q, "a block without its closing '*'");
            return nullptr;
        default:
            if (!is_text_byte(static_cast<unsigned char>(c)))
                context_.refuse(p, q, "binary data, not a Gerber file");
            else if (static_cast<unsigned char>(c) >= 0x80)
                context_.refuse(p, q, "cannot read the block: unexpected byte " + hex_byte(c));
            else
                context_.refuse(p, q, std::string("cannot read the block: unexpected '") + c + "'");
            return nullptr;
        }
    }
}

// The coordinate `axis` whose text is [v, end): its sign and `digits`
// digits read as `value`. Written anew when it changes.
bool DataBlocks::coordinate(char axis, const char *v, const char *end, bool negative,
                            uint64_t value, size_t digits, const char *stmt, const char *&run)
{
    if (!format_.seen)
        return context_.refuse(
            stmt, v,
            "a coordinate before any format statement (%FS): an RS-274D file, whose "
            "format and apertures are not in it");
    int k = axis == 'X' || axis == 'I' ? 0 : 1;
    int64_t units;
    if (!implied_units(value, digits, negative, format_.in[k], units))
        return context_.refuse(stmt, v,
                               std::string("cannot read the coordinate ") + axis +
                                   shown_input(v, static_cast<size_t>(end - v)));
    if (!context_.converting() && !format_.widened)
        return true; // millimetres in a format that stays: as written
    int width = format_.in[k].integer_digits + format_.in[k].decimal_digits;
    // With 2.4, the digits 1234 could mean 0.1234 or 12.34, so only all six are accepted.
    if (format_.full_width && digits != static_cast<size_t>(width))
        return context_.refuse(
            stmt, v,
            std::string("the coordinate ") + axis + shown_input(v, static_cast<size_t>(end - v)) +
                " has " + std::to_string(digits) + (digits == 1 ? " digit" : " digits") +
                ", not the " + std::to_string(width) + " of the format " +
                std::to_string(format_.in[k].integer_digits) + "." +
                std::to_string(format_.in[k].decimal_digits) +
                ": the format statement's D does not say which zeros are left off");
    int from = format_.in[k].decimal_digits, to = format_.out_fmt[k].decimal_digits;
    auto convert = [&](int64_t in, int to, int64_t &mm) {
        return context_.converting() ? inch_units_to_mm(in, from, to, mm)
                                     : rescale_units(in, from, to, mm);
    };
    int64_t w = 0;
    bool ok;
    if (axis == 'X' || axis == 'Y') {
        int64_t fine = 0, said = 0;
        ok = convert(units, 7, fine);
        if (ok && format_.incremental) {
            fine += positions_.at[k];
            ok = fine < POSITION_LIMIT && fine > -POSITION_LIMIT;
        }
        if (ok) {
            // A step goes from where the output's reader is, rounded as
            // little as the output's unit allows.
            w = round_units(format_.incremental ? fine - positions_.said[k] : fine, 7, to);
            ok = rescale_units(w, to, 7, said);
            // Absolute moves set both positions too, so that a later G91 steps from the right
            // place.
            positions_.at[k] = fine;
            positions_.said[k] = format_.incremental ? positions_.said[k] + said : said;
        }
    } else {
        ok = convert(units, to, w);
    }
    out_.put(run, static_cast<size_t>(v - run));
    // A failed conversion and a number too wide for the format both end as length 0, and so in the
    // same refusal.
    size_t len = ok ? write_implied(w, format_.out_fmt[k], out_.room(NUMBER_TEXT_SIZE)) : 0;
    if (len == 0)
        return context_.refuse(
            stmt, v,
            std::string("the coordinate ") + axis + shown_input(v, static_cast<size_t>(end - v)) +
                " does not fit the format " + std::to_string(format_.out_fmt[k].integer_digits) +
                "." + std::to_string(format_.out_fmt[k].decimal_digits) + " in millimetres");
    out_.wrote(len);
    if (context_.converting())
        ++counts_.coordinates;
    // Skips the old digits, now replaced; the bytes after them wait for the next change or for the
    // caller.
    run = end;
    return true;
}

} // namespace gerber
