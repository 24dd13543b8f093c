#include "gbrmetric/gerber.h"

#include "common/ascii.h"
#include "gbrmetric/converter.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/gerber_fast.h"
#include "gbrmetric/macro.h"
#include "gbrmetric/sniff.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// How many of the 8 bytes at `p` are digits before the first that is not.
inline __attribute__((always_inline)) size_t digit_count(const char *p)
{
    uint64_t x;
    memcpy(&x, p, 8);
    // High bit of each byte that is not a digit; past the first such byte
    // the carries and borrows do not matter.
    const uint64_t ones = 0x0101010101010101;
    uint64_t other = ((x + 0x46 * ones) | (x - 0x30 * ones) | x) & (0x80 * ones);
    return other ? static_cast<size_t>(__builtin_ctzll(other)) / 8 : 8;
}

// The same count, and the value of those digits: eight bytes at once, as
// most coordinates have at most eight digits. (With no digit, `value` is
// of no meaning.)
inline __attribute__((always_inline)) size_t leading_digits(const char *p, uint64_t &value)
{
    size_t n = digit_count(p);
    uint64_t x;
    memcpy(&x, p, 8);
    // The digits at the top, zeros (leading zeros) below, then pairs,
    // fours and eights combined.
    const uint64_t ones = 0x0101010101010101;
    uint64_t t = (x - 0x30 * ones) << ((64 - 8 * n) & 63);
    t = (t * 10 + (t >> 8)) & 0x00FF00FF00FF00FF;
    t = (t * 100 + (t >> 16)) & 0x0000FFFF0000FFFF;
    t = (t * 10000 + (t >> 32)) & 0xFFFFFFFF;
    value = t;
    return n;
}

// The value of the `len` bytes at `p`, all digits but a '-' first when
// `negative`: true when they are so and len is 1 to 8.
inline __attribute__((always_inline)) bool digits_value(const char *p, size_t len, bool negative,
                                                        uint64_t &value)
{
    uint64_t x;
    memcpy(&x, p, 8);
    const uint64_t ones = 0x0101010101010101;
    uint64_t other = ((x + 0x46 * ones) | (x - 0x30 * ones) | x) & (0x80 * ones);
    int shift = static_cast<int>((64 - 8 * len) & 63);
    // The digits' low halves kept at the top, the rest zeros (leading
    // zeros), the sign a zero too. (A borrow past the sign can mark a
    // digit after it, never the other way: such a number is left to
    // data_block.)
    uint64_t t = ((x & 0x0F * ones) & ~((other >> 7) * 0xFF)) << shift;
    t = (t * 10 + (t >> 8)) & 0x00FF00FF00FF00FF;
    t = (t * 100 + (t >> 16)) & 0x0000FFFF0000FFFF;
    t = (t * 10000 + (t >> 32)) & 0xFFFFFFFF;
    value = t;
    return len - 1 < 8 && (other << shift) == (negative ? uint64_t(0x80) << shift : 0);
}

// Writes `v` < 10^16 without leading zeros ("0" for zero) at `o`, which has
// room for 8 bytes past the number; returns the end.
inline __attribute__((always_inline)) char *put_number(char *o, uint64_t v)
{
    const uint64_t zeros = 0x3030303030303030;
    uint32_t hi = 0, lo = static_cast<uint32_t>(v);
    if (v >= 100000000) {
        hi = static_cast<uint32_t>(v / 100000000);
        lo = static_cast<uint32_t>(v % 100000000);
    }
    uint64_t d = eight_digits(hi ? hi : lo);
    // Bytes of leading zeros, as a shift; one digit is always kept.
    int shift = __builtin_ctzll(d | uint64_t(1) << 56) & 56;
    uint64_t text = (d + zeros) >> shift;
    memcpy(o, &text, 8);
    o += 8 - shift / 8;
    if (hi) {
        text = eight_digits(lo) + zeros;
        memcpy(o, &text, 8);
        o += 8;
    }
    return o;
}

// Bit i set for each of the 64 bytes at `p` that is none of a digit, '-',
// '\r' and '\n': where the letters of data blocks and their '*' are.
inline __attribute__((always_inline)) uint64_t marks(const char *p)
{
#if defined(__SSE2__)
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        // Signed: bytes from 0x80 are below '0', so marked.
        __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
        __m128i other = _mm_or_si128(_mm_or_si128(digit, _mm_cmpeq_epi8(v, _mm_set1_epi8('-'))),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
        m |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(other))) << (16 * i);
    }
    return m;
#else
    uint64_t m = 0;
    for (int i = 0; i < 64; ++i) {
        char c = p[i];
        m |= static_cast<uint64_t>(!is_digit(c) && c != '-' && c != '\r' && c != '\n') << i;
    }
    return m;
#endif
}

// The lowest marked position of `m`; 63 when none is, which no block
// reaches.
inline __attribute__((always_inline)) size_t next_mark(uint64_t m)
{
    return static_cast<size_t>(__builtin_ctzll(m | uint64_t(1) << 63));
}

