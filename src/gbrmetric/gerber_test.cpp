// The Gerber converter's fast path for common data blocks against its
// general path alone: the same bytes (or refusal) and report for every
// file here, fed whole and cut in two at every offset (so that each block is
// also split across two pieces, and near a piece's end).
#include "gbrmetric/converter.h"
#include "gbrmetric/gerber.h"
#include "gbrmetric/gerber_fast.h"
#include "gbrmetric/gerber_format.h"
#include "gbrmetric/line_isa.h"
#include "support/memory_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Outcome {
    bool ok;
    std::string bytes;
    Refusal refusal;
    std::string details;
};

Outcome convert(bool fast, const std::string &in, size_t cut)
{
    StringOut out;
    std::unique_ptr<Converter> c =
        fast ? make_gerber_converter(out, ConvertOptions()) : make_gerber_converter_general(out);
    // Each piece in a buffer of its own size, so that under ASan a read
    // past a piece's end fails the test.
    std::vector<char> first(in.begin(), in.begin() + static_cast<ptrdiff_t>(cut));
    std::vector<char> second(in.begin() + static_cast<ptrdiff_t>(cut), in.end());
    bool ok =
        c->feed(first.data(), first.size()) && c->feed(second.data(), second.size()) && c->finish();
    out.flush();
    return {ok, out.bytes, c->refusal(), c->report().details};
}

// `lines` repeated until the file is long enough for the fast path (it
// keeps clear of a piece's last 80 bytes), between a header and M02.
std::string file(const std::string &header, const std::string &lines, int times = 6)
{
    std::string s = header;
    for (int i = 0; i < times; ++i)
        s += lines;
    return s + "M02*\n";
}

// `block` among common ones, far enough from both ends to be read by the
// fast path when the file is fed whole.
std::string among(const std::string &block, const std::string &header = "")
{
    std::string common = "X1Y1D01*\n";
    return (header.empty() ? std::string("%FSLAX24Y24*%\n%MOIN*%\n") : header) + common + common +
           block + common + common + common + common + common + common + common + common + "M02*\n";
}

const std::string INCH = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\n";
const std::string COMMON = "X12345Y-6789D01*\nG01X00001Y0D02*\nG03X4437Y9211I370J-2061D01*\n"
                           "D11*\nX1Y2D03*\nG1X-0Y-00D1*\nG75*\n*\nX99999Y1D02*\n";

struct Case {
    const char *name;
    std::string text;
};

