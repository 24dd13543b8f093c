// Excellon drill files, inch parts to millimetres.
//
// A drill file is read line by line. Every length (tool diameters, X/Y, the
// second point of a G85 slot, routing's A, I and J, repeat steps, zero set,
// pattern offsets) is multiplied by 25.4 exactly and written with a decimal
// point, so no reader has to guess a format; everything else is copied.
// The unit change is linear, so an incremental step, a repeat step or a
// slot end converts on its own, exactly: no position is tracked and no
// rounding can add up.
#include "gbrmetric/excellon.h"

#include "common/ascii.h"
#include "gbrmetric/converter.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/drill_fast.h"
#include "gbrmetric/drill_number.h"
#include "gbrmetric/sniff.h"

#include <cstring>
#include <string>

// Off only where tests compare the fast conversion with the general one.
bool drill_number::disabled = false;

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_number_char(char c) { return is_digit(c) || c == '.' || c == '+' || c == '-'; }

bool equals(const char *p, size_t n, const char *s)
{
    size_t k = strlen(s);
    return n == k && memcmp(p, s, k) == 0;
}

// Header statements that carry no length, copied as they are.
const char *const plain_keywords[] = {"FMAT", "VER",   "ICI",  "DETECT", "ATC",  "TCST", "BLKD",
                                      "AFS",  "OSTOP", "OM48", "SBK",    "NCSL", "SIXM"};

bool is_plain_keyword(const char *p, size_t n)
{
    for (const char *k : plain_keywords)
        if (equals(p, n, k))
            return true;
    return false;
}

// The unit of the part of the file being read. Unstated until a unit
// statement or the first coordinate, which then reads as Excellon's
// default, inches.
enum class Part { unstated, inch, mm };

// Which zeros a coordinate without a point keeps, as the file says.
enum class FileZeros { unstated, leading_kept, trailing_kept };

// A line's text quoted for a message: drill messages use double quotes.
std::string quoted(const char *p, size_t n) { return quote_input(p, n, '"'); }

// "0000.00000": the header's way to write a format.
std::string zeros_pattern(int integer, int decimal)
{
    return std::string(static_cast<size_t>(integer), '0') + "." +
           std::string(static_cast<size_t>(decimal), '0');
}

// A format written as zeros around a point, "00.0000", into its digit counts.
bool read_zeros_pattern(const char *p, size_t n, int &integer, int &decimal)
{
    const char *point = static_cast<const char *>(memchr(p, '.', n));
    if (!point)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (p + i != point && p[i] != '0')
            return false;
    integer = static_cast<int>(point - p);
    decimal = static_cast<int>(n - 1) - integer;
    return true;
}

// "2:4" at `p` into its digit counts; `used` is how many bytes it took.
// Nothing else is a format a comment can give: 0 to 9 digits each side.
bool read_digit_pair(const char *p, size_t n, int &integer, int &decimal, size_t &used)
{
    if (n < 3 || !is_digit(p[0]) || p[1] != ':' || !is_digit(p[2]) || (n > 3 && is_digit(p[3])))
        return false;
    integer = p[0] - '0';
    decimal = p[2] - '0';
    used = 3;
    return true;
}

// What a coordinate without a point says of the zeros its writer left off,
// in a format `width` digits wide. A writer that leaves leading zeros off
// never writes one (X013), nor one that leaves trailing zeros off a
// trailing one (X0130); a number of the full width, or zero, reads alike
// either way.
enum class Evidence { none, ambiguous, leading_kept, trailing_kept, both_kept, too_long };

Evidence evidence_of(const char *v, size_t n, int width)
{
    if (n > 0 && (*v == '+' || *v == '-'))
        ++v, --n;
    if (n > static_cast<size_t>(width))
        return Evidence::too_long;
    bool zero = true;
    for (size_t i = 0; i < n; ++i)
        zero = zero && v[i] == '0';
    if (n == 0 || zero || n == static_cast<size_t>(width))
        return Evidence::none;
    bool leading = v[0] == '0', trailing = v[n - 1] == '0';
    if (leading && trailing)
        return Evidence::both_kept;
    return leading    ? Evidence::leading_kept
           : trailing ? Evidence::trailing_kept
                      : Evidence::ambiguous;
}

class ExcellonConverter : public Converter {
public:
    ExcellonConverter(OutBuffer &out, const ConvertOptions &options) : out_(out), options_(options)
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
        update_format();
    }

    bool feed(const char *p, size_t n) override;
    bool finish() override;
    const Refusal &refusal() const override { return refusal_; }
    Report report() const override;