// "0xC3": a byte that is not ASCII, named in a message of its own.
std::string hex_byte(char c)
{
    static const char digits[] = "0123456789ABCDEF";
    unsigned char b = static_cast<unsigned char>(c);
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// Past this an incremental position is refused: no format holds it, and
// adding a step to it still fits int64.
constexpr int64_t POSITION_LIMIT = 100000000000000000; // 10^17

long count_lines(const char *from, const char *to)
{
    return static_cast<long>(std::count(from, to, '\n'));
}

// The millimetre format for inch format `f`: one decimal more keeps every
// value exact (times 25.4), two integer digits more hold it (times 25.4 is
// less than times 100), each at most 6; leading zeros omitted.
ImpliedFormat widened(const ImpliedFormat &f)
{
    return {std::min(f.integer_digits + 2, 6), std::min(f.decimal_digits + 1, 6),
            Zeros::leading_omitted};
}

// Why a file is refused once the held bytes would pass GERBER_HELD_LIMIT.
const char NO_UNIT_HELD[] = "no unit (%MO, G70, G71) and no coordinate in the first megabyte";

// Where a statement goes while the file's unit is still open.
enum class Need { nothing, unit_inch, unit_mm, a_unit };

// The standard attributes whose values are lengths in the file's unit
// (Gerber Layer Format Specification, .DrillTolerance and .Cxxx): every
// field after the name.
bool is_length_attribute(const char *p, size_t n)
{
    for (const char *name : {"TA.DrillTolerance,", "TO.CHgt,"}) {
        size_t k = strlen(name);
        if (n > k && memcmp(p, name, k) == 0)
            return true;
    }
    return false;
}

// A comment that is an attribute ("G04 #@! TA..." means what "%TA...*%"
// means): the offset of its command in the comment text, or 0.
size_t comment_attribute(const char *p, size_t n)
{
    size_t i = 0;
    while (i < n && p[i] == ' ')
        ++i;
    if (n - i < 4 || memcmp(p + i, "#@! ", 4) != 0)
        return 0;
    return i + 4;
}

// Whether data block [p, p + n) has G<code> among its codes.
bool has_g_code(const char *p, size_t n, int want)
{
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 'G')
            continue;
        size_t j = i + 1;
        int code = 0;
        while (j < n && is_digit(p[j]) && code < 1000)
            code = code * 10 + (p[j++] - '0');
        if (code == 4)
            return false; // the rest is a comment
        if (j > i + 1 && code == want)
            return true;
    }
    return false;
}

class GerberConverter final : public Converter {
public:
    GerberConverter(OutBuffer &out, bool fast) : out_(out), fast_(fast) {}
    bool feed(const char *p, size_t n) override;
    bool finish() override;
    const Refusal &refusal() const override { return refusal_; }
    Report report() const override;

private:
    bool lex(const char *p, size_t n);
    bool statement(const char *p, size_t n, bool extended);
    Need needs(const char *p, size_t n, bool extended) const;
    bool decide(Unit unit, bool assumed);

    const char *data_block(const char *p, const char *limit, const char *&run);
    bool fast_ready() const
    {
        return fast_ && fast_format_ && unit_ == Unit::inch && !incremental_;
    }
    __attribute__((noinline)) const char *fast_blocks(const char *p, const char *end, size_t most);
    const char *fast_lines(const char *p, const char *end);
    bool coordinate(char axis, const char *v, const char *end, bool negative, uint64_t value,
                    size_t digits, const char *stmt, const char *&run);
    bool extended(const char *p, size_t n);
    bool command(const char *p, size_t n, const char *stmt);
    bool format_statement(const char *p, size_t n, const char *stmt);
    bool aperture(const char *p, size_t n, const char *stmt);
    bool lengths_after_letters(const char *p, size_t n, const char *letters, const char *stmt);
    bool set_unit(Unit unit, const char *at, const char *stmt);
    bool append_length(const char *p, size_t n, const char *at, const char *stmt);
    bool attribute_lengths(const char *p, size_t n, const char *stmt);
    bool put_comment(const char *p, size_t n, const char *stmt);
    void format_comment(std::string &text) const;

    bool refuse(const char *stmt, const char *at, std::string what);
    bool converting() const { return unit_ == Unit::inch; }

    OutBuffer &out_;
    Refusal refusal_;
    bool refused_ = false;

    // The lexer: an unfinished statement between pieces, and lines.
    enum class Open { none, data, extended } open_ = Open::none;
    std::string pending_;
    long line_ = 1;      // of the next byte
    long stmt_line_ = 1; // where the statement under way began

    // The unit: held bytes until it is known.
    bool decided_ = false;
    bool assumed_ = false;
    std::string held_;
    // Where in held_ an open region (G36 to G37) began: a unit statement
    // the output adds goes before it, as none is allowed inside.
    size_t held_region_ = std::string::npos;
    Unit unit_ = Unit::unknown;
    bool seen_inch_ = false, seen_mm_ = false;
    // The first unit statement's line (for -v, when inches were assumed
    // before it), 0 before any.
    long stated_line_ = 0;