const Case cases[] = {
    {"common blocks, LF", file(INCH, COMMON)},
    {"common blocks, CRLF",
     file("%FSLAX24Y24*%\r\n%MOIN*%\r\n", "X12345Y-6789D01*\r\nG02X1Y2I3J4D01*\r\nD10*\r\n")},
    {"blocks on one line, blank lines and blanks inside",
     file(INCH, "X1Y2D01*X3Y4D01*\n\n\nX5 Y6D01*\r\r\nX7Y8D01*\t\nX9Y1D01*  \n")},
    {"7 and 8 digits, the widened format's edge", file(INCH, "X1234567Y3937007D01*\nX1Y1D01*\n")},
    {"a value past the widened format", among("X3937008Y1D01*\n")},
    {"8 digits read", file(INCH, "X12345678Y1D01*\n", 2)},
    {"8 digits too many for the widened format", among("X39370079Y1D01*\n")},
    {"a number split by a line end", among("X12\n34Y1D01*\n")},
    {"a sign inside the digits", among("X12-34Y1D01*\n")},
    {"an aperture choice, a lone CR and a block on one line among CRLF lines",
     file("%FSLAX24Y24*%\r\n%MOIN*%\r\n", "X1Y1D01*\r\nD10*\rX2Y2D01*\r\nX1Y1D01*\r\n")},
    {"a byte either side of the digits in a number", among("X1:2Y1D01*\nX1/2Y1D01*\nX1Y1:D01*\n")},
    {"ten digits out (6.5 to 6.6)",
     file("%FSLAX65Y65*%\n%MOIN*%\n", "X9999999Y-9999999D01*\nX100000Y3D01*\n")},
    {"X and Y formats differ", file("%FSLAX35Y24*%\n%MOIN*%\n", "X1234567Y123456D01*\nI5J5*\n")},
    {"trailing zeros omitted",
     file("%FSTAX24Y24*%\n%MOIN*%\n",
          "X12Y-000001D01*\nX123456Y1D01*\nX0Y0D02*\nX12Y34D01*\nX-1Y5D01*\n")},
    {"trailing zeros omitted, one digit too many",
     among("X1234567Y1D01*\n", "%FSTAX24Y24*%\n%MOIN*%\n")},
    {"incremental", file("%FSLIX24Y24*%\n%MOIN*%\n", "X1Y-3D01*\nX333Y5D01*\n")},
    {"incremental and back",
     file(INCH, "X10Y10D01*\nG91*\nX1Y1D01*\nX-3Y2D01*\nG90*\nX5Y5D01*\nG91X1Y1D01*\nG90X2*\n")},
    {"a unit change once incremental coordinates have moved", among("G91*\nG71*\n")},
    {"incremental steps across unit changes, then absolute again",
     file(INCH, "X10Y10D01*\nG91*\nX1Y1D01*\nG71*\nX3Y-2D01*\nG90*\nX5Y5D01*\nG70*\nX7Y7D01*\n"
                "G91*\nY-9D01*\nG71*\nX1D01*\nG90*\n")},
    {"6 decimals, rounded", file("%FSLAX26Y26*%\n%MOIN*%\n", "X1234567Y1D01*\nX1Y-3D01*\n")},
    {"units switching", file(INCH, "X1Y1D01*\nG71*\nX2Y2D01*\nG70*\nX3Y3D01*\nG71X4Y4D01*\n")},
    {"millimetres", file("%FSLAX34Y34*%\n%MOMM*%\n", COMMON)},
    {"comments and codes among the blocks",
     file(INCH, "G04 at 1.000in*\nX1Y1D01*\nG4 x*\nG004X1*\nG54D10*\nM00*\nN12X1Y1D01*\n"
                "%LPD*%\nX2Y2D01*\nD12345*\nX1Y2I3J4X5D01*\n")},
    {"attributes with lengths in comments among the blocks",
     file(INCH, "G04 #@! TO.CHgt,0.05*\nX1Y1D01*\nG04 #@! TA.DrillTolerance,0.002,0*\n"
                "G04 Gerber Fmt 2.4, Leading zero omitted, Abs format (unit inch)*\n")},
    {"a length attribute in a comment that cannot be read", among("G04 #@! TO.CHgt,high*\n")},
    {"a plus sign", among("X+1Y1D01*\n")},
    {"a point", among("X1.5Y1D01*\n")},
    {"no digits", among("XY1D01*\n")},
    {"D without digits", among("X1Y1D*\n")},
    {"G without digits", among("GX1Y1D01*\n")},
    {"a letter not known", among("X1Y1Q01*\n")},
    {"binary data in a block", among("X1Y\x01"
                                     "1D01*\n")},
    {"a byte above 127 in a block", among("X1Y\xc3\xa9"
                                          "1D01*\n")},
    {"bytes above 127 in a comment and an attribute",
     among("G04 B\xc3\xbcrste*\n%TF.ProjectId,B\xc3\xbcrste,1,2*%\n")},
    {"a block that runs into a % statement", among("X1Y1D01%LPD*%\n")},
    {"a coordinate before the format", "%MOIN*%\n" + file("", "X1Y1D01*\n")},
    {"the file ends inside a block", file(INCH, "X1Y1D01*\n") + "X1Y1D01"},
    {"common lines with signs, codes and both line ends",
     file(INCH, "X-1Y-22D01*\nG01X333Y-0D02*\r\nG02X-0Y4444D03*\nG03X55555Y666666D01*\n"
                "X7Y-765432D01*\r\n")},
    {"common lines among others",
     file(INCH, "X1Y2D01*\nG04 pad 0.010in*\nX3Y4D02*\nD11*\nX5Y6D03*\nG03X1Y1I2J2D01*\n"
                "G04X1Y2D01*\nG00X1Y1D01*\nG013X1Y1D01*\nX1Y1D04*\nX1Y1D00*\nX1Y1D011*\n"
                "X1Y1D01**\nX1Y1D01*\r\rX1Y1D01*Y1X1D01*\nX-Y1D01*\nX1Y-D01*\nX1D01*\n")},
    {"a common line past the widened format", among("X1Y3937008D01*\nX2Y2D01*\n")},
    {"a common line with a point", among("X1Y1.5D01*\nX2Y2D01*\n")},
    {"a common line with a minus inside", among("X1Y1-5D01*\nX2Y2D01*\n")},
    {"common lines before a change to incremental",
     file(INCH, "X10Y20D01*\nX-5Y7D01*\nG91*\nX1Y1D01*\nX2Y2D01*\nG90*\nX3Y3D01*\n")},
    {"common arcs and aperture choices",
     file(INCH, "G02X1Y2I3J4D01*\nG03X-5Y-6I-7J-0D01*\r\nD10*\nD1234*\r\nX1Y1I2J2D01*\n"
                "G03X1Y1I2D01*\nG03X1Y1J2I2D01*\nD12345*\nD1234567*\r\nD1*X1Y1D01*\n"
                "G02X1Y1I393701J1D01*\nD11*\r\r\n")},
    {"comments among common lines",
     file(INCH,
          "G04 net 12, 0.010in clearance*\nX1Y1D01*\nG04 1.000in 12.345in .1.234in 1..234in*\r\n"
          "G04*\nG04 #@! TA.AperFunction,Conductor*\nG04  Gerber Fmt 2.4, Leading zero omitted, "
          "Abs format (unit inch)*\nG04 a % sign 2.000in*\nG04 a\ttab 2.000in*\n"
          "G04 \xc2\xb5m 2.000in*\nG04 long " +
              std::string(200, 'x') +
              " 2.000in*\n"
              "G04 9.999in0.001in*\nG04 two\nlines 1.000in*\nG04 G 1.000in*\nG04 X1Y1D01*\n")},
    {"comment values where runs of digits and points begin, and where 16 bytes end",
     file(
         INCH,
         [] {
             std::string c = "G04..1.234in*\nG04 1.2.345in ..1.234in x1.234in*\n"
                             "G04 1.234in1.234in.5.678in 12.345in 1.2345in 1.234i*\n"
                             "G04 \xff 1.000in*\nG04 1.000in*\n";
             for (size_t n = 8; n < 60; n += 3)
                 c += "G04 " + std::string(n, 'a') + " 2.000in*\nX1Y1D01*\n";
             return c;
         }(),
         1)},
    {"comments whose text after a value, or whose '*' and CRLF, cross 16 bytes",
     file(
         INCH,
         [] {
             std::string c;
             for (size_t n = 0; n < 36; ++n)
                 c += "G04 2.000in " + std::string(n, 'a') + "*\nG04 " + std::string(n, 'b') +
                      "*\r\nX1Y1D01*\n";
             return c;
         }(),
         1)},
    {"a comment with a control byte", among("G04 a\x7f 1.000in*\nX1Y1D01*\n")},
    // G0433 is G433, no comment: the general path refuses its text.
    {"a code that begins G04", among("G0433 1.000in*\nX1Y1D01*\n")},
    {"a comment of two lines before a refusal",
     among("G04 two\nlines*\nX1Y1D01*\nX1Y1D01*\nX1Y1D01*\nX1Y1D01*\nX1Y1Q1*\n")},
    {"an arc's centre past the format", among("G02X1Y1I1J-1234567D01*\nX2Y2D01*\n")},
    {"an arc's centre of 8 digits", among("G02X1Y1I12345678J1D01*\nG02X1Y1I1J-00000001D01*\n")},
    {"an arc with another letter", among("G03X1Y1I2Q3D01*\nX2Y2D01*\n")},
    {"an arc with a letter after J", among("G03X1Y1I2J2K3D01*\nX2Y2D01*\n")},
    {"an incremental step past the format from a common line's position",
     among("X-390000Y1D01*\nX-390000Y1D01*\nG91*\nX-3600000D01*\n")},
    {"incremental and rounded after common lines, from their last position",
     file(INCH, "X-12345Y-6789D01*\nX-12345Y-6789D01*\nX-12345Y-6789D01*\n") +
         "%FSLIX26Y26*%\nX1Y1D01*\nX-3Y7D01*\nM02*\n"},
    {"incremental and rounded after arcs, from their last position",
     file(INCH, "X-12345Y-6789D01*\nG03X-2345Y-789I5J-5D01*\nX-12345Y-6789D01*\n"
                "G03X-2345Y-789I5J-5D01*\n") +
         "%FSLIX26Y26*%\nX1Y1D01*\nX-3Y7D01*\nM02*\n"},
    {"a common line's D code with a letter", among("X1Y1D0Q*\nX2Y2D01*\n")},
    {"common lines, trailing zeros omitted",
     file("%FSTAX23Y25*%\n%MOIN*%\n", "X1Y1D01*\nX12345Y-1234567D01*\nX-00001Y0D02*\n")},
    {"common lines, a second format",
     file(INCH, "X1Y1D01*\n%FSLAX25Y26*%\nX123456Y1234567D01*\n%FSLAX23Y23*%\nX12345Y1D01*\n")},
};