private:
    bool line(const char *p, size_t n);
    bool comment_line(const char *p, size_t n, size_t eol);
    bool unit_line(const char *start, const char *p, const char *e, bool inch);
    bool command_line(const char *p, const char *e);
    bool word_line(const char *p, const char *e);
    bool coordinates_only(const char *p, const char *e, size_t eol);
    const char *coordinate_lines(const char *first, const char *p, const char *end, long most);
    const char *fast_lines(const char *p, const char *end);
    bool text_only(const char *p, const char *e);
    bool coordinate(const char *letter, const char *v, size_t n, bool point);
    bool check_zeros(const char *letter, const char *v, size_t n);
    bool zeros_undecided() const;
    Evidence line_evidence(const char *p, const char *e, bool &stop) const;
    bool look_ahead(const char *p, size_t n, const char *e, bool &took);
    void infer(FileZeros z, const char *letter, size_t n);
    std::string format_source() const;
    void note_format_use()
    {
        default_used_ = default_used_ || format_is_default_;
        companion_used_ = companion_used_ || format_from_companion_;
    }
    bool assume_unit();
    bool plain_length(char letter, const char *v, size_t n);
    bool unit_switch(Part to);
    void put_assumed_unit();
    bool refuse(const std::string &what);

    // Output is gathered in `stage_` and put out in large pieces: most
    // lines are a few short pieces, and one call per piece would cost more
    // than the conversion.
    void put(const char *p, size_t n)
    {
        if (n > sizeof stage_ - staged_) {
            drain_stage();
            if (n > sizeof stage_) {
                out_.put(p, n);
                return;
            }
        }
        char *d = stage_ + staged_;
        staged_ += n;
        if (n > 8) {
            memcpy(d, p, n);
            return;
        }
        while (n-- > 0)
            *d++ = *p++;
    }
    void put(const std::string &s) { put(s.data(), s.size()); }
    // Room for `n` bytes written in place; staged_ grows by what was used.
    char *room(size_t n)
    {
        if (n > sizeof stage_ - staged_)
            drain_stage();
        return stage_ + staged_;
    }
    void drain_stage()
    {
        out_.put(stage_, staged_);
        staged_ = 0;
    }
    // The line's bytes from the last one put up to `p`, then `s`.
    void replace(const char *p, const char *resume, const char *s, size_t n)
    {
        put(from_, static_cast<size_t>(p - from_));
        put(s, n);
        from_ = resume;
    }
    bool hold(const char *p, size_t n);
    bool release_held();
    std::string comment_for_mm(const char *p, size_t n) const;
    void update_format();
    std::string format_name() const;

    OutBuffer &out_;
    char stage_[4096];
    size_t staged_ = 0;
    const ConvertOptions options_;
    // An unfinished line between pieces, at most EXCELLON_MAX_LINE bytes.
    std::string partial_;
    long line_no_ = 0;
    bool refused_ = false;
    Refusal refusal_;

    // Where the current line's bytes have been put up to.
    const char *from_ = nullptr;
    // The current line's end ("\n", "\r\n" or none) and the last one seen.
    std::string eol_ = "\n";

    Part part_ = Part::unstated;
    // Some part was in inches: a later millimetre coordinate without a
    // point would be read by another format than the one it was written in.
    bool inch_seen_ = false;
    // No unit was stated before the first coordinate; inch was taken, and
    // M71 goes out before the first length.
    bool unit_assumed_ = false;
    bool m71_due_ = false;
    FileZeros zeros_ = FileZeros::unstated;
    int header_integer_ = -1, header_decimal_ = -1;
    int comment_integer_ = -1, comment_decimal_ = -1;
    FileZeros comment_zeros_ = FileZeros::unstated;
    // How coordinates without a point read, and whether any of that was a
    // default rather than what the file or the command line said.
    ImpliedFormat format_;
    drill_fast::Tables fast_tables_; // format_ for the common lines' loop
    bool format_is_default_ = true;
    bool default_used_ = false;
    // The digits' source, for messages.
    enum class DigitsFrom { given, file, companion, assumed } digits_from_ = DigitsFrom::assumed;

    // Neither the file nor the command line says which zeros are left
    // off: every coordinate is checked against the reading taken, and the
    // fast paths, which do not check, are off.
    bool zeros_open_ = true;
    // The same, or companions that disagree where a default would be taken.
    bool check_each_ = true;
    // What the companion file says of them, where it applies (not to a
    // companion for millimetres): a reading checked like any other.
    bool companion_applies_ = false;
    FileZeros companion_zeros_ = FileZeros::unstated;
    bool full_width_only_ = false; // it says no zeros are left off
    bool format_from_companion_ = false;
    bool companion_used_ = false;
    bool unit_from_companion_ = false;
    // The reading the numbers showed, and the first number that showed it.
    FileZeros inferred_ = FileZeros::unstated;
    std::string inferred_by_;
    long inferred_line_ = 0;
    // A coordinate that reads differently either way was read with leading
    // zeros left off (the default) before anything settled it.
    bool default_taken_ = false;
    std::string ambiguous_by_;
    long ambiguous_line_ = 0;
    // Lines held from the first such coordinate until one settles the
    // reading, in held_ (at most EXCELLON_MAX_LINE bytes).
    bool zeros_holding_ = false;

    // The lines before the unit is known (a header may state it after its
    // tools, or in the body after the header), run once it is: one after
    // another in one string, from line held_from_ on, so that a line costs
    // its bytes and no more.
    std::string held_;
    long held_from_ = 0;
    bool held_lengths_ = false;
    bool replaying_ = false;
    bool release_due_ = false;
    // Between M48 and % or M95, where METRIC is the statement every reader
    // takes (gerbv ignores an M71 after a ;FILE_FORMAT comment there).
    bool in_header_ = false;
    // The header was open when the current line began: a unit put before
    // the line lands inside it (not so for a tool on the M48 line itself).
    bool line_in_header_ = false;

    long coordinates_ = 0, tools_ = 0, unit_statements_ = 0, comments_ = 0, mm_lengths_ = 0;
};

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

