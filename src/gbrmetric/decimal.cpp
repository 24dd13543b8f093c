#include "gbrmetric/decimal.h"

#include "common/ascii.h"

#include <cstring>

namespace {

// Past this no format can hold a value, and times 10 still fits int64.
constexpr int64_t UNITS_LIMIT = 100000000000000000; // 10^17

constexpr int64_t POW10[] = {1,
                             10,
                             100,
                             1000,
                             10000,
                             100000,
                             1000000,
                             10000000,
                             100000000,
                             1000000000,
                             10000000000,
                             100000000000,
                             1000000000000,
                             10000000000000,
                             100000000000000,
                             1000000000000000,
                             10000000000000000,
                             100000000000000000};

const char DIGIT_PAIRS[] = "0001020304050607080910111213141516171819"
                           "2021222324252627282930313233343536373839"
                           "4041424344454647484950515253545556575859"
                           "6061626364656667686970717273747576777879"
                           "8081828384858687888990919293949596979899";

bool digits_are_zero(const std::string &s) { return s.find_first_not_of('0') == std::string::npos; }

// Drops the integer part's leading zeros, keeping one integer digit.
void trim_leading(Decimal &d)
{
    size_t integer = d.digits.size() - static_cast<size_t>(d.decimals);
    size_t drop = 0;
    while (drop + 1 < integer && d.digits[drop] == '0')
        ++drop;
    d.digits.erase(0, drop);
}

// |v| / 10^k rounded half away from zero; `exact` tells whether nothing
// was dropped.
int64_t divide_rounding(int64_t v, int k, bool *exact)
{
    int64_t p = POW10[k];
    int64_t q = v / p, r = v % p;
    if (exact)
        *exact = r == 0;
    if (r < 0)
        r = -r;
    if (2 * r >= p)
        q += v < 0 ? -1 : 1;
    return q;
}

} // namespace

