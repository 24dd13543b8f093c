// The drill files' fast number conversion against the general way: every
// number it takes must come out as implied_inch_to_pointed_mm writes it,
// and whole drill files must convert to the same bytes and refusals with
// it and without it, fed whole and cut at every offset.
#include "gbrmetric/converter.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/drill_number.h"
#include "gbrmetric/excellon.h"
#include "gbrmetric/line_isa.h"
#include "support/memory_out.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The fast way on `number` (after its letter) followed by `after`, with the
// line as the bytes that may be read; the general way on what it used.
void compare(const std::string &number, const std::string &after, const ImpliedFormat &f,
             bool must_take)
{
    std::string line = "X" + number + after;
    // A copy exactly as long as the line, so that a read past it is seen
    // by ASan.
    std::vector<char> bytes(line.begin(), line.end());
    const char *first = bytes.data(), *readable = first + bytes.size();
    char fast[NUMBER_TEXT_SIZE + 8], general[NUMBER_TEXT_SIZE];
    size_t used = 0;
    size_t len = drill_number::inch_to_mm(first + 1, first, readable, f, fast, used);
    std::string shown = line + " in " + std::to_string(f.integer_digits) + "." +
                        std::to_string(f.decimal_digits) +
                        (f.zeros == Zeros::trailing_omitted ? " LZ" : " TZ");
    if (len == 0) {
        EXPECT_FALSE(must_take) << shown;
        return;
    }
    ASSERT_LE(used, number.size()) << shown;
    // It takes the sign and all of the digits, or nothing.
    size_t digits = number.find_first_not_of("0123456789", number[0] == '-' || number[0] == '+');
    EXPECT_EQ(used, digits == std::string::npos ? number.size() : digits) << shown;
    size_t want = implied_inch_to_pointed_mm(first + 1, used, f, general);
    ASSERT_NE(want, 0u) << shown << ": the fast way took what the general way refuses";
    EXPECT_EQ(std::string(fast, len), std::string(general, want)) << shown;
}

TEST(DrillNumber, AgreesWithTheGeneralWayInEveryFormat)
{
    const char *const edges[] = {"0",         "00000000",  "1",        "99999999", "-1",
                                 "+7",        "-0",        "-00000",   "12345678", "39370078",
                                 "39370079",  "393700",    "393701",   "999999",   "000001",
                                 "123456789", "1234567",   "-",        "+",        "--1",
                                 "",          "-99999999", "10000000", "5"};
    const char *const afters[] = {"", "\n", "\r\n", "Y1\n", "X", ".5\n", "Y-0000005\r\n"};
    std::mt19937 rng(20);
    for (int integer = 0; integer <= 6; ++integer)
        for (int decimal = 0; decimal <= 6; ++decimal)
            for (Zeros zeros : {Zeros::leading_omitted, Zeros::trailing_omitted}) {
                ImpliedFormat f{integer, decimal, zeros};
                for (const char *n : edges)
                    for (const char *a : afters)
                        compare(n, a, f, false);
                for (int i = 0; i < 400; ++i) {
                    std::string n;
                    int sign = int(rng() % 4);
                    if (sign == 1)
                        n += '-';
                    if (sign == 2)
                        n += '+';
                    int count = 1 + int(rng() % 8);
                    for (int k = 0; k < count; ++k)
                        n += char('0' + rng() % 10);
                    // No more digits than the format holds, and its
                    // integer part in mm has at most 8 digits.
                    uint64_t value = std::stoull(n.substr(n.size() - size_t(count)));
                    uint64_t scale = 10;
                    for (int k = 0; k < decimal; ++k)
                        scale *= 10;
                    bool fits = count <= integer + decimal && (zeros == Zeros::trailing_omitted ||
                                                               value * 254 / scale < 100000000u);
                    // Taken whenever eight bytes can be read and it fits.
                    std::string after = afters[rng() % 7];
                    bool readable8 = 1 + n.size() + after.size() >= 8;
                    compare(n, after, f, fits && readable8);
                }
            }
}

struct Result {
    bool ok;
    std::string out;
    Refusal refusal;
    Report report;
};