bool ExcellonConverter::refuse(const std::string &what)
{
    refused_ = true;
    refusal_ = {line_no_, what};
    return false;
}

bool ExcellonConverter::feed(const char *p, size_t n)
{
    if (refused_)
        return false;
    const char *first = p, *end = p + n;
    while (p < end) {
        if (partial_.empty() && part_ == Part::inch && !m71_due_ && !check_each_ &&
            !drill_number::disabled) {
            p = coordinate_lines(first, fast_lines(p, end), end, 1);
            if (p == end)
                return true;
        }
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *stop = nl ? nl + 1 : end;
        size_t len = static_cast<size_t>(stop - p);
        if (nl && partial_.empty() && part_ == Part::inch && !m71_due_ && !check_each_ &&
            !drill_number::disabled) {
            // Most lines of a body: what line() would do with them, less
            // the looking around.
            size_t eol = len > 1 && nl[-1] == '\r' ? 2 : 1;
            if (coordinates_only(p, stop - eol, eol)) {
                ++line_no_; // eol_ is set by line() for the lines that use it
                p = stop;
                continue;
            }
        }
        if (partial_.size() + len > EXCELLON_MAX_LINE) {
            ++line_no_;
            return refuse("a line longer than 1 MiB");
        }
        if (!nl) {
            partial_.append(p, len);
            return true;
        }
        if (partial_.empty()) {
            if (!line(p, len))
                return false;
        } else {
            partial_.append(p, len);
            if (!line(partial_.data(), partial_.size()))
                return false;
            partial_.clear();
        }
        p = stop;
    }
    return true;
}

bool ExcellonConverter::finish()
{
    if (refused_)
        return false;
    if (!partial_.empty() && !line(partial_.data(), partial_.size()))
        return false;
    partial_.clear();
    if (part_ == Part::unstated && held_lengths_ && !assume_unit())
        return false;
    if (zeros_holding_) {
        // Nothing settled the reading: the default, which no number
        // contradicted, is taken.
        zeros_holding_ = false;
        default_taken_ = true;
    }
    if (!release_held())
        return false;
    drain_stage();
    return true;
}

// M71 or M72: with ",TZ" or ",LZ" after it (Upverter's "M71,TZ"), a unit
// statement like METRIC,TZ.
bool is_unit_code(const char *v, size_t n)
{
    return equals(v, n, "71") || equals(v, n, "72") || equals(v, n, "071") || equals(v, n, "072");
}