bool parse_decimal(const char *p, size_t n, Decimal &out)
{
    out = Decimal();
    size_t i = 0;
    if (i < n && (p[i] == '+' || p[i] == '-'))
        out.negative = p[i++] == '-';
    bool point = false;
    for (; i < n; ++i) {
        if (is_digit(p[i])) {
            out.digits += p[i];
            if (point)
                ++out.decimals;
        } else if (p[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (out.digits.empty())
        return false;
    if (digits_are_zero(out.digits))
        out.negative = false;
    return true;
}

Decimal times_25_4(const Decimal &d)
{
    // d x 254, with the point one place further left.
    Decimal r;
    r.negative = d.negative;
    r.decimals = d.decimals + 1;
    r.digits.assign(d.digits.size() + 3, '0');
    unsigned carry = 0;
    size_t out = r.digits.size();
    for (size_t i = d.digits.size(); i-- > 0;) {
        unsigned v = static_cast<unsigned>(d.digits[i] - '0') * 254 + carry;
        r.digits[--out] = static_cast<char>('0' + v % 10);
        carry = v / 10;
    }
    while (carry > 0) {
        r.digits[--out] = static_cast<char>('0' + carry % 10);
        carry /= 10;
    }
    // The room for the carry always leaves integer digits; drop the zeros
    // of it that were not needed.
    trim_leading(r);
    return r;
}

std::string to_text(const Decimal &d)
{
    Decimal t = d;
    size_t dec = static_cast<size_t>(t.decimals);
    if (t.digits.size() <= dec)
        t.digits.insert(0, dec + 1 - t.digits.size(), '0');
    trim_leading(t);
    std::string s;
    if (t.negative && !digits_are_zero(t.digits))
        s += '-';
    size_t integer = t.digits.size() - dec;
    s.append(t.digits, 0, integer);
    if (dec > 0) {
        s += '.';
        s.append(t.digits, integer, dec);
    }
    return s;
}

bool read_implied(const char *p, size_t n, const ImpliedFormat &f, int64_t &units)
{
    size_t i = 0;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-'))
        negative = p[i++] == '-';
    if (n - i > 15)
        return false;
    uint64_t v = 0;
    for (size_t k = i; k < n; ++k) {
        if (!is_digit(p[k]))
            return false;
        v = v * 10 + static_cast<uint64_t>(p[k] - '0');
    }
    return implied_units(v, n - i, negative, f, units);
}

bool implied_units(uint64_t value, size_t digits, bool negative, const ImpliedFormat &f,
                   int64_t &units)
{
    if (digits == 0 || digits > 15)
        return false;
    int64_t v = static_cast<int64_t>(value);
    if (f.zeros == Zeros::trailing_omitted) {
        size_t width = static_cast<size_t>(f.integer_digits + f.decimal_digits);
        if (digits > width)
            return false;
        v *= POW10[width - digits];
    }
    units = negative ? -v : v;
    return true;
}

size_t write_implied(int64_t units, const ImpliedFormat &f, char *out)
{
    int64_t limit = POW10[f.integer_digits + f.decimal_digits];
    if (units >= limit || units <= -limit)
        return 0;
    // Leading zeros omitted: the digits as a whole number, at most 12 of
    // them. Every coordinate of a file comes through here, so the digits
    // are counted without a loop and written two at a time.
    uint64_t v = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    int bits = 64 - __builtin_clzll(v | 1);
    int digits = (bits * 1233) >> 12;
    digits += v >= static_cast<uint64_t>(POW10[digits]);
    digits += digits == 0;
    char *d = out;
    if (units < 0)
        *d++ = '-';
    if (v < 100000000) {
        // Eight digits, leading zeros and all, built in a register from four
        // pairs, then shifted so that only the number's own digits are
        // stored (the bytes stored past them are not counted).
        auto pair = [](uint64_t x) {
            uint16_t two;
            memcpy(&two, DIGIT_PAIRS + 2 * x, 2);
            return static_cast<uint64_t>(two);
        };
        uint64_t hi = v / 10000, lo = v % 10000;
        uint64_t text =
            pair(hi / 100) | pair(hi % 100) << 16 | pair(lo / 100) << 32 | pair(lo % 100) << 48;
        text >>= 8 * (8 - digits);
        memcpy(d, &text, 8);
        return static_cast<size_t>(d + digits - out);
    }
    char *e = d + digits;
    while (v >= 100) {
        e -= 2;
        memcpy(e, DIGIT_PAIRS + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10)
        memcpy(e - 2, DIGIT_PAIRS + 2 * v, 2);
    else
        e[-1] = static_cast<char>('0' + v);
    return static_cast<size_t>(d + digits - out);
}

bool inch_units_to_mm(int64_t units, int from, int to, int64_t &mm, bool *exact)
{
    if (units >= UNITS_LIMIT / 254 || units <= -UNITS_LIMIT / 254)
        return false;
    // Exactly, at from + 1 decimals.
    int64_t v = units * 254;
    if (to == from + 1) {
        mm = v;
        if (exact)
            *exact = true;
        return true;
    }
    if (to < from + 1) {
        mm = divide_rounding(v, from + 1 - to, exact);
        return true;
    }
    if (exact)
        *exact = true;
    return rescale_units(v, from + 1, to, mm);
}

int64_t round_units(int64_t units, int from, int to)
{
    return divide_rounding(units, from - to, nullptr);
}

bool rescale_units(int64_t units, int from, int to, int64_t &out)
{
    int64_t p = POW10[to - from];
    if (units >= UNITS_LIMIT / p || units <= -UNITS_LIMIT / p)
        return false;
    out = units * p;
    return true;
}

namespace {

} // namespace

size_t write_pointed(int64_t units, int decimals, char *out)
{
    uint64_t magnitude =
        units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && magnitude < 100000000000000u &&
        decimals >= 0 && decimals <= 8) {
        // Sixteen digits at once, put in place by fixed-size copies that
        // stay within NUMBER_TEXT_SIZE (at most 14 integer digits).
        char digits[32];
        uint64_t high = magnitude / 100000000u, low = magnitude % 100000000u;
        uint64_t first = ascii_eight_digits(high);
        uint64_t second = ascii_eight_digits(low);
        memcpy(digits, &first, 8);
        memcpy(digits + 8, &second, 8);
        memset(digits + 16, '0', 16);
        int count = ((64 - __builtin_clzll(magnitude | 1)) * 1233) >> 12;
        count += magnitude >= static_cast<uint64_t>(POW10[count]) ? 1 : 0;
        if (count < decimals + 1)
            count = decimals + 1;
        size_t len = 0;
        if (units < 0)
            out[len++] = '-';
        memcpy(out + len, digits + 16 - count, 16);
        len += static_cast<size_t>(count - decimals);
        if (decimals == 0)
            return len;
        out[len++] = '.';
        memcpy(out + len, digits + 16 - decimals, 8);
        return len + static_cast<size_t>(decimals);
    }
    // Two digits at a time from the right, straight into `out` once the
    // length is known: a drill file's every coordinate comes through here.
    static const char pairs[] = "0001020304050607080910111213141516171819"
                                "2021222324252627282930313233343536373839"
                                "4041424344454647484950515253545556575859"
                                "6061626364656667686970717273747576777879"
                                "8081828384858687888990919293949596979899";
    uint64_t v = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    int digits = 1;
    while (digits < 17 && v >= static_cast<uint64_t>(POW10[digits]))
        ++digits;
    for (uint64_t rest = v / static_cast<uint64_t>(POW10[16]); digits >= 17 && rest >= 10;
         rest /= 10)
        ++digits;
    int frac = decimals < 0 ? 0 : decimals > 12 ? 12 : decimals;
    int total = digits > frac ? digits : frac + 1;
    size_t len = (units < 0 ? 1u : 0u) + static_cast<size_t>(total) + (frac > 0 ? 1u : 0u);
    char *d = out + len;
    auto two = [&](uint64_t x) {
        d -= 2;
        memcpy(d, pairs + 2 * x, 2);
    };
    int left = frac;
    for (; left >= 2; left -= 2, v /= 100)
        two(v % 100);
    if (left == 1) {
        *--d = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    if (frac > 0)
        *--d = '.';
    while (v >= 100) {
        two(v % 100);
        v /= 100;
    }
    if (v >= 10)
        two(v);
    else
        *--d = static_cast<char>('0' + v);
    if (units < 0)
        *--d = '-';
    return len;
}

size_t implied_inch_to_pointed_mm(const char *p, size_t n, const ImpliedFormat &f, char *out)
{
    // All in one place for the drill files' hot loop: the digits read, the
    // zeros applied, times 254, and written with the point.
    size_t i = 0;
    bool negative = false;
    if (n > 0 && (p[0] == '+' || p[0] == '-')) {
        negative = p[0] == '-';
        i = 1;
    }
    uint64_t value = 0;
    for (size_t k = i; k < n; ++k) {
        unsigned d = static_cast<unsigned char>(p[k]) - unsigned('0');
        if (d > 9)
            return 0;
        value = value * 10 + d;
    }
    int64_t units, mm;
    if (!implied_units(value, n - i, negative, f, units) ||
        !inch_units_to_mm(units, f.decimal_digits, f.decimal_digits + 1, mm))
        return 0;
    return write_pointed(mm, f.decimal_digits + 1, out);
}