// Every instruction set the fast loops can run with here.
std::vector<LineIsa> isas()
{
    std::vector<LineIsa> all;
    for (LineIsa isa : {LineIsa::sse2, LineIsa::avx2})
        if (line_isa_available(isa))
            all.push_back(isa);
    return all;
}

TEST(GerberFastPath, GivesTheGeneralPathsBytesRefusalAndReportAtEveryCut)
{
    LineIsa widest = line_isa();
    for (LineIsa isa : isas())
        for (const Case &c : cases) {
            use_line_isa(isa);
            Outcome want = convert(false, c.text, c.text.size());
            for (size_t cut = 0; cut <= c.text.size(); ++cut) {
                Outcome got = convert(true, c.text, cut);
                ASSERT_EQ(got.ok, want.ok) << c.name << ", cut at " << cut;
                // A refused file's output is thrown away, however far it got.
                if (want.ok) {
                    ASSERT_EQ(got.bytes, want.bytes) << c.name << ", cut at " << cut;
                }
                ASSERT_EQ(got.refusal.line, want.refusal.line) << c.name << ", cut at " << cut;
                ASSERT_EQ(got.refusal.what, want.refusal.what) << c.name << ", cut at " << cut;
                ASSERT_EQ(got.details, want.details) << c.name << ", cut at " << cut;
            }
        }
    use_line_isa(widest);
}

