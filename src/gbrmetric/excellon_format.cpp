// How coordinates without a point read, from everything that says so.
#include "gbrmetric/excellon_format.h"

namespace excellon {

Format::Format(const ConvertOptions &options) : options_(options)
{
    const CompanionFormat &c = options_.companion;
    companion_applies_ = !c.name.empty() && c.unit != Unit::mm;
    if (companion_applies_) {
        companion_zeros_ =
            c.zeros == CompanionFormat::Zeros::leading_omitted    ? FileZeros::trailing_kept
            : c.zeros == CompanionFormat::Zeros::trailing_omitted ? FileZeros::leading_kept
                                                                  : FileZeros::unstated;
        full_width_only_ = c.zeros == CompanionFormat::Zeros::none_omitted;
    }
    update();
}

void Format::stated(FileZeros zeros, int integer, int decimal)
{
    zeros_ = zeros;
    header_integer_ = integer;
    header_decimal_ = decimal;
    update();
}

static bool same(const ImpliedFormat &a, const ImpliedFormat &b)
{
    return a.integer_digits == b.integer_digits && a.decimal_digits == b.decimal_digits &&
           a.zeros == b.zeros;
}

bool Format::commented(int integer, int decimal, FileZeros zeros)
{
    ImpliedFormat was = format_;
    if (integer >= 0) {
        comment_integer_ = integer;
        comment_decimal_ = decimal;
    }
    if (zeros != FileZeros::unstated)
        comment_zeros_ = zeros;
    update();
    return read_ && same(read_as_, was) && !same(was, format_);
}

void Format::infer(FileZeros zeros)
{
    inferred_ = zeros;
    update();
}

void Format::update()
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
    full_width_tables_ = fast_tables_;
    for (size_t n = 0; n <= drill_fast::MAX_DIGITS; ++n)
        if (static_cast<int>(n) != integer + decimal)
            full_width_tables_.mm[n] = 0;
}

std::string Format::source() const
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

// "2.4 LZ": the digits and, in Excellon's words, the zeros kept.
static std::string reading_name(const ImpliedFormat &f, bool every_digit = false)
{
    std::string s = std::to_string(f.integer_digits) + "." + std::to_string(f.decimal_digits);
    if (every_digit)
        return s + " with every digit";
    return s + (f.zeros == Zeros::trailing_omitted ? " LZ" : " TZ");
}

std::string Format::read_as_name() const { return reading_name(read_as_); }

std::string Format::options_for_change() const
{
    bool digits = read_as_.integer_digits != format_.integer_digits ||
                  read_as_.decimal_digits != format_.decimal_digits;
    bool zeros = read_as_.zeros != format_.zeros;
    return digits && zeros ? "--format and --zeros" : digits ? "--format" : "--zeros";
}

std::string Format::name() const { return reading_name(format_, zeros_open_ && full_width_only_); }

} // namespace excellon