Result convert(const std::string &in, size_t cut, bool fast, const ConvertOptions &options)
{
    drill_number::disabled = !fast;
    StringOut out;
    auto c = make_excellon_converter(out, options);
    // Each piece in a buffer of its own size, so that under ASan a read
    // past a piece's end fails the test.
    std::vector<char> first(in.begin(), in.begin() + static_cast<ptrdiff_t>(cut));
    std::vector<char> second(in.begin() + static_cast<ptrdiff_t>(cut), in.end());
    bool ok =
        c->feed(first.data(), first.size()) && c->feed(second.data(), second.size()) && c->finish();
    out.flush();
    drill_number::disabled = false;
    return {ok, out.bytes, c->refusal(), c->report()};
}

// Whether `in` converts with the fast way as with the general way, with
// each instruction set, fed whole and cut at every offset: the same bytes,
// refusal and report. Returns whether the general way converts it.
bool expect_alike(const std::string &in, const ConvertOptions &options)
{
    Result general = convert(in, in.size(), false, options);
    LineIsa widest = line_isa();
    for (LineIsa isa : {LineIsa::sse2, LineIsa::avx2}) {
        if (!line_isa_available(isa))
            continue;
        use_line_isa(isa);
        for (size_t cut = 0; cut <= in.size(); ++cut) {
            Result fast = convert(in, cut, true, options);
            EXPECT_EQ(fast.ok, general.ok) << in << "cut " << cut;
            // A refused file's output is thrown away, however far it got.
            if (general.ok) {
                EXPECT_EQ(fast.out, general.out) << in << "cut " << cut;
            }
            EXPECT_EQ(fast.refusal.line, general.refusal.line) << in;
            EXPECT_EQ(fast.refusal.what, general.refusal.what) << in;
            EXPECT_EQ(fast.report.details, general.report.details) << in;
            EXPECT_EQ(fast.report.format_assumed, general.report.format_assumed) << in;
            if (fast.ok != general.ok)
                break;
        }
    }
    use_line_isa(widest);
    return general.ok;
}

// Random drill bodies of what the fast way takes and what it must leave:
// both line ends, signs, long and empty numbers, points, other words.
std::string random_body(std::mt19937 &rng, int most_lines = 12)
{
    static const char *const odd[] = {"X.5Y1", "X",    "Y-",     "X123456789", "X1Y2Z3",
                                      "G85X1", " X12", "X12 ",   "X+-1",       "X00000000Y99999999",
                                      "T1",    "%",    "X-0Y+0", "M72",        "M71",
                                      "X1.5",  ";c",   "X1\rY2"};
    std::string s;
    int lines = 1 + int(rng() % unsigned(most_lines));
    for (int l = 0; l < lines; ++l) {
        if (rng() % 5 == 0) {
            s += odd[rng() % (sizeof odd / sizeof odd[0])];
        } else {
            for (int w = 0, words = 1 + int(rng() % 3); w < words; ++w) {
                s += rng() % 2 ? 'X' : 'Y';
                if (rng() % 4 == 0)
                    s += rng() % 2 ? '-' : '+';
                // Mostly as many digits as a 2.4 format holds: a longer
                // number refuses the whole file.
                int count = rng() % 200 == 0 ? 7 + int(rng() % 3) : 1 + int(rng() % 6);
                for (int k = 0; k < count; ++k)
                    s += char('0' + rng() % 10);
            }
        }
        s += rng() % 2 ? "\r\n" : "\n";
    }
    if (rng() % 3 == 0)
        s.resize(s.size() - 1); // the last line without its end (or with a lone CR)
    return s;
}

TEST(DrillNumber, FilesConvertAlikeWithAndWithoutIt)
{
    const char *const heads[] = {"",         "M48\nINCH,TZ\n%\n",       "M48\nINCH,LZ\n%\n",
                                 "M72\n",    "INCH,LZ,000.000\n",       "INCH,TZ,00.0000\n",
                                 "METRIC\n", ";FILE_FORMAT=3:5\nINCH\n"};
    std::mt19937 rng(2026);
    int converted = 0;
    for (int i = 0; i < 600; ++i) {
        // Some bodies long enough for many lines in a row of the loop for
        // common lines (drill_fast), which reads 48 bytes ahead.
        std::string in = std::string(heads[rng() % 8]) + random_body(rng, i % 3 ? 12 : 40);
        ConvertOptions options;
        if (rng() % 4 == 0) {
            options.integer_digits = int(rng() % 7);
            options.decimal_digits = int(rng() % 7);
        }
        converted += expect_alike(in, options);
    }
    EXPECT_GT(converted, 200); // most files convert, so the outputs are compared
}