    // The coordinate format, in and out, for X (and I) and Y (and J).
    bool format_seen_ = false;
    bool widened_ = false;
    bool rounds_ = false;
    // %FSD (PADS): what D says of zeros is not settled, so only coordinates
    // of the format's full width, which read alike either way, are read.
    bool full_width_ = false;
    ImpliedFormat in_[2], out_fmt_[2];
    bool incremental_ = false;
    // Per axis, in units of 10^-7 mm (a 6-decimal inch unit times 254, and
    // every other unit, is a whole number of them): where the input is, and
    // where the output has put a reader. Incremental steps go from the one
    // to the other, so no rounding adds up, and a change of unit or format
    // between steps is followed exactly.
    int64_t at_[2] = {0, 0}, said_[2] = {0, 0};
    // Units of 10^-7 mm in an inch unit of the input format (fast paths).
    int64_t inch_unit_[2] = {0, 0};

    // The fast path (fast_blocks): taken unless turned off to check it
    // against the general one, for inch coordinates with at most 5
    // decimals (times 254 is then exact in the widened format). Per axis,
    // for each count of digits read (0: not readable there), the units a
    // digit stands for; and the bound a converted value must stay under.
    bool fast_;
    bool fast_format_ = false;
    uint64_t scale_[2][16] = {};
    uint64_t limit_[2] = {};
    gerber_fast::Tables fast_tables_; // the same for the common lines' loop

    long coordinates_ = 0, apertures_ = 0, macros_ = 0, other_ = 0;
    std::string scratch_;
};

bool GerberConverter::refuse(const char *stmt, const char *at, std::string what)
{
    if (!refused_) {
        refused_ = true;
        refusal_.line = stmt_line_ + (stmt && at ? count_lines(stmt, at) : 0);
        refusal_.what = std::move(what);
    }
    return false;
}

bool GerberConverter::feed(const char *p, size_t n)
{
    if (refused_)
        return false;
    return lex(p, n);
}

bool GerberConverter::lex(const char *p, size_t n)
{
    const char *end = p + n;
    // Once the unit is known, what is not changed goes out in runs: `run`
    // is where the bytes not yet put out begin. Every data block that
    // starts before the piece's last '*' ends within the piece.
    const char *run = p;
    const char *last_star = n > 0 ? static_cast<const char *>(memrchr(p, '*', n)) : nullptr;
    auto flush = [&](const char *upto) {
        if (decided_ && upto > run)
            out_.put(run, static_cast<size_t>(upto - run));
        run = upto;
    };
    while (p < end) {
        if (open_ != Open::none) {
            char term = open_ == Open::extended ? '%' : '*';
            const char *t = static_cast<const char *>(memchr(p, term, end - p));
            size_t take = t ? static_cast<size_t>(t + 1 - p) : static_cast<size_t>(end - p);
            if (pending_.size() + take > GERBER_STATEMENT_LIMIT)
                return refuse(nullptr, nullptr, "a statement longer than a megabyte");
            pending_.append(p, take);
            p += take;
            run = p;
            if (!t)
                return true;
            bool ext = open_ == Open::extended;
            open_ = Open::none;
            if (!statement(pending_.data(), pending_.size(), ext))
                return false;
            pending_.clear();
            continue;
        }
        char c = *p;
        if (is_blank(c)) {
            const char *q = p;
            long first = line_;
            while (q < end && is_blank(*q))
                line_ += *q++ == '\n';
            if (!decided_) {
                // Held blanks are held bytes like any: the limit counts them.
                size_t room = GERBER_HELD_LIMIT - held_.size();
                if (static_cast<size_t>(q - p) > room) {
                    stmt_line_ = first + count_lines(p, p + room);
                    return refuse(nullptr, nullptr, NO_UNIT_HELD);
                }
                held_.append(p, static_cast<size_t>(q - p));
            }
            p = q;
            continue;
        }
        if (decided_ && c != '%' && p < last_star) {
            if (fast_ready()) {
                flush(p);
                const char *q = fast_blocks(fast_lines(p, end), end, 1);
                if (q != p) {
                    p = run = q;
                    continue;
                }
            }
            // The common case: a data block read in place.
            stmt_line_ = line_;
            p = data_block(p, end, run);
            if (!p)
                return false;
            continue;
        }
        bool ext = c == '%';
        const char *from = ext ? p + 1 : p;
        const char *t = static_cast<const char *>(memchr(from, ext ? '%' : '*', end - from));
        stmt_line_ = line_;
        flush(p);
        if (!t) {
            open_ = ext ? Open::extended : Open::data;
            pending_.assign(p, end);
            run = end;
            if (pending_.size() > GERBER_STATEMENT_LIMIT)
                return refuse(nullptr, nullptr, "a statement longer than a megabyte");
            return true;
        }
        if (!statement(p, static_cast<size_t>(t + 1 - p), ext))
            return false;
        p = t + 1;
        run = p;
    }
    flush(end);
    return true;
}