// The words of a line as word_line reads them ("X12", "G85"), up to a
// comment or what it refuses: f(letter, number, its length, whether it has
// a point, what follows) for each while it returns true.
template <class F>
void each_word(const char *p, const char *e, F f)
{
    if (p < e && *p == '/')
        ++p;
    for (const char *q = p; q < e;) {
        if (is_blank(*q)) {
            ++q;
            continue;
        }
        if (!is_upper(*q))
            return;
        char letter = *q++;
        const char *v = q;
        bool point = false;
        while (q < e && is_number_char(*q))
            point |= *q++ == '.';
        if (!f(letter, v, static_cast<size_t>(q - v), point, q))
            return;
    }
}

// What a line held while the unit is unknown tells of it.
enum class Tells { nothing, unit_statement, inch, mm, coordinate, length };

Tells what_line_tells(const char *p, const char *e)
{
    while (p < e && is_blank(*p))
        ++p;
    if (p == e || *p == ';' || *p == '%')
        return Tells::nothing;
    if (e - p >= 2 && is_upper(p[0]) && (is_upper(p[1]) || p[1] == ',')) {
        const char *k = p;
        while (k < e && is_upper(*k))
            ++k;
        size_t n = static_cast<size_t>(k - p);
        return equals(p, n, "INCH") || equals(p, n, "METRIC") ? Tells::unit_statement
                                                              : Tells::nothing;
    }
    Tells found = Tells::nothing;
    const char *first = p + (*p == '/');
    each_word(p, e, [&](char letter, const char *v, size_t n, bool, const char *after) {
        if (letter == 'M' && after < e && *after == ',') {
            // the rest is text, but a length may precede it
            if (is_unit_code(v, n) && v == first + 1)
                found = Tells::unit_statement;
            return false;
        }
        if (letter == 'M' && (equals(v, n, "72") || equals(v, n, "072")))
            found = Tells::inch;
        else if (letter == 'M' && (equals(v, n, "71") || equals(v, n, "071")))
            found = Tells::mm;
        else if (letter == 'X' || letter == 'Y' || letter == 'I' || letter == 'J' || letter == 'A')
            found = Tells::coordinate;
        else if (letter == 'C' || letter == 'Z')
            found = Tells::length;
        return found == Tells::nothing || found == Tells::length;
    });
    return found;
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

bool ExcellonConverter::zeros_undecided() const
{
    return zeros_open_ && companion_zeros_ == FileZeros::unstated && !full_width_only_ &&
           inferred_ == FileZeros::unstated && !default_taken_;
}

// What a line's coordinates without a point say of the zeros left off,
// read as word_line reads them: the first that settles it, else whether
// one reads differently either way. `stop` is set for a line after which
// the format may differ (a unit or format statement).
Evidence ExcellonConverter::line_evidence(const char *p, const char *e, bool &stop) const
{
    stop = false;
    Tells t = what_line_tells(p, e);
    if (t == Tells::unit_statement || t == Tells::inch || t == Tells::mm) {
        stop = true;
        return Evidence::none;
    }
    while (p < e && is_blank(*p))
        ++p;
    if (p < e && *p == ';') {
        for (const char *k : {"FORMAT=", "FORMAT={"}) {
            size_t len = strlen(k);
            for (const char *q = p; static_cast<size_t>(e - q) >= len; ++q)
                if (memcmp(q, k, len) == 0)
                    stop = true;
        }
        return Evidence::none;
    }
    if (t != Tells::coordinate)
        return Evidence::none;
    int width = format_.integer_digits + format_.decimal_digits;
    Evidence found = Evidence::none;
    each_word(p, e, [&](char letter, const char *v, size_t n, bool point, const char *after) {
        if (letter == 'M' && after < e && *after == ',')
            return false;
        if (point ||
            !(letter == 'X' || letter == 'Y' || letter == 'I' || letter == 'J' || letter == 'A'))
            return true;
        Evidence ev = evidence_of(v, n, width);
        if (ev != Evidence::none)
            found = ev;
        // Evidence settles it (or is refused where it is read): no need to look further.
        return ev == Evidence::ambiguous || ev == Evidence::none;
    });
    return found;
}

// While the zeros are undecided, a coordinate that reads differently
// either way is not put out on a guess: the lines from it on are held
// until one settles the reading, then run. Where nothing does (the end, a
// unit or format statement, the bound), the default is taken, and a later
// number that contradicts it is refused. `took` is set when the line was
// held or run here.
bool ExcellonConverter::look_ahead(const char *p, size_t n, const char *e, bool &took)
{
    if (!zeros_holding_ && !zeros_undecided())
        return true;
    bool stop = false;
    Evidence ev = line_evidence(p, e, stop);
    if (!zeros_holding_) {
        if (ev == Evidence::leading_kept || ev == Evidence::trailing_kept) {
            infer(ev == Evidence::leading_kept ? FileZeros::leading_kept : FileZeros::trailing_kept,
                  nullptr, 0);
            return true;
        }
        if (ev != Evidence::ambiguous)
            return true;
        zeros_holding_ = true;
    }
    took = true;
    if (held_.empty())
        held_from_ = line_no_;
    held_.append(p, n);
    if (ev == Evidence::leading_kept || ev == Evidence::trailing_kept)
        infer(ev == Evidence::leading_kept ? FileZeros::leading_kept : FileZeros::trailing_kept,
              nullptr, 0);
    else if (stop || held_.size() > EXCELLON_MAX_LINE)
        default_taken_ = true;
    else if (ev != Evidence::both_kept && ev != Evidence::too_long)
        return true; // still undecided
    zeros_holding_ = false;
    std::string eol = eol_;
    if (!release_held())
        return false;
    eol_ = eol;
    return true;
}

// The numbers settle which zeros are left off: read so from now on.
void ExcellonConverter::infer(FileZeros z, const char *letter, size_t n)
{
    inferred_ = z;
    if (letter) {
        inferred_by_ = std::string(letter, n + 1);
        inferred_line_ = line_no_;
    }
    update_format();
}

// A coordinate without a point against the format it is read in: no more
// digits than it holds, and, where the file does not say which zeros are
// left off, none kept that the reading taken leaves off.
bool ExcellonConverter::check_zeros(const char *letter, const char *v, size_t n)
{
    int width = format_.integer_digits + format_.decimal_digits;
    Evidence ev = evidence_of(v, n, width);
    std::string number = quoted(letter, n + 1);
    const std::string options =
        digits_from_ == DigitsFrom::given ? "--zeros" : "--format and --zeros";
    if (format_is_default_ && !options_.companion.conflict.empty())
        return refuse("cannot read " + number + ": the file states no format, and " +
                      options_.companion.conflict + ": give " + options);
    if (ev == Evidence::too_long)
        return refuse(
            "cannot read " + number + " in the format " + format_name() + ": " +
            std::to_string(n - (*v == '-' || *v == '+')) + " digits, more than its " +
            std::to_string(width) + " (format " + format_source() + "); give " +
            (digits_from_ == DigitsFrom::given ? "another --format" : "--format and --zeros"));
    if (!zeros_open_ || ev == Evidence::none)
        return true;
    const std::string &companion = options_.companion.name;
    if (full_width_only_)
        return refuse(number + " is shorter than the " + std::to_string(width) + " digits " +
                      companion + " says every coordinate has: give " + options);
    if (ev == Evidence::both_kept)
        return refuse(number + " keeps a leading and a trailing zero, which no reading in " +
                      std::to_string(format_.integer_digits) + "." +
                      std::to_string(format_.decimal_digits) + " writes: give " + options);
    if (ev == Evidence::ambiguous) {
        if (inferred_ == FileZeros::unstated && companion_zeros_ == FileZeros::unstated)
            default_taken_ = true;
        if (ambiguous_by_.empty()) {
            ambiguous_by_ = std::string(letter, n + 1);
            ambiguous_line_ = line_no_;
        }
        return true;
    }
    FileZeros shows =
        ev == Evidence::leading_kept ? FileZeros::leading_kept : FileZeros::trailing_kept;
    const char *kept = shows == FileZeros::leading_kept ? "a leading" : "a trailing";
    if (companion_zeros_ != FileZeros::unstated) {
        if (companion_zeros_ != shows)
            return refuse(number + " keeps " + kept + " zero, which " + companion +
                          " says are left off: give " + options);
        return true;
    }
    if (inferred_ == FileZeros::unstated) {
        if (shows == FileZeros::leading_kept && default_taken_)
            return refuse(number + " keeps a leading zero (so trailing zeros are left off), but " +
                          quoted(ambiguous_by_.data(), ambiguous_by_.size()) + " on line " +
                          std::to_string(ambiguous_line_) +
                          " was read with leading zeros left off, the default: give " + options);
        infer(shows, letter, n);
        return true;
    }
    if (inferred_by_.empty()) { // settled by look_ahead on this line: this is the number
        inferred_by_ = std::string(letter, n + 1);
        inferred_line_ = line_no_;
    }
    if (inferred_ != shows)
        return refuse(number + " keeps " + kept + " zero, but " +
                      quoted(inferred_by_.data(), inferred_by_.size()) + " on line " +
                      std::to_string(inferred_line_) + " keeps " +
                      (shows == FileZeros::leading_kept ? "a trailing" : "a leading") +
                      " one: give " + options);
    return true;
}

bool ExcellonConverter::hold(const char *p, size_t n)
{
    if (held_.size() + n > EXCELLON_MAX_LINE)
        return refuse("no unit statement and no coordinate in the first 1 MiB");
    if (held_.empty())
        held_from_ = line_no_;
    held_.append(p, n);
    return true;
}

// Runs the held lines now that the unit is known. They are the lines from
// held_from_ up to the one that told the unit: each line before it is held.
bool ExcellonConverter::release_held()
{
    long line_no = line_no_;
    std::string held;
    held.swap(held_);
    replaying_ = true;
    line_no_ = held_from_ - 1;
    for (size_t at = 0; at < held.size();) {
        size_t nl = held.find('\n', at);
        size_t to = nl == std::string::npos ? held.size() : nl + 1;
        if (!line(held.data() + at, to - at))
            return false;
        at = to;
    }
    replaying_ = false;
    line_no_ = line_no;
    return true;
}

bool ExcellonConverter::line(const char *p, size_t n)
{
    ++line_no_;
    size_t eol = 0;
    if (n > 0 && p[n - 1] == '\n')
        eol = n > 1 && p[n - 2] == '\r' ? 2 : 1;
    if (eol > 0 && eol != eol_.size())
        eol_.assign(p + n - eol, eol);
    const char *e = p + n - eol;
    if (part_ == Part::unstated && !replaying_) {
        Tells t = what_line_tells(p, e);
        if (t == Tells::nothing || t == Tells::length) {
            held_lengths_ = held_lengths_ || t == Tells::length;
            return hold(p, n);
        }
        if (t == Tells::unit_statement) {
            // Its zeros and format count for the held lines too: unit_line
            // runs them once it has read the statement.
            release_due_ = true;
        } else {
            if (t == Tells::coordinate) {
                if (!assume_unit())
                    return false;
            } else {
                part_ = t == Tells::inch ? Part::inch : Part::mm;
                // Readers take a unit from where it stands: the output
                // states it before the held tools, not after them.
                m71_due_ = part_ == Part::inch && held_lengths_;
            }
            if (!release_held())
                return false;
            if (eol > 0) // the held lines had their own
                eol_.assign(p + n - eol, eol);
        }
    }
    if (part_ == Part::inch && zeros_open_ && !replaying_) {
        bool took = false;
        if (!look_ahead(p, n, e, took))
            return false;
        if (took)
            return true;
    }
    from_ = p;

    const char *q = p;
    while (q < e && is_blank(*q))
        ++q;
    bool command = e - q >= 2 && is_upper(q[0]) && (is_upper(q[1]) || q[1] == ',');
    line_in_header_ = in_header_;
    if (e - q >= 3 && memcmp(q, "M48", 3) == 0)
        in_header_ = true;
    else if (q < e && (*q == '%' || (e - q >= 3 && memcmp(q, "M95", 3) == 0)))
        in_header_ = false;
    if (e - q >= 4 && q[0] == 'M') {
        const char *k = q + 1;
        while (k < e && is_digit(*k))
            ++k;
        if (k < e && *k == ',' && is_unit_code(q + 1, static_cast<size_t>(k - q - 1))) {
            if (!text_only(p, e) || !unit_line(q, k, e, k[-1] == '2'))
                return false;
            put(from_, static_cast<size_t>(p + n - from_));
            return true;
        }
    }
    if (part_ == Part::inch && !m71_due_ && !check_each_ && coordinates_only(p, e, eol))
        return true;
    if (q < e && !command && (is_upper(*q) || *q == '/')) {
        // The lines that make up a drill file's body; they look at each byte.
        if (!word_line(q, e))
            return false;
        put(from_, static_cast<size_t>(p + n - from_));
        return true;
    }
    if (!text_only(p, e))
        return false;
    bool ok = true;
    if (q == e || *q == '%') {
        // blank, or the end of the header / a rewind stop
    } else if (*q == ';') {
        return comment_line(p, n, eol);
    } else if (command) {
        ok = command_line(q, e);
    } else {
        ok = refuse("cannot read " + quoted(q, static_cast<size_t>(e - q)));
    }
    if (!ok)
        return false;
    put(from_, static_cast<size_t>(p + n - from_));
    return true;
}

bool ExcellonConverter::text_only(const char *p, const char *e)
{
    for (; p < e; ++p)
        if (!is_text_byte(static_cast<unsigned char>(*p)))
            return refuse("binary data, not an Excellon file");
    return true;
}

bool ExcellonConverter::comment_line(const char *p, size_t n, size_t eol)
{
    const char *body = p;
    size_t len = n - eol;
    bool format = false;
    auto find = [&](const char *what) -> const char * {
        size_t k = strlen(what);
        for (size_t i = 0; i + k <= len; ++i)
            if (memcmp(body + i, what, k) == 0)
                return body + i + k;
        return nullptr;
    };
    const char *end = body + len;
    int integer, decimal;
    size_t used;
    // A comment's format counts only within what the implied reading takes.
    auto readable = [&](const char *f) {
        return read_digit_pair(f, static_cast<size_t>(end - f), integer, decimal, used) &&
               integer <= 6 && decimal <= 6;
    };
    if (const char *f = find("FILE_FORMAT=")) {
        format = true;
        if (readable(f)) {
            comment_integer_ = integer;
            comment_decimal_ = decimal;
        }
    } else if (const char *f = find("FORMAT={")) {
        // KiCad's "FORMAT={2:4/ absolute / inch / suppress leading zeros}"
        format = true;
        if (readable(f)) {
            comment_integer_ = integer;
            comment_decimal_ = decimal;
        }
        if (find("suppress leading zeros"))
            comment_zeros_ = FileZeros::trailing_kept;
        else if (find("suppress trailing zeros"))
            comment_zeros_ = FileZeros::leading_kept;
    }
    if (!format) {
        put(p, n);
        return true;
    }
    ++comments_;
    update_format();
    if (part_ == Part::inch)
        put(comment_for_mm(p, n));
    else
        put(p, n);
    return true;
}

// The comment made true of the output: its coordinates carry a decimal
// point, with up to two more integer digits and one more decimal than the
// format they were read in.
std::string ExcellonConverter::comment_for_mm(const char *p, size_t n) const
{
    std::string s(p, n);
    auto widen = [&](size_t at) {
        int integer, decimal;
        size_t used;
        if (at <= s.size() && read_digit_pair(s.data() + at, s.size() - at, integer, decimal, used))
            s.replace(at, used,
                      std::to_string(format_.integer_digits + 2) + ":" +
                          std::to_string(format_.decimal_digits + 1));
    };
    auto replace_word = [&](size_t from, size_t to, const char *word, const char *by) {
        size_t at = s.find(word, from);
        if (at != std::string::npos && at < to)
            s.replace(at, strlen(word), by);
    };
    size_t at = s.find("FILE_FORMAT=");
    if (at != std::string::npos) {
        widen(at + strlen("FILE_FORMAT="));
        return s;
    }
    at = s.find("FORMAT={");
    if (at == std::string::npos)
        return s;
    at += strlen("FORMAT={");
    widen(at);
    size_t close = s.find('}', at);
    replace_word(at, close, "inch", "metric");
    close = s.find('}', at);
    replace_word(at, close, "suppress leading zeros", "decimal");
    close = s.find('}', at);
    replace_word(at, close, "suppress trailing zeros", "decimal");
    close = s.find('}', at);
    replace_word(at, close, "keep zeros", "decimal");
    return s;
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
                    replace(letter, q, "METRIC", 6); // read by every reader in a header
                else
                    replace(v, q, "71", 2);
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

// Most of a drill file: X and Y in the implied format and nothing else
// (X012345Y054321), converted in one go. False, with nothing put out, for
// any other line, which then takes the general way.
bool ExcellonConverter::coordinates_only(const char *p, const char *e, size_t eol)
{
    constexpr size_t longest = 40;
    if (static_cast<size_t>(e - p) > longest || p == e)
        return false;
    // Each letter and its k digits (k + 1 bytes) become at most the letter,
    // a sign, k + 3 or 8 digits and the point: "X1" is "X0.0000254" in 6.6.
    // So five times the line, its end, and the room write_pointed may use
    // past the last number.
    char *o = room(5 * longest + 2 + NUMBER_TEXT_SIZE);
    char *start = o;
    long count = 0;
    for (const char *q = p; q < e; ++count) {
        char letter = *q++;
        if (letter != 'X' && letter != 'Y')
            return false;
        *o++ = letter;
        size_t used = 0;
        size_t len = drill_number::inch_to_mm(q, p, e + eol, format_, o, used);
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
                        format_.integer_digits + format_.decimal_digits) == Evidence::too_long)
            return false; // the general way refuses it
        len = implied_inch_to_pointed_mm(v, static_cast<size_t>(q - v), format_, o);
        if (len == 0)
            return false; // the general way says why
        o += len;
    }
    for (size_t i = 0; i < eol; ++i)
        *o++ = e[i];
    staged_ += static_cast<size_t>(o - start);
    coordinates_ += count;
    note_format_use();
    return true;
}