// Lines at the edges of the loop for common lines, among common lines so
// that the loop is running when it meets them: every count of digits it
// takes (its shuffle rows), one digit more than the format holds, values
// at the limit of eight integer digits, every count of leading zeros, and
// letters or line ends it must leave.
TEST(DrillNumber, EdgesOfTheCommonLinesConvertAlike)
{
    struct Case {
        const char *head;
        int integer, decimal; // options; -1: as the file says
        const char *line;
    };
    const char *const lz = "M48\nINCH,LZ\n%\n", *const tz = "M48\nINCH,TZ\n%\n";
    const Case cases[] = {
        {tz, 4, 4, "X1Y12\n"},
        {tz, 4, 4, "X123Y1234\r\n"},
        {tz, 4, 4, "X12345Y123456\n"},
        {tz, 4, 4, "X1234567Y1234567\r\n"},
        {tz, 4, 4, "X12345678Y12345678\n"},
        {tz, 4, 4, "X12345678\r\nY1234567\n"},
        {lz, 4, 4, "X1234567Y12345678\n"},
        {lz, 3, 5, "X12345678Y1234567\r\n"},
        {lz, 4, 4, "X1Y1234567\nX1234567Y1\n"},
        {lz, 6, 0, "X123456Y654321\n"},
        {tz, 6, 6, "X12345678Y1\n"},
        {tz, 0, 6, "X123456Y1\r\n"},
        // One digit more than the format holds: refused, also where the
        // value would fit.
        {tz, 2, 4, "X1234567\n"},
        {tz, 2, 4, "X0123456\n"},
        {tz, 2, 4, "X012345Y0123456\r\n"},
        {tz, 3, 4, "X00123456Y1\n"},
        {lz, 3, 4, "X12345678Y1\n"},
        {tz, 3, 5, "X1Y123456789\n"},
        // Eight integer digits of millimetres and one more: 39.3700 in is
        // 999.99800 mm, 39.3701 in 1000.00054.
        {tz, 2, 4, "X393700Y393701\n"},
        {tz, 2, 4, "X393701Y393700\r\n"},
        {tz, 2, 4, "X393700\nY393701\n"},
        {lz, 4, 4, "X00393700Y00393701\n"},
        {lz, 4, 4, "X00100000Y00000123\r\nX00000123Y00100000\n"},
        {tz, 6, 0, "X393700Y3937\n"},
        // Integer parts of every length, to a last 0 before the point.
        {tz, 2, 4, "X1Y3937\nX3938Y39370\nX39371Y3\n"},
        {tz, 6, 0, "X3Y39\nX393Y3937\nX39370Y393700\n"},
        {lz, 2, 5, "X0000001Y0393700\n"},
        // The rarer lines it takes too: tool changes, repeats and slots,
        // and their edges (refused here: a CR within, a Y or Z without a
        // number, a command, a number longer than the format); a slot
        // with either half out of the loop's range is left whole.
        {tz, 2, 4, "T1\nT12\r\n"},
        {tz, 2, 4, "T1234567890123456\nT12345678901234567\nT1234567890123456789012345678901\n"},
        {tz, 2, 4, "T\nT1C0.02\nT1 \nT+1\n"},
        {tz, 2, 4, "T1\r\r\n"},
        {tz, 2, 4, "R6X1000Y0\r\nR12X012345\nR3Y1\n"},
        {tz, 4, 4, "R12345678X1Y00393700\nR123456789X1Y1\nR12345678901234567890X1\n"},
        {tz, 2, 4, "R5\nR2Y-1\nR2X1Y1G85X2Y2\n"},
        {tz, 2, 4, "R2X1\rY1\n"},
        {tz, 2, 4, "RX1Y1\n"},
        {tz, 2, 4, "R2X12Y\n"},
        {tz, 2, 4, "X062950Y009227G85X063450Y009227\r\nX1G85Y2\nY1G85X2Y3\r\n"},
        {lz, 4, 4, "X12345678Y12345678G85X12345678Y12345678\r\n"},
        {tz, 4, 4, "X00393700Y00393700G85X00393700Y00393700\r\n"},
        {tz, 2, 4, "X1Y2G85X3Y4G85X5\nX1Y2G85\nX1Y2G84X3Y4\nX1Y2GA5X3Y4\n"},
        {tz, 2, 4, "X1G85X2\r\r\n"},
        {tz, 2, 4, "X1Y2G85X3Y4Z\n"},
        {tz, 2, 4, "X1G85X2\rX3\n"},
        {tz, 2, 4, "X393701Y1G85X1Y1\nX1Y1G85X1Y393701\n"},
        {tz, 2, 4, "X1Y1G85X1234567\n"},
        // What the loop must leave.
        {tz, 2, 4, "X12Y\n\n"},
        {tz, 2, 4, "X12Y\r\n"},
        {tz, 2, 4, "Y12X34\n"},
        {tz, 2, 4, "Y12Y34\n"},
        {tz, 2, 4, "X12X34\n"},
        {tz, 2, 4, "Z12Y34\n"},
        {tz, 2, 4, "X12Y34\r\r\n"},
        {tz, 2, 4, "X12Y34\rX1\n"},
        {tz, 2, 4, "X12Y34 \n"},
        {tz, 2, 4, "X12Y34Z\n"},
    };
    const std::string common = "X012345Y054321\r\nX5000\n";
    for (const Case &c : cases) {
        std::string in = c.head;
        for (int i = 0; i < 4; ++i)
            in += common;
        for (int i = 0; i < 3; ++i)
            in += c.line;
        for (int i = 0; i < 4; ++i)
            in += common;
        ConvertOptions options;
        options.integer_digits = c.integer;
        options.decimal_digits = c.decimal;
        expect_alike(in, options);
    }
}