bool GerberConverter::statement(const char *p, size_t n, bool ext)
{
    if (!decided_) {
        Need need = needs(p, n, ext);
        if (need == Need::nothing) {
            if (held_.size() + n > GERBER_HELD_LIMIT)
                return refuse(p, p, NO_UNIT_HELD);
            if (!ext && has_g_code(p, n, 36))
                held_region_ = held_.size();
            if (!ext && has_g_code(p, n, 37))
                held_region_ = std::string::npos;
            held_.append(p, n);
            line_ += count_lines(p, p + n);
            return true;
        }
        if (!decide(need == Need::unit_mm ? Unit::mm : Unit::inch, need == Need::a_unit))
            return false;
    }
    if (ext) {
        bool ok = extended(p, n);
        line_ += count_lines(p, p + n);
        return ok;
    }
    // A data block on its own (not in the piece): its bytes put out here.
    const char *run = p;
    if (!data_block(p, p + n, run))
        return false;
    out_.put(run, static_cast<size_t>(p + n - run));
    return true;
}

// What a statement needs of the unit, to be converted: nothing (comments,
// attributes, the format), or the unit it sets, or some unit.
Need GerberConverter::needs(const char *p, size_t n, bool ext) const
{
    if (!ext) {
        for (size_t i = 0; i < n; ++i) {
            char c = p[i];
            if (c == 'X' || c == 'Y' || c == 'I' || c == 'J')
                return Need::a_unit;
            if (c == 'G') {
                size_t j = i + 1;
                int code = 0;
                while (j < n && is_digit(p[j]) && code < 1000)
                    code = code * 10 + (p[j++] - '0');
                if (code == 4) {
                    size_t a = comment_attribute(p + j, n - j);
                    return a && is_length_attribute(p + j + a, n - j - a) ? Need::a_unit
                                                                          : Need::nothing;
                }
                if (code == 70)
                    return Need::unit_inch;
                if (code == 71)
                    return Need::unit_mm;
            }
        }
        return Need::nothing;
    }
    // Each block of the % statement.
    const char *end = p + n - 1;
    for (const char *q = p + 1; q < end;) {
        while (q < end && is_blank(*q))
            ++q;
        const char *star = static_cast<const char *>(memchr(q, '*', end - q));
        size_t len = static_cast<size_t>((star ? star : end) - q);
        auto is = [&](const char *code) {
            size_t k = strlen(code);
            return len >= k && memcmp(q, code, k) == 0;
        };
        if (is("MOIN"))
            return Need::unit_inch;
        if (is("MOMM"))
            return Need::unit_mm;
        if (is("AD") || is("AM") || is("SR") || is("OF") || is("IO") || is_length_attribute(q, len))
            return Need::a_unit;
        if (!star)
            break;
        q = star + 1;
    }
    return Need::nothing;
}

// The unit is known: what was held goes through the rules now.
bool GerberConverter::decide(Unit unit, bool assumed)
{
    decided_ = true;
    assumed_ = assumed;
    unit_ = unit;
    if (unit == Unit::inch)
        seen_inch_ = true;
    else if (unit == Unit::mm)
        seen_mm_ = true;
    std::string held;
    held.swap(held_);
    long line = line_, stmt_line = stmt_line_;
    line_ = 1;
    // No unit statement: readers take inches, as this did, so the output
    // says millimetres, on a line of its own, before the first length or
    // the region it is in.
    size_t at = assumed ? std::min(held_region_, held.size()) : held.size();
    bool ok = lex(held.data(), at);
    if (ok && assumed) {
        size_t nl = held.find('\n');
        out_.put("%MOMM*%", 7);
        if (nl != std::string::npos && nl > 0 && held[nl - 1] == '\r')
            out_.put("\r\n", 2);
        else
            out_.put('\n');
    }
    ok = ok && lex(held.data() + at, held.size() - at);
    line_ = line;
    stmt_line_ = stmt_line;
    return ok;
}

bool GerberConverter::finish()
{
    if (refused_)
        return false;
    if (open_ == Open::extended)
        return refuse(nullptr, nullptr, "a % block the file ends in before its closing '%'");
    if (open_ == Open::data) {
        const char *p = pending_.data();
        for (size_t i = 0; i < pending_.size(); ++i)
            if (!is_blank(p[i]))
                return refuse(nullptr, nullptr, "the file ends inside a block without its '*'");
    }
    if (!decided_)
        return decide(Unit::unknown, false);
    return true;
}