// The loop runs compiled for each instruction set the processor has: a call
// to the AVX2 one that the compiler dropped, or a dispatch that never
// chose it, would leave it untested.
TEST(GerberFastPath, RunsWithEachInstructionSet)
{
    LineIsa widest = line_isa();
    EXPECT_EQ(line_isa_available(LineIsa::avx2),
              __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"));
    std::string in = file(INCH, "X12345Y-6789D01*\nG01X1Y2D02*\n", 20);
    Outcome want = convert(false, in, in.size());
    for (LineIsa isa : isas()) {
        use_line_isa(isa);
        long before = line_isa_runs(isa);
        Outcome got = convert(true, in, in.size());
        EXPECT_GT(line_isa_runs(isa), before) << static_cast<int>(isa);
        EXPECT_EQ(got.bytes, want.bytes) << static_cast<int>(isa);
    }
    use_line_isa(widest);
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) {
        EXPECT_EQ(widest, LineIsa::avx2);
    }
}

// The common lines' loop alone, with each instruction set: it takes every
// line of each common shape, three in a row, up to the 48 bytes it keeps
// clear of the end, and writes them exactly. A line it leaves goes the
// other ways with the same bytes, so only this shows that it leaves none
// it should take (a sign read from the wrong byte, say).
TEST(GerberFastPath, TheLoopTakesEveryCommonLine)
{
    struct Row {
        const char *in, *out;
        long coordinates, comment_values;
        bool moved;
        int64_t x, y; // the last position, in the format's units
    };
    const Row rows[] = {
        {"X1Y2D01*\n", "X254Y508D01*\n", 2, 0, true, 1, 2},
        {"X-12Y-3456D02*\n", "X-3048Y-877824D02*\n", 2, 0, true, -12, -3456},
        {"G01X393700Y-393700D03*\r\n", "G01X99999800Y-99999800D03*\r\n", 2, 0, true, 393700,
         -393700},
        {"X0393700Y-0000001D02*\n", "X99999800Y-254D02*\n", 2, 0, true, 393700, -1},
        {"G01X-0Y0D01*\n", "G01X0Y0D01*\n", 2, 0, true, 0, 0},
        {"G02X0Y-0I-1J22D01*\n", "G02X0Y0I-254J5588D01*\n", 4, 0, true, 0, 0},
        {"G03X-5Y5I5J-5D01*\r\n", "G03X-1270Y1270I1270J-1270D01*\r\n", 4, 0, true, -5, 5},
        {"X1Y1I2J3D01*\n", "X254Y254I508J762D01*\n", 4, 0, true, 1, 1},
        {"G03X393700Y-393700I-3937J-3937D01*\n", "G03X99999800Y-99999800I-999998J-999998D01*\n", 4,
         0, true, 393700, -393700},
        {"D10*\n", "D10*\n", 0, 0, false, 0, 0},
        {"D1234*\r\n", "D1234*\r\n", 0, 0, false, 0, 0},
        {"G04 net 0.010in and 1.250in*\n", "G04 net 0.254mm and 31.750mm*\n", 0, 2, false, 0, 0},
        {"G04 plain*\r\n", "G04 plain*\r\n", 0, 0, false, 0, 0},
        {"X1Y2D01*\r\nD10*\nG01X3Y4D01*\n", "X254Y508D01*\r\nD10*\nG01X762Y1016D01*\n", 4, 0, true,
         3, 4},
    };
    gerber::Format format;
    std::string fs;
    ASSERT_EQ(format.read("FSLAX24Y24", 10, true, fs), "");
    LineIsa widest = line_isa();
    for (LineIsa isa : isas())
        for (const Row &r : rows) {
            use_line_isa(isa);
            std::string in = std::string(r.in) + r.in + r.in;
            size_t taken = in.size();
            in += "M02*" + std::string(43, ' ') + "\n"; // 48 bytes the loop leaves
            std::vector<char> out(4096);
            char *o = out.data();
            gerber_fast::Moves moves;
            const char *q =
                gerber_fast::convert_lines(in.data(), in.data() + in.size(), format.fast_tables, o,
                                           o + out.size() - gerber_fast::LINE_ROOM, moves);
            std::string what =
                std::string(r.in) + " with ISA " + std::to_string(static_cast<int>(isa));
            EXPECT_EQ(q - in.data(), static_cast<ptrdiff_t>(taken)) << what;
            EXPECT_EQ(std::string(out.data(), o), std::string(r.out) + r.out + r.out) << what;
            EXPECT_EQ(moves.lines, 3 * std::count(r.in, r.in + strlen(r.in), '\n')) << what;
            EXPECT_EQ(moves.coordinates, 3 * r.coordinates) << what;
            EXPECT_EQ(moves.comment_values, 3 * r.comment_values) << what;
            EXPECT_EQ(moves.moved, r.moved) << what;
            EXPECT_EQ(moves.x, r.x) << what;
            EXPECT_EQ(moves.y, r.y) << what;
        }
    use_line_isa(widest);
}