// Where the file does not say which zeros it leaves off, the loop takes
// only full-width numbers, and only while no line is held for a number
// that reads differently either way, nor is every number refused for a
// companion file that does not agree; so full-width lines before, among
// and after held lines, and numbers that settle or contradict the zeros.
TEST(DrillNumber, OpenZerosConvertAlike)
{
    struct Case {
        const char *head, *lines;
        const char *conflict; // the companion files' disagreement, or none
    };
    const Case cases[] = {
        {"M48\nINCH\n%\n", "X1234Y5678\n", nullptr},
        {"M48\nINCH\n%\n", "X1234Y5678\nX0123\n", nullptr},
        {"M48\nINCH\n%\n", "X1234Y5678\r\nX12300\r\n", nullptr},
        {"M48\nINCH\n%\n", "X0123\nX1230\n", nullptr},
        {"M48\nINCH\n%\n", "X1230\nX0123\n", nullptr},
        {"", "X1234\nY0123\n", nullptr},
        {";FILE_FORMAT=3:5\nINCH\n", "X12345Y1234\nX01234567Y12345670\n", nullptr},
        {"M48\nINCH\n%\n", "X1234Y5678\n", "the two companion files disagree"},
        {"M48\nINCH,TZ\n%\n", "X1234Y5678\n", "the two companion files disagree"},
        // Tool changes, repeats and slots of full-width numbers or not.
        {"M48\nINCH\n%\n", "T1\nR2X123456Y0\nX123456Y1G85X000001Y123456\n", nullptr},
        {"M48\nINCH\n%\n", "T1\nR2X123456Y654321\nX123456Y1G85X1Y123456\nX0123\n", nullptr},
        {"M48\nINCH\n%\n", "X1234Y5678G85X1234Y5678\n", "the two companion files disagree"},
    };
    const std::string full = "X012345Y054321\r\nX500000\n";
    for (const Case &c : cases) {
        std::string in = c.head;
        for (int i = 0; i < 4; ++i)
            in += full;
        in += c.lines;
        for (int i = 0; i < 4; ++i)
            in += full;
        in += c.lines;
        for (int i = 0; i < 4; ++i)
            in += full;
        ConvertOptions options;
        if (c.conflict)
            options.companion.conflict = c.conflict;
        expect_alike(in, options);
    }
}