// The common lines (drill_fast) from `p`, straight into the output, their
// counts kept here; returns where the first line it did not take begins.
const char *ExcellonConverter::fast_lines(const char *p, const char *end)
{
    constexpr size_t ROOM = 8192, LINE_OUT = 64;
    drain_stage();
    char *base = out_.room(ROOM), *o = base;
    drill_fast::Taken taken;
    const char *q =
        drill_fast::convert_lines(p, end, fast_tables_, o, base + ROOM - LINE_OUT, taken);
    out_.wrote(static_cast<size_t>(o - base));
    line_no_ += taken.lines;
    coordinates_ += taken.coordinates;
    if (taken.lines > 0)
        note_format_use();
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
        char *o = room(512);
        char *start = o;
        const char *q = p;
        long here = 0;
        while (q < end && (*q == 'X' || *q == 'Y')) {
            *o++ = *q;
            size_t used = 0;
            size_t len = drill_number::inch_to_mm(q + 1, first, end, format_, o, used);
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
        staged_ += static_cast<size_t>(o - start);
        count += here;
        ++line_no_;
        p = q;
    }
done:
    coordinates_ += count;
    if (count > 0)
        note_format_use();
    return p;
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
        replace(v, end, mm.data(), mm.size());
        return true;
    }
    if (!check_zeros(letter, v, n))
        return false;
    int64_t units, mm;
    if (!read_implied(v, n, format_, units))
        return refuse("cannot read " + quoted(letter, n + 1) + " in the format " + format_name());
    if (!inch_units_to_mm(units, format_.decimal_digits, format_.decimal_digits + 1, mm))
        return refuse("the number " + quoted(letter, n + 1) + " is too large");
    note_format_use();
    put(from_, static_cast<size_t>(v - from_));
    staged_ += write_pointed(mm, format_.decimal_digits + 1, room(NUMBER_TEXT_SIZE));
    from_ = end;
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
    replace(v, v + n, mm.data(), mm.size());
    return true;
}