// Both paths could be wrong alike: the common blocks' exact bytes.
TEST(GerberFastPath, CommonBlocksExactly)
{
    std::string in = file(INCH, "X12345Y-6789D01*\nG03X1234567Y-0I5J-2061D01*\n", 3);
    std::string block = "X3135630Y-1724406D01*\nG03X313580018Y0I1270J-523494D01*\n";
    std::string want =
        "%FSLAX45Y45*%\n%MOMM*%\n%ADD10C,0.25400*%\nD10*\n" + block + block + block + "M02*\n";
    Outcome got = convert(true, in, in.size());
    EXPECT_TRUE(got.ok) << got.refusal.what;
    EXPECT_EQ(got.bytes, want);
}

// Every X.XXXin value, 0.000in to 9.999in, in comments among common lines:
// the fast path writes their millimetres itself, and must write each one
// as the general path does (the rounding, and the leading digits that go).
TEST(GerberFastPath, EveryCommentValueAsTheGeneralPathWritesIt)
{
    std::string lines;
    for (int v = 0; v < 10000; ++v) {
        char value[8] = {static_cast<char>('0' + v / 1000),
                         '.',
                         static_cast<char>('0' + v / 100 % 10),
                         static_cast<char>('0' + v / 10 % 10),
                         static_cast<char>('0' + v % 10),
                         'i',
                         'n',
                         '\0'};
        lines += std::string("G04 net ") + value + " clearance*\nX1Y1D01*\n";
    }
    std::string in = file(INCH, lines, 1);
    Outcome want = convert(false, in, in.size()), got = convert(true, in, in.size());
    EXPECT_TRUE(want.ok) << want.refusal.what;
    EXPECT_EQ(got.bytes, want.bytes);
    EXPECT_EQ(got.details, want.details);
}

} // namespace