// The common lines' loop runs compiled for each instruction set the
// processor has: a call the compiler dropped, or a dispatch that never
// chose AVX2, would leave that loop untested.
TEST(DrillNumber, CommonLinesRunWithEachInstructionSet)
{
    std::string in = "M48\nINCH,TZ\n%\n";
    for (int l = 0; l < 20; ++l)
        in += "X012345Y054321\r\nX5000\r\n";
    LineIsa widest = line_isa();
    Result general = convert(in, in.size(), false, ConvertOptions());
    for (LineIsa isa : {LineIsa::sse2, LineIsa::avx2}) {
        if (!line_isa_available(isa))
            continue;
        use_line_isa(isa);
        long before = line_isa_runs(isa);
        Result fast = convert(in, in.size(), true, ConvertOptions());
        EXPECT_GT(line_isa_runs(isa), before) << static_cast<int>(isa);
        EXPECT_EQ(fast.out, general.out) << static_cast<int>(isa);
    }
    use_line_isa(widest);
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) {
        EXPECT_TRUE(line_isa_available(LineIsa::avx2));
        EXPECT_EQ(widest, LineIsa::avx2);
    }
}

// Output several times what the buffer holds, of common lines with tool
// changes, repeats and slots among them: the loop runs into all the room
// the buffer has, stops for room, goes on, and writes nothing past it
// (under ASan).
TEST(DrillNumber, OutputOfManyBuffersConvertsAlike)
{
    std::mt19937 rng(29);
    std::string in = "M48\nINCH,TZ\n%\n";
    auto number = [&] { return std::to_string(rng() % 393700); };
    for (int l = 0; l < 40000; ++l) {
        unsigned kind = rng() % 40;
        if (kind == 0)
            in += "T" + std::to_string(1 + rng() % 20);
        else if (kind == 1)
            in += "R" + std::to_string(2 + rng() % 8) + "X1000Y0";
        else if (kind == 2)
            in += "X" + number() + "Y" + number() + "G85X" + number() + "Y" + number();
        else
            in += "X" + number() + (kind % 5 ? "Y" + number() : "");
        in += rng() % 2 ? "\r\n" : "\n";
    }
    in += "M30\n";
    Result general = convert(in, in.size(), false, ConvertOptions());
    ASSERT_TRUE(general.ok) << general.refusal.what;
    ASSERT_GT(general.out.size(), 4 * (size_t(1) << 17));
    LineIsa widest = line_isa();
    for (LineIsa isa : {LineIsa::sse2, LineIsa::avx2}) {
        if (!line_isa_available(isa))
            continue;
        use_line_isa(isa);
        for (size_t cut : {size_t(0), in.size() / 3, in.size()}) {
            Result fast = convert(in, cut, true, ConvertOptions());
            ASSERT_TRUE(fast.ok) << fast.refusal.what;
            EXPECT_TRUE(fast.out == general.out) << "cut " << cut;
            EXPECT_EQ(fast.report.details, general.report.details);
        }
    }
    use_line_isa(widest);
}

// Lines far longer than the fast way takes, of numbers that grow most
// ("X1" in 6.6 is "X0.0000254"): they take the general way whole, and no
// room reserved for a short line is overrun.
TEST(DrillNumber, LongLinesOfShortNumbersConvertAlike)
{
    std::string in = "M48\nINCH,LZ\n%\n";
    for (int l = 0; l < 60; ++l) {
        for (int w = 0; w < 20 + 10 * l; ++w)
            in += w % 2 ? "Y1" : "X1";
        in += l % 2 ? "\r\n" : "\n";
    }
    ConvertOptions options;
    options.integer_digits = 6;
    options.decimal_digits = 6;
    Result general = convert(in, in.size(), false, options);
    ASSERT_TRUE(general.ok) << general.refusal.what;
    for (size_t cut : {size_t(0), in.size() / 2, in.size()}) {
        Result fast = convert(in, cut, true, options);
        ASSERT_TRUE(fast.ok) << fast.refusal.what;
        EXPECT_EQ(fast.out, general.out);
    }
}

} // namespace