Report GerberConverter::report() const
{
    Report r;
    r.unit = seen_inch_ && seen_mm_ ? Unit::mixed
             : seen_inch_           ? Unit::inch
             : seen_mm_             ? Unit::mm
                                    : Unit::unknown;
    if (!seen_inch_) {
        r.details = "nothing in inches, copied unchanged";
        return r;
    }
    r.details = "coordinates " + std::to_string(coordinates_) + ", apertures " +
                std::to_string(apertures_) + ", macros " + std::to_string(macros_) + ", other " +
                std::to_string(other_);
    if (format_seen_) {
        auto fmt = [](const ImpliedFormat &f) {
            return std::to_string(f.integer_digits) + "." + std::to_string(f.decimal_digits);
        };
        r.details += "; inch " + fmt(in_[0]) + " -> mm " + fmt(out_fmt_[0]);
    }
    r.unit_assumed = assumed_;
    if (assumed_ && stated_line_ != 0)
        r.details +=
            "; inches assumed before the unit statement on line " + std::to_string(stated_line_);
    else if (assumed_)
        r.details += "; no unit statement, inches assumed";
    if (rounds_)
        r.details += "; coordinates rounded to the nearest nanometre, halves away from zero";
    return r;
}

// A comment's text, when the file is being converted: an attribute in
// comment form with its lengths converted, KiCad's format comment made true
// of the output, X.XXXin values in millimetres.
bool GerberConverter::put_comment(const char *p, size_t n, const char *stmt)
{
    if (!converting()) {
        out_.put(p, n);
        return true;
    }
    size_t a = comment_attribute(p, n);
    if (a && is_length_attribute(p + a, n - a)) {
        scratch_.clear();
        if (!attribute_lengths(p + a, n - a, stmt))
            return false;
        out_.put(p, a);
        out_.put(scratch_.data(), scratch_.size());
        return true;
    }
    std::string text(p, n);
    format_comment(text);
    scratch_.clear();
    other_ += convert_inch_comment(text.data(), text.size(), scratch_);
    out_.put(scratch_.data(), scratch_.size());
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

bool GerberConverter::set_unit(Unit unit, const char *at, const char *stmt)
{
    if (stated_line_ == 0)
        stated_line_ = stmt_line_ + count_lines(stmt, at);
    if (unit == unit_)
        return true;
    if (unit == Unit::inch && format_seen_ && !widened_)
        return refuse(stmt, at,
                      "inches after the format was set for millimetres: the inch values "
                      "would not fit it exactly");
    unit_ = unit;
    (unit == Unit::inch ? seen_inch_ : seen_mm_) = true;
    return true;
}

// Reads the data block at `p`, whose '*' is known to come before `limit`,
// and returns the byte after it (null when refused). Bytes that stay are
// left for the caller to put out from `run`; a change puts out what comes
// before it.
const char *GerberConverter::data_block(const char *p, const char *limit, const char *&run)
{
    const char *q = p;
    long lines = 0;
    for (;;) {
        char c = *q;
        switch (c) {
        case '*':
            line_ += lines;
            return q + 1;
        case 'X':
        case 'Y':
        case 'I':
        case 'J': {
            const char *v = ++q;
            bool negative = *q == '-';
            if (*q == '+' || *q == '-')
                ++q;
            const char *digits = q;
            uint64_t value = 0;
            size_t k = q + 8 <= limit ? leading_digits(q, value) : 0;
            if (k == 0)
                value = 0;
            q += k;
            if (k == 0 || k == 8)
                while (is_digit(*q))
                    value = value * 10 + static_cast<uint64_t>(*q++ - '0');
            if (*q == '.') {
                refuse(p, q, "a coordinate with a decimal point; the format says none");
                return nullptr;
            }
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
                if (code < 100000)
                    code = code * 10 + (*q - '0');
                ++q;
            }
            if (q == v) {
                refuse(p, q, std::string("cannot read the block: '") + c + "' without a number");
                return nullptr;
            }
            if (c != 'G')
                continue;
            if (code == 4) {
                const char *star = q;
                for (; *star != '*'; ++star)
                    if (!is_text_byte(static_cast<unsigned char>(*star))) {
                        refuse(p, star, "binary data, not a Gerber file");
                        return nullptr;
                    }
                out_.put(run, static_cast<size_t>(q - run));
                if (!put_comment(q, static_cast<size_t>(star - q), p))
                    return nullptr;
                lines += count_lines(q, star);
                run = q = star;
                continue;
            }
            if (code == 70 || code == 71) {
                if (!set_unit(code == 70 ? Unit::inch : Unit::mm, v, p))
                    return nullptr;
                if (code == 70) {
                    // G70 becomes G71, spelled with as many digits.
                    out_.put(run, static_cast<size_t>(q - 1 - run));
                    out_.put('1');
                    run = q;
                    ++other_;
                }
            } else if (code == 90 || code == 91) {
                incremental_ = code == 91;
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
            refuse(p, q, "a block without its closing '*'");
            return nullptr;
        default:
            if (!is_text_byte(static_cast<unsigned char>(c)))
                refuse(p, q, "binary data, not a Gerber file");
            else if (static_cast<unsigned char>(c) >= 0x80)
                refuse(p, q, "cannot read the block: unexpected byte " + hex_byte(c));
            else
                refuse(p, q, std::string("cannot read the block: unexpected '") + c + "'");
            return nullptr;
        }
    }
}

// The common data blocks, one after another, converted straight from the
// piece into the output buffer: [G<code>], up to 4 X, Y, I, J coordinates
// of up to 7 digits, [D<code>], '*' and the line end. The first block of
// any other shape, or too near the piece's end, is left to data_block with
// nothing of it done (the coordinates' state is kept aside until their
// block is whole), so both give the same bytes and refusals. Where each
// element begins comes from a mask of the letters over 64 bytes, not from
// reading the one before, so the work on consecutive blocks overlaps.
// Returns where the blocks taken end.
const char *GerberConverter::fast_blocks(const char *p, const char *end, size_t most)
{
    // A block starts in the first 24 bytes of the window and its '*' is in
    // the first 60; the window is read 64 bytes and numbers 8 bytes past
    // that. A block puts out at most 87 bytes, plus 8 stored past them.
    constexpr size_t ROOM = 8192, START = 24, STAR = 60, READ = 80, BLOCK_OUT = 96;
    if (end - p < static_cast<ptrdiff_t>(READ))
        return p;
    const char *last = end - READ; // where a window may start, at most
    char *base = out_.room(ROOM);
    char *o = base, *o_last = base + ROOM - BLOCK_OUT;
    int64_t x = 0, y = 0;
    unsigned touched = 0; // 1: X, 2: Y
    long lines = 0, count = 0;
    const char *w = p; // the window
    size_t b = 0;      // the block's start in it
    uint64_t mk = marks(w);
    for (;;) {
        if (b > START) {
            w += b;
            b = 0;
            if (w > last)
                break;
            mk = marks(w);
        }
        if (o > o_last || most-- == 0)
            break;
        uint64_t m = mk & (~uint64_t(0) << b);
        char *os = o;
        int64_t bx = x, by = y, ignored;
        unsigned bt = touched;
        size_t i = b;
        char c = w[i];
        // An element's letter at i: the next mark is where it ends.
        auto element_end = [&]() __attribute__((always_inline))
        {
            m &= m - 1;
            return next_mark(m);
        };
        if (c == 'G') {
            size_t j = element_end(), n = j - i - 1;
            if (n - 1 > 1 || digit_count(w + i + 1) < n)
                break;
            unsigned code = n == 1 ? w[i + 1] - '0' : (w[i + 1] - '0') * 10 + (w[i + 2] - '0');
            // The codes that change a state, and comments, are data_block's.
            if (code == 4 || code == 70 || code == 71 || code == 90 || code == 91)
                break;
            memcpy(o, w + i, 4);
            o += n + 1;
            i = j;
            c = w[i];
        }
        // One coordinate, its letter at i, into `o`: false, with nothing
        // done, when data_block is to read it.
        auto take = [&](const uint64_t *scale, uint64_t limit, int64_t &units)
            __attribute__((always_inline))
        {
            // The sign and digits run to the next mark: their count and
            // value come from there, the checks on the side.
            size_t j = element_end(), len = j - i - 1;
            bool negative = w[i + 1] == '-';
            size_t n = len - negative;
            uint64_t value;
            bool digits = digits_value(w + i + 1, len, negative, value);
            // No digits, 8 or more, or more than a trailing-zero format
            // holds: a scale of 0.
            uint64_t in = value * scale[n & 15], mm = in * 254;
            if (!digits || scale[n & 15] == 0 || mm >= limit)
                return false;
            o[0] = c;
            o[1] = '-';
            o = put_number(o + 1 + (negative && mm != 0), mm);
            units = negative ? -static_cast<int64_t>(in) : static_cast<int64_t>(in);
            i = j;
            c = w[i];
            return true;
        };
        int coords = 0;
        for (;; ++coords) {
            bool ok;
            if (c == 'X')
                ok = take(scale_[0], limit_[0], bx), bt |= 1;
            else if (c == 'Y')
                ok = take(scale_[1], limit_[1], by), bt |= 2;
            else if (c == 'I')
                ok = take(scale_[0], limit_[0], ignored);
            else if (c == 'J')
                ok = take(scale_[1], limit_[1], ignored);
            else
                break;
            if (!ok || coords == 4)
                goto leave_it;
        }
        if (c == 'D') {
            size_t j = element_end(), n = j - i - 1;
            if (n - 1 > 3 || digit_count(w + i + 1) < n)
                goto leave_it;
            memcpy(o, w + i, 8);
            o += n + 1;
            i = j;
            c = w[i];
        }
        if (c != '*' || i > STAR)
            goto leave_it;
        {
            // '*' and its line end, LF or CRLF; anything else after it is
            // lex's to read.
            size_t j = element_end(), gap = j - i - 1;
            bool lf = gap == 1 && w[i + 1] == '\n',
                 crlf = gap == 2 && w[i + 1] == '\r' && w[i + 2] == '\n';
            memcpy(o, w + i, 4);
            x = bx, y = by;
            touched = bt;
            count += coords;
            if (!lf && !crlf && gap != 0) {
                o += 1;
                b = i + 1;
                break;
            }
            o += 1 + gap;
            lines += gap != 0;
            b = j;
        }
        continue;
    leave_it:
        o = os;
        break;
    }
    out_.wrote(static_cast<size_t>(o - base));
    if (touched & 1)
        at_[0] = said_[0] = x * inch_unit_[0];
    if (touched & 2)
        at_[1] = said_[1] = y * inch_unit_[1];
    coordinates_ += count;
    line_ += lines;
    return w + b;
}

// The common lines (gerber_fast) from `p`, their state kept here; returns
// where the first line it did not take begins.
const char *GerberConverter::fast_lines(const char *p, const char *end)
{
    constexpr size_t ROOM = 8192;
    char *base = out_.room(ROOM), *o = base;
    gerber_fast::Moves m;
    const char *q = gerber_fast::convert_lines(p, end, fast_tables_, o,
                                               base + ROOM - gerber_fast::LINE_ROOM, scratch_, m);
    out_.wrote(static_cast<size_t>(o - base));
    if (m.moved) {
        at_[0] = said_[0] = m.x * inch_unit_[0];
        at_[1] = said_[1] = m.y * inch_unit_[1];
    }
    coordinates_ += m.coordinates;
    other_ += m.comment_values;
    line_ += m.lines;
    return q;
}

// The coordinate `axis` whose text is [v, end): its sign and `digits`
// digits read as `value`. Written anew when it changes.
bool GerberConverter::coordinate(char axis, const char *v, const char *end, bool negative,
                                 uint64_t value, size_t digits, const char *stmt, const char *&run)
{
    if (!format_seen_)
        return refuse(stmt, v,
                      "a coordinate before any format statement (%FS): an RS-274D file, whose "
                      "format and apertures are not in it");
    int k = axis == 'X' || axis == 'I' ? 0 : 1;
    int64_t units;
    if (!implied_units(value, digits, negative, in_[k], units))
        return refuse(stmt, v,
                      std::string("cannot read the coordinate ") + axis +
                          shown_input(v, static_cast<size_t>(end - v)));
    if (unit_ != Unit::inch && !widened_)
        return true; // millimetres in a format that stays: as written
    int width = in_[k].integer_digits + in_[k].decimal_digits;
    if (full_width_ && digits != static_cast<size_t>(width))
        return refuse(stmt, v,
                      std::string("the coordinate ") + axis +
                          shown_input(v, static_cast<size_t>(end - v)) + " has " +
                          std::to_string(digits) + " digits, not the " + std::to_string(width) +
                          " of the format " + std::to_string(in_[k].integer_digits) + "." +
                          std::to_string(in_[k].decimal_digits) +
                          ": the format statement's D does not say which zeros are left off");
    int from = in_[k].decimal_digits, to = out_fmt_[k].decimal_digits;
    auto convert = [&](int64_t in, int to, int64_t &mm) {
        return unit_ == Unit::inch ? inch_units_to_mm(in, from, to, mm)
                                   : rescale_units(in, from, to, mm);
    };
    int64_t w = 0;
    bool ok;
    if (axis == 'X' || axis == 'Y') {
        int64_t fine = 0, said = 0;
        ok = convert(units, 7, fine);
        if (ok && incremental_) {
            fine += at_[k];
            ok = fine < POSITION_LIMIT && fine > -POSITION_LIMIT;
        }
        if (ok) {
            // A step goes from where the output's reader is, rounded as
            // little as the output's unit allows.
            w = round_units(incremental_ ? fine - said_[k] : fine, 7, to);
            ok = rescale_units(w, to, 7, said);
            at_[k] = fine;
            said_[k] = incremental_ ? said_[k] + said : said;
        }
    } else {
        ok = convert(units, to, w);
    }
    out_.put(run, static_cast<size_t>(v - run));
    size_t len = ok ? write_implied(w, out_fmt_[k], out_.room(NUMBER_TEXT_SIZE)) : 0;
    if (len == 0)
        return refuse(stmt, v,
                      std::string("the coordinate ") + axis +
                          shown_input(v, static_cast<size_t>(end - v)) +
                          " does not fit the format " + std::to_string(out_fmt_[k].integer_digits) +
                          "." + std::to_string(out_fmt_[k].decimal_digits) + " in millimetres");
    out_.wrote(len);
    if (unit_ == Unit::inch)
        ++coordinates_;
    run = end;
    return true;
}

bool GerberConverter::extended(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!is_text_byte(static_cast<unsigned char>(p[i])))
            return refuse(p, p + i, "binary data, not a Gerber file");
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
                return refuse(stmt, core, "a block without its closing '*' in a % statement");
            out.append(q, end);
            break;
        }
        out.append(q, core);
        if (star - core >= 2 && core[0] == 'A' && core[1] == 'M') {
            // The name block, then every block up to the '%' is the body.
            out.append(core, star + 1);
            if (!converting()) {
                out.append(star + 1, end);
            } else {
                MacroResult m =
                    convert_macro_body(star + 1, static_cast<size_t>(end - star - 1), out);
                if (!m.ok) {
                    refuse(stmt, star + 1, m.why);
                    refusal_.line += m.line_offset;
                    return false;
                }
                ++macros_;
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
bool GerberConverter::command(const char *p, size_t n, const char *stmt)
{
    auto is = [&](const char *code) { return n >= 2 && p[0] == code[0] && p[1] == code[1]; };
    if (n < 2 || !is_upper(p[0]) || !is_upper(p[1]))
        return refuse(stmt, p, "cannot read the statement " + quote_input(p, n));
    if (is("FS"))
        return format_statement(p, n, stmt);
    if (is("MO")) {
        std::string unit(p + 2, n - 2);
        if (unit != "IN" && unit != "MM")
            return refuse(stmt, p, "unknown unit " + quote_input(unit.data(), unit.size()));
        if (!set_unit(unit == "IN" ? Unit::inch : Unit::mm, p, stmt))
            return false;
        scratch_ += "MOMM";
        if (unit == "IN")
            ++other_;
        return true;
    }
    if (is("AD"))
        return aperture(p, n, stmt);
    if (is("SR"))
        return lengths_after_letters(p, n, "IJ", stmt);
    if (is("OF") || is("IO"))
        return lengths_after_letters(p, n, "AB", stmt);
    if (is_length_attribute(p, n) && converting())
        return attribute_lengths(p, n, stmt);
    static const char *const plain[] = {"IP", "IR", "MI", "SF", "AS", "IN", "LN", "LP", "LM",
                                        "LR", "LS", "TF", "TA", "TO", "TD", "IC", "AB"};
    for (const char *code : plain)
        if (is(code)) {
            scratch_.append(p, n);
            return true;
        }
    return refuse(stmt, p, "unknown extended command %" + std::string(p, 2));
}

// A decimal length, in millimetres when the file is being converted; a
// zero or an empty field stays as written.
bool GerberConverter::append_length(const char *p, size_t n, const char *at, const char *stmt)
{
    if (!converting() || n == 0) {
        scratch_.append(p, n);
        return true;
    }
    Decimal d;
    if (!parse_decimal(p, n, d))
        return refuse(stmt, at, "cannot read the length " + quote_input(p, n));
    if (d.digits.find_first_not_of('0') == std::string::npos)
        scratch_.append(p, n);
    else
        scratch_ += to_text(times_25_4(d));
    return true;
}

// An attribute whose fields after the name are lengths, into scratch_.
bool GerberConverter::attribute_lengths(const char *p, size_t n, const char *stmt)
{
    const char *f = static_cast<const char *>(memchr(p, ',', n)) + 1, *end = p + n;
    scratch_.append(p, f);
    while (true) {
        const char *comma = static_cast<const char *>(memchr(f, ',', end - f));
        const char *stop = comma ? comma : end;
        if (!append_length(f, static_cast<size_t>(stop - f), f, stmt))
            return false;
        if (!comma)
            break;
        scratch_ += ',';
        f = comma + 1;
    }
    ++other_;
    return true;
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

// %ADD<n><template>[,<p>X<p>...]: the standard templates' lengths; a
// macro's parameters go to it as written.
bool GerberConverter::aperture(const char *p, size_t n, const char *stmt)
{
    size_t i = 2;
    if (i < n && p[i] == 'D')
        ++i;
    size_t num = i;
    while (i < n && is_digit(p[i]))
        ++i;
    if (i == num || i == n)
        return refuse(stmt, p, "cannot read the aperture definition " + quote_input(p, n));
    const char *comma = static_cast<const char *>(memchr(p + i, ',', n - i));
    size_t name_len = comma ? static_cast<size_t>(comma - (p + i)) : n - i;
    char kind = name_len == 1 ? p[i] : 0;
    bool standard = kind == 'C' || kind == 'R' || kind == 'O' || kind == 'P';
    if (!converting() || !standard || !comma) {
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
                return refuse(stmt, f, "cannot read the aperture parameter " + quote_input(f, len));
            scratch_.append(f, len);
        } else if (!append_length(f, len, f, stmt)) {
            return false;
        }
        if (!x)
            break;
        scratch_ += 'X';
        f = x + 1;
    }
    ++apertures_;
    return true;
}

// SR and OF: letter-number pairs, the `letters` ones lengths.
bool GerberConverter::lengths_after_letters(const char *p, size_t n, const char *letters,
                                            const char *stmt)
{
    scratch_.append(p, 2);
    const char *q = p + 2, *end = p + n;
    bool any = false;
    while (q < end) {
        char c = *q++;
        if (!is_upper(c))
            return refuse(stmt, q - 1, "cannot read the statement " + quote_input(p, n));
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
                return refuse(stmt, v, "cannot read the statement " + quote_input(p, n));
            scratch_.append(v, q);
        }
    }
    if (any && converting())
        ++other_;
    return true;
}

} // namespace

std::unique_ptr<Converter> make_gerber_converter(OutBuffer &out, const ConvertOptions &)
{
    return std::make_unique<GerberConverter>(out, true);
}

std::unique_ptr<Converter> make_gerber_converter_general(OutBuffer &out)
{
    return std::make_unique<GerberConverter>(out, false);
}
