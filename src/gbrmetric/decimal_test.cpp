#include "gbrmetric/decimal.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::string mm_text(const char *inch)
{
    Decimal d;
    if (!parse_decimal(inch, strlen(inch), d))
        return "unreadable";
    return to_text(times_25_4(d));
}

TEST(Decimal, PointedInchesBecomeExactMillimetres)
{
    struct Case {
        const char *inch, *mm;
    } cases[] = {
        {"0.0480", "1.21920"},
        {"1", "25.4"},
        {"0.5", "12.70"},
        {"-0.5", "-12.70"},
        {"+.5", "12.70"},
        {".001", "0.0254"},
        {"3.", "76.2"},
        {"0", "0.0"},
        {"-0.000", "0.0000"},
        {"0.0001", "0.00254"},
        {"007.5", "190.50"},
        {"39.37008", "1000.000032"},
        {"99999999999999999999.9", "2539999999999999999997.46"},
        {"-1.000000", "-25.4000000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mm_text(c.inch), c.mm) << c.inch;
}

TEST(Decimal, OnlyNumbersAreRead)
{
    for (const char *bad :
         {"", "-", "+", ".", "-.", "1.2.3", "1e3", "0x1", " 1", "1 ", "--1", "1-"}) {
        Decimal d;
        EXPECT_FALSE(parse_decimal(bad, strlen(bad), d)) << '"' << bad << '"';
    }
}

TEST(Decimal, ImpliedFormatReadingAndWriting)
{
    const ImpliedFormat lz24{2, 4, Zeros::leading_omitted}, tz24{2, 4, Zeros::trailing_omitted};
    struct Case {
        const char *text;
        ImpliedFormat format;
        bool readable;
        int64_t units;
    } cases[] = {
        {"7003", lz24, true, 7003},   {"007003", lz24, true, 7003},
        {"-7003", lz24, true, -7003}, {"+15", lz24, true, 15},
        {"7003", tz24, true, 700300}, {"01", tz24, true, 10000},
        {"-1", tz24, true, -100000},  {"123456", tz24, true, 123456},
        {"1234567", tz24, false, 0},  {"1234567", lz24, true, 1234567},
        {"", lz24, false, 0},         {"-", lz24, false, 0},
        {"12a", lz24, false, 0},      {"1234567890123456", lz24, false, 0},
        {"0", lz24, true, 0},         {"0", tz24, true, 0},
    };
    for (const Case &c : cases) {
        int64_t units = 0;
        EXPECT_EQ(read_implied(c.text, strlen(c.text), c.format, units), c.readable) << c.text;
        if (c.readable) {
            EXPECT_EQ(units, c.units) << c.text;
        }
    }

    struct Out {
        int64_t units;
        ImpliedFormat format;
        const char *text; // "" when it does not fit
    } outs[] = {
        {0, lz24, "0"},
        {7003, lz24, "7003"},
        {-7003, lz24, "-7003"},
        {999999, lz24, "999999"},
        {1000000, lz24, ""},
        {-1000000, lz24, ""},
        {10, {4, 5, Zeros::leading_omitted}, "10"},
        {123456789, {4, 5, Zeros::leading_omitted}, "123456789"},
    };
    for (const Out &o : outs) {
        char buf[NUMBER_TEXT_SIZE];
        size_t n = write_implied(o.units, o.format, buf);
        EXPECT_EQ(std::string(buf, n), o.text) << o.units;
    }
}

TEST(Decimal, ImpliedUnitsScaleExactlyOrRoundAtTheLastPlace)
{
    struct Case {
        int64_t inch;
        int from, to;
        int64_t mm;
        bool exact;
    } cases[] = {
        {10000, 4, 5, 2540000, true},                       // 1.0000 in = 25.40000 mm
        {480, 4, 5, 121920, true},                          // 0.0480 in
        {-480, 4, 5, -121920, true},  {1, 6, 6, 25, false}, // 0.000001 in = 25.4 nm -> 25 nm
        {3, 6, 6, 76, false},                               // 76.2 nm -> 76
        {-3, 6, 6, -76, false},       {5, 6, 6, 127, true}, // 127.0 nm
        {25, 6, 6, 635, true},        {1, 6, 6, 25, false},
        {15, 6, 5, 38, false},                                // 0.000381 mm -> 0.00038
        {25, 6, 5, 64, false},                                // 0.000635 mm: a half, away from zero
        {-25, 6, 5, -64, false},      {1, 3, 6, 25400, true}, // 0.001 in = 0.025400 mm
        {2, 3, 3, 51, false},                                 // 0.0508 -> 0.051, half not reached
        {-2, 3, 3, -51, false},       {25, 3, 3, 635, true},  // 0.6350 -> 0.635
    };
    for (const Case &c : cases) {
        int64_t mm = 0;
        bool exact = !c.exact;
        ASSERT_TRUE(inch_units_to_mm(c.inch, c.from, c.to, mm, &exact)) << c.inch;
        EXPECT_EQ(exact, c.exact) << c.inch << " " << c.from << "->" << c.to;
        EXPECT_EQ(mm, c.mm) << c.inch << " " << c.from << "->" << c.to;
    }
    int64_t mm = 0;
    // Past what any format holds: refused, not wrapped.
    EXPECT_FALSE(inch_units_to_mm(999999999999999, 0, 6, mm));
    EXPECT_FALSE(rescale_units(999999999999999, 0, 6, mm));
    ASSERT_TRUE(rescale_units(-7003, 4, 6, mm));
    EXPECT_EQ(mm, -700300);
}

TEST(Decimal, PointedUnits)
{
    struct Case {
        int64_t units;
        int decimals;
        const char *text;
    } cases[] = {
        {12192, 5, "0.12192"},
        {-12192, 5, "-0.12192"},
        {2540000, 5, "25.40000"},
        {0, 3, "0.000"},
        {7, 0, "7"},
        {-7, 1, "-0.7"},
        // Every digit-pair boundary, the point inside a pair or between two.
        {5910072, 5, "59.10072"},
        {-591007, 5, "-5.91007"},
        {1, 7, "0.0000001"},
        {99, 1, "9.9"},
        {100, 2, "1.00"},
        {123456789012345678, 4, "12345678901234.5678"},
        {10, 0, "10"},
        {-1000, 0, "-1000"},
        {INT64_MIN + 1, 6, "-9223372036854.775807"},
    };
    for (const Case &c : cases) {
        char buf[NUMBER_TEXT_SIZE];
        EXPECT_EQ(std::string(buf, write_pointed(c.units, c.decimals, buf)), c.text);
    }
}

// write_pointed's digit pairs against the plain digit-at-a-time way, over
// every length of value and every count of decimals.
TEST(Decimal, PointedUnitsAgreeWithTheDigitsOneByOne)
{
    auto plain = [](int64_t units, int decimals) {
        std::string digits;
        uint64_t v = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
        do {
            digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
            v /= 10;
        } while (v > 0);
        if (digits.size() <= static_cast<size_t>(decimals))
            digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
        if (decimals > 0)
            digits.insert(digits.size() - static_cast<size_t>(decimals), ".");
        return (units < 0 ? "-" : "") + digits;
    };
    uint64_t seed = 88172645463325252u;
    for (int i = 0; i < 200000; ++i) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        uint64_t limit = 10;
        for (int k = i % 18; k > 0; --k)
            limit *= 10;
        int64_t units = static_cast<int64_t>(seed % limit);
        if (i % 3 == 0)
            units = -units;
        int decimals = i % 10;
        char buf[NUMBER_TEXT_SIZE];
        ASSERT_EQ(std::string(buf, write_pointed(units, decimals, buf)), plain(units, decimals))
            << units << " at " << decimals;
    }
}

TEST(Decimal, ImpliedInchToPointedMillimetresInOneCall)
{
    struct Case {
        const char *in;
        ImpliedFormat f;
        const char *out; // "" when it cannot be read
    } cases[] = {
        {"023268", {2, 4, Zeros::leading_omitted}, "59.10072"},
        {"-2010", {2, 4, Zeros::leading_omitted}, "-5.10540"},
        {"0152", {2, 3, Zeros::trailing_omitted}, "38.6080"},
        {"+1", {2, 4, Zeros::trailing_omitted}, "254.00000"},
        {"0", {3, 3, Zeros::leading_omitted}, "0.0000"},
        {"0123456", {2, 4, Zeros::trailing_omitted}, ""}, // more digits than 2.4 holds
        {"", {2, 4, Zeros::leading_omitted}, ""},
        {"12a", {2, 4, Zeros::leading_omitted}, ""},
        {"999999999999999", {6, 6, Zeros::leading_omitted}, ""}, // past any format
    };
    for (const Case &c : cases) {
        char buf[NUMBER_TEXT_SIZE];
        size_t n = implied_inch_to_pointed_mm(c.in, strlen(c.in), c.f, buf);
        EXPECT_EQ(std::string(buf, n), c.out) << c.in;
    }
}

} // namespace
