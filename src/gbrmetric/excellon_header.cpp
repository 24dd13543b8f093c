// Excellon header statements: the unit and format (INCH, METRIC, M71, M72,
// a companion's format), their names, other commands.
#include "gbrmetric/excellon_converter.h"

namespace excellon {

void ExcellonConverter::update_format()
{
    bool defaulted = false;
    format_from_companion_ = false;
    int integer = options_.integer_digits, decimal = options_.decimal_digits;
    digits_from_ = DigitsFrom::given;
    if (integer < 0) {
        integer = header_integer_;
        decimal = header_decimal_;
        digits_from_ = DigitsFrom::file;
    }
    if (integer < 0) {
        integer = comment_integer_;
        decimal = comment_decimal_;
    }
    const CompanionFormat &c = options_.companion;
    if (integer < 0 && companion_applies_ && c.decimal_digits >= 0) {
        // Eagle's .dri gives the decimals alone: the integer digits stay
        // the default's, which bound a number's length and no more where
        // leading zeros are left off.
        integer = c.integer_digits >= 0 ? c.integer_digits : 2;
        decimal = c.decimal_digits;
        digits_from_ = DigitsFrom::companion;
        format_from_companion_ = true;
    }
    if (integer < 0) {
        integer = 2; // Excellon's inch default
        decimal = 4;
        defaulted = true;
        digits_from_ = DigitsFrom::assumed;
    }
    FileZeros zeros = zeros_ != FileZeros::unstated ? zeros_ : comment_zeros_;
    switch (options_.zeros) {
    case ConvertOptions::Zeros::leading_kept:
        zeros = FileZeros::leading_kept;
        break;
    case ConvertOptions::Zeros::trailing_kept:
        zeros = FileZeros::trailing_kept;
        break;
    case ConvertOptions::Zeros::from_file:
        break;
    }
    zeros_open_ = zeros == FileZeros::unstated;
    if (zeros_open_ && companion_zeros_ != FileZeros::unstated) {
        zeros = companion_zeros_;
        format_from_companion_ = true;
    } else if (zeros_open_) {
        zeros = inferred_;
        format_from_companion_ = format_from_companion_ || full_width_only_;
    }
    // Read as most readers do, gerbv among them: leading zeros left off
    // (no matter where every digit is written).
    if (zeros == FileZeros::unstated && !(zeros_open_ && full_width_only_))
        defaulted = true;
    format_.integer_digits = integer;
    format_.decimal_digits = decimal;
    format_.zeros =
        zeros == FileZeros::leading_kept ? Zeros::trailing_omitted : Zeros::leading_omitted;
    format_is_default_ = defaulted;
    check_each_ = zeros_open_ || (defaulted && !options_.companion.conflict.empty());
    fast_tables_.decimals = decimal + 1;
    for (size_t n = 0; n <= drill_fast::MAX_DIGITS; ++n) {
        int64_t units = 0;
        // No more digits than the format holds: the general way refuses
        // them. A unit of 10^8 or more leaves no value but 0 to the loop,
        // which multiplies by 32 bits: such a number takes the other ways.
        bool readable = n >= 1 && n <= 8 && static_cast<int>(n) <= integer + decimal &&
                        implied_units(1, n, false, format_, units) && units * 254 < 100000000;
        fast_tables_.mm[n] = readable ? static_cast<uint64_t>(units) * 254 : 0;
    }
}

std::string ExcellonConverter::format_source() const
{
    switch (digits_from_) {
    case DigitsFrom::given:
        return "given";
    case DigitsFrom::file:
        return "stated in the file";
    case DigitsFrom::companion:
        return "from " + options_.companion.name;
    case DigitsFrom::assumed:
        break;
    }
    return "assumed: the file states none";
}

std::string ExcellonConverter::format_name() const
{
    std::string s =
        std::to_string(format_.integer_digits) + "." + std::to_string(format_.decimal_digits);
    if (zeros_open_ && full_width_only_)
        return s + " with every digit";
    return s + (format_.zeros == Zeros::trailing_omitted ? " LZ" : " TZ");
}

bool ExcellonConverter::command_line(const char *p, const char *e)
{
    const char *k = p;
    while (k < e && is_upper(*k))
        ++k;
    size_t klen = static_cast<size_t>(k - p);
    if (equals(p, klen, "INCH") || equals(p, klen, "METRIC"))
        return unit_line(p, k, e, *p == 'I');
    if (klen < 2 || is_plain_keyword(p, klen))
        return true;
    for (const char *c = k; c < e; ++c)
        if (is_digit(*c))
            return refuse("cannot tell whether " + quoted(p, static_cast<size_t>(e - p)) +
                          " holds a length");
    return true;
}

// INCH or METRIC, then perhaps ,LZ or ,TZ and a format (INCH,LZ,00.0000);
// or M72 or M71 with the zeros (M72,LZ).
bool ExcellonConverter::unit_line(const char *start, const char *p, const char *e, bool inch)
{
    const char *end = e;
    while (end > p && is_blank(end[-1]))
        --end;
    FileZeros zeros = FileZeros::unstated;
    int integer = -1, decimal = -1;
    const char *format_at = nullptr, *format_end = nullptr;
    for (const char *f = p; f < end;) {
        if (*f != ',')
            return refuse("cannot read the unit statement " +
                          quoted(start, static_cast<size_t>(e - start)));
        const char *b = ++f;
        while (f < end && *f != ',')
            ++f;
        size_t n = static_cast<size_t>(f - b);
        if (equals(b, n, "LZ")) {
            zeros = FileZeros::leading_kept;
        } else if (equals(b, n, "TZ")) {
            zeros = FileZeros::trailing_kept;
        } else if (read_zeros_pattern(b, n, integer, decimal)) {
            format_at = b;
            format_end = f;
        } else {
            return refuse("cannot read the unit statement " +
                          quoted(start, static_cast<size_t>(e - start)));
        }
    }
    if (inch && format_at && (integer > 6 || decimal > 6))
        return refuse("the format of " + quoted(start, static_cast<size_t>(e - start)) +
                      " has more than 6 integer or decimal digits");
    ++unit_statements_;
    if (!unit_switch(inch ? Part::inch : Part::mm))
        return false;
    zeros_ = zeros;
    // A metric statement's format is for millimetre numbers, which are copied.
    header_integer_ = inch ? integer : -1;
    header_decimal_ = inch ? decimal : -1;
    update_format();
    if (release_due_) {
        release_due_ = false;
        const char *from = from_;
        std::string eol = eol_;
        // Readers take a unit from where it stands: the output states it
        // before the held tools, not after them.
        m71_due_ = inch && held_lengths_;
        if (!release_held())
            return false;
        from_ = from;
        eol_ = eol;
    }
    if (inch) {
        if (*start == 'M' && !in_header_)
            replace(start, p, "M71", 3);
        else
            replace(start, p, "METRIC", 6);
        if (format_at) {
            std::string mm = zeros_pattern(integer + 2, decimal + 1);
            replace(format_at, format_end, mm.data(), mm.size());
        }
    }
    return true;
}

bool ExcellonConverter::unit_switch(Part to)
{
    part_ = to;
    m71_due_ = false;
    if (to == Part::inch)
        inch_seen_ = true;
    return true;
}

// A file that states no unit before its first coordinate is in Excellon's
// default, inches: the output says so on a line of its own before its
// first length, METRIC in a header and M71 elsewhere.
void ExcellonConverter::put_assumed_unit()
{
    m71_due_ = false;
    if (line_in_header_)
        put("METRIC", 6);
    else
        put("M71", 3);
    put(eol_.data(), eol_.size());
}

// No unit stated before the first coordinate or length: the companion's,
// or Excellon's default, inches.
bool ExcellonConverter::assume_unit()
{
    if (!options_.companion.conflict.empty())
        return refuse("no unit stated, and " + options_.companion.conflict +
                      ": give --format and --zeros (then read in inches, Excellon's default)");
    unit_assumed_ = true;
    if (!options_.companion.name.empty() && options_.companion.unit != Unit::unknown)
        companion_used_ = unit_from_companion_ = true;
    if (options_.companion.unit == Unit::mm && !options_.companion.name.empty()) {
        part_ = Part::mm;
        return true;
    }
    part_ = Part::inch;
    m71_due_ = inch_seen_ = true;
    return true;
}

} // namespace excellon