Report ExcellonConverter::report() const
{
    Report r;
    // An inch part taken by default holds no length until one is put out.
    bool inch = inch_seen_ && !(unit_assumed_ && m71_due_);
    if (inch)
        r.unit = mm_lengths_ > 0 ? Unit::mixed : Unit::inch;
    else if (part_ == Part::mm)
        r.unit = Unit::mm;
    r.format_assumed = default_used_;
    if (companion_used_)
        r.format_from = options_.companion.name;
    r.unit_assumed = unit_assumed_ && !unit_from_companion_;
    r.details = "coordinates " + std::to_string(coordinates_) + ", tool sizes " +
                std::to_string(tools_) + ", unit statements " + std::to_string(unit_statements_) +
                ", format comments " + std::to_string(comments_);
    if (inch)
        r.details += "; inch " + format_name() + " -> mm with decimal points";
    if (inch && !inferred_by_.empty())
        r.details +=
            "; zeros from the numbers: " + quoted(inferred_by_.data(), inferred_by_.size()) +
            " on line " + std::to_string(inferred_line_) +
            (inferred_ == FileZeros::leading_kept ? " keeps a leading zero"
                                                  : " keeps a trailing zero");
    if (companion_used_)
        r.details += "; read as " + options_.companion.name + " says";
    if (unit_assumed_)
        r.details += companion_used_ && options_.companion.unit != Unit::unknown
                         ? "; no unit stated, " +
                               std::string(options_.companion.unit == Unit::mm ? "mm" : "inch") +
                               " from " + options_.companion.name
                         : "; no unit stated, inch taken";
    return r;
}

} // namespace

std::unique_ptr<Converter> make_excellon_converter(OutBuffer &out, const ConvertOptions &options)
{
    return std::make_unique<ExcellonConverter>(out, options);
}
