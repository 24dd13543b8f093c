// gbrmetric on drill files, as a user runs it, checked against gerbv: the
// inch Excellon files gerbv ships convert and gerbv reads the same holes
// from input and output (or they are refused, or already metric and kept
// byte for byte); a small generated file per drill feature is read the same
// way; and a board of both kinds converts with -d.
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string examples = "/usr/share/doc/gerbv/examples/";

// gbrmetric run in `cwd`, so that names in its messages are as given.
ProgramResult gbrmetric(const std::vector<std::string> &args, const std::string &cwd = "")
{
    std::vector<std::string> argv{GBRMETRIC_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, "", cwd);
}

bool have_examples() { return have_gerbv() && access((examples + "hellboard").c_str(), R_OK) == 0; }

// gerbv's readings of two files (`kind` "drill" or "rs274x"), line by line:
// "" when they agree, else the first difference.
std::string disagreement(const std::string &original, const std::string &converted,
                         const char *kind = "drill")
{
    bool read_original, read_converted;
    std::vector<std::string> a = gerbv_export(original, kind, read_original);
    std::vector<std::string> b = gerbv_export(converted, kind, read_converted);
    if (!read_original || !read_converted || a.size() < 4)
        return "gerbv did not read " + original + " or " + converted;
    return exports_differ(a, b);
}

// tracespace's plots of two files: "" when they agree, else the first difference.
std::string tracespace_disagreement(const std::string &original, const std::string &converted)
{
    std::vector<Plot> plots = tracespace_plots({original, converted}, "drill");
    return plots_differ(plots[0], plots[1]);
}

const char NO_TRACESPACE[] = "tracespace's reader is not installed (npm packages gerber-parser "
                             "and gerber-plotter, scripts/install-deps --tests)";

// What becomes of each drill file gerbv ships.
enum class Outcome { converted, kept, refused };

struct Example {
    const char *file;
    Outcome outcome;
    // converted: the format it is read in, as -v says it; refused: the reason.
    const char *what;
    // gerbv's own reading of the original is a guess that differs from the
    // file's stated format: this line is left out of the copy gerbv reads.
    const char *guess_line = nullptr;
    // Why tracespace's reading of input and output differs, from the file.
    const char *tracespace_cannot = nullptr;
};

const Example drill_examples[] = {
    // G90 and M72 before M48, a second empty header, no LZ/TZ, no format: 2.4
    // with leading zeros left off is the default, and the coordinates (up to
    // X76614, on a board 7.7 in wide) fit it.
    {"ekf2/drill0.exc", Outcome::converted, "inch 2.4 TZ"},
    {"ekf2/drill1.exc", Outcome::converted, "inch 2.4 TZ"},
    {"ekf2/drill20.exc", Outcome::converted, "inch 2.4 TZ"},
    {"ekf2/drill30.exc", Outcome::converted, "inch 2.4 TZ"},
    // INCH,TZ with all six digits written.
    {"hellboard/hellboard.plated-drill.cnc", Outcome::converted, "inch 2.4 TZ"},
    // gEDA PCB: INCH,TZ, four-digit coordinates (X3070 = 0.3070 in).
    {"numpres/numpres.pcb.output_plated-drill.grb", Outcome::converted, "inch 2.4 TZ"},
    {"numpres/numpres.pcb.output_unplated-drill.grb", Outcome::converted, "inch 2.4 TZ", nullptr,
     "tools and no hole: tracespace draws nothing from it, gerbv lists the tools"},
    // OrCAD: no header and no unit at all; inch is Excellon's default and
    // what gerbv takes; the output says M71.
    {"orcad/thruhole.tap", Outcome::converted, "inch 2.4 TZ"},
    // Protel: ;FILE_FORMAT=2:3 and INCH,LZ. Every number keeps its leading
    // zero (X0152, Y00455), so the digits are the left end: 01.52, 00.455.
    // gerbv, given the comment, reads them as the right end (0.152 beside
    // 3.035 for X03035), a scatter no board has; without the comment it reads
    // INCH,LZ in 2.4, which for two integer digits is the same as 2:3.
    {"protel-pnp/SE_SG_IF_V2.TXT", Outcome::converted, "inch 2.3 LZ", ";FILE_FORMAT=2:3"},
    // Already metric: copied byte for byte.
    {"amacro-ref/jj1.drl", Outcome::kept, ""},
    {"nollezappare/ThruHolePlated.ncd", Outcome::kept, ""},
    // The same board's EIA (RS-358) punched-tape drill file: not text.
    {"protel-pnp/SE_SG_IF_V2.DRL", Outcome::refused, "binary data"},
};

std::string without_line(const std::string &bytes, const std::string &line)
{
    std::string s = bytes;
    size_t at = s.find(line);
    if (at != std::string::npos) {
        size_t end = s.find('\n', at);
        s.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    return s;
}

class GerbvDrillExamples : public testing::TestWithParam<Example> {};

TEST_P(GerbvDrillExamples, ConvertWithGerbvAgreeingOrAreKeptOrRefused)
{
    const Example &e = GetParam();
    if (!have_examples())
        GTEST_SKIP() << "gerbv and its examples are not installed (Debian package gerbv)";
    TempDir dir;
    const std::string in = examples + e.file;
    const std::string out = dir.file("converted.drl");
    ProgramResult r = gbrmetric({"-v", "-o", out, in});
    switch (e.outcome) {
    case Outcome::converted: {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Excellon"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(e.what), std::string::npos) << r.err;
        std::string original = in;
        if (e.guess_line) {
            original = dir.file("as-read.drl");
            dir.write("as-read.drl", without_line(read_file(in), e.guess_line));
        }
        EXPECT_EQ(disagreement(original, out), "");
        if (have_tracespace() && !e.tracespace_cannot) {
            EXPECT_EQ(tracespace_disagreement(in, out), "");
        }
        break;
    }
    case Outcome::kept:
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(out), read_file(in));
        break;
    case Outcome::refused:
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(e.what), std::string::npos) << r.err;
        EXPECT_FALSE(dir.exists("converted.drl"));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Gerbv, GerbvDrillExamples, testing::ValuesIn(drill_examples),
                         [](const testing::TestParamInfo<Example> &i) {
                             std::string n = i.param.file;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// One small file per drill feature. Routing (G00-G03) is not among them:
// gerbv does not read rout mode; its exact bytes are in excellon_test.
struct Feature {
    const char *name;
    std::string bytes;
    // Why tracespace's reading of input and output differs, from the file.
    const char *tracespace_cannot = nullptr;
};

std::string long_incremental_chain()
{
    // 300 steps of 0.0001 in: any rounding of a step would add up.
    std::string s = "M48\nINCH,TZ\nICI,ON\nT1C0.01\n%\nT1\nX1000Y1000\n";
    for (int i = 0; i < 300; ++i)
        s += i % 3 == 2 ? "Y0001\n" : "X0001\n";
    return s + "M30\n";
}

const Feature features[] = {
    {"TZ_implied", "M48\nINCH,TZ\nT1C0.028\n%\nT1\nX023268Y017868\nX3070Y2010\nY9\nM30\n"},
    {"LZ_implied", "M48\nINCH,LZ\nT1C0.028\n%\nT1\nX0152Y00455\nX03035Y0166\nX1Y01\nM30\n"},
    // tracespace guesses the zeros from the first coordinate and takes X5 as
    // 50 in; Excellon's default, which gerbv takes too, leaves leading zeros
    // off, and X76614 beside it is 7.6614 in, the board's width then.
    {"neither_LZ_nor_TZ", "M48\nINCH\nT1C0.035\n%\nT1\nX5Y12345\nX76614\nM30\n",
     "tracespace guesses the zeros from X5"},
    {"decimal_coordinates", "M48\nINCH,TZ\nT1C0.0350\n%\nT1\nX1.5Y0.25\nX2.Y0.0001\nX.125\nM30\n"},
    {"header_format", "M48\nINCH,TZ,00.0000\nT1C0.02\n%\nT1\nX1500Y15\nM30\n"},
    {"crlf", "M48\r\nINCH,TZ\r\nT1C0.02\r\n%\r\nT1\r\nX1500Y1500\r\nM30\r\n"},
    {"slots_G85", "M48\nINCH,TZ\nT1C0.02\n%\nT1\nX1000Y2000G85X3000Y2500\nX1.Y1.G85X2.Y1.5\nM30\n"},
    {"repeats", "M48\nINCH,TZ\nT1C0.02\n%\nT1\nX1000Y2000\nR3X0500Y0\nR2X0Y1250\nM30\n"},
    {"incremental_ICI", long_incremental_chain()},
    {"incremental_G91", "M48\nINCH,TZ\nT1C0.02\n%\nT1\nG91\nX1000Y1000\nX0333\nX0333\nY0001\n"
                        "G90\nX1000\nM30\n"},
    {"tools_in_the_body", "M48\nINCH,TZ\n%\nT1C0.02\nX1000Y2000\nT2C0.04F100S200\nX1.5Y2.25\n"
                          "T3C.125\nX2000Y500\nM30\n"},
    {"M72_in_the_body", "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX10000Y20000\nM72\nX1000Y2000\nM30\n",
     "tracespace keeps the first unit, mm, for the inch part after M72"},
    {"M72_before_the_header", "G90\nM72\nM48\nT1C0.012\nT2C0.028\n%\nT2\nX69724Y10689\nX43740\n"
                              "T1\nY5\nM30\n"},
    {"no_unit_at_all", "%\nT1C0.028F200S100\nX002250Y002300\nT2C0.034\nX010000Y002200\nM30\n"},
    // The output states its unit before the first tool: gerbv read T1C6.3500
    // before METRIC,TZ as 6.35 in, and ignored an M71 after ;FILE_FORMAT.
    {"tools_before_the_unit_statement", "M48\nT1C0.250\nINCH,TZ\n%\nT1\nX10000Y10000\nM30\n"},
    {"no_unit_after_a_format_comment",
     "M48\n;FILE_FORMAT=2:4\nT1C0.02\n%\nT1\nX010000Y015000\nM30\n"},
    {"M71_TZ_is_metric", "M48\nM71,TZ\nT1C0.8\n%\nT1\nX10000Y10000\nM30\n"},
    // All six digits: gerbv ignores the zeros of M72,LZ (reads X01 as
    // 0.0001 in, where LZ makes it 1 in), which excellon_test checks.
    {"M72_LZ_is_inch", "M48\nM72,LZ\nT1C0.02\n%\nT1\nX010000Y015000\nM30\n"},
};

class GerbvDrillFeatures : public testing::TestWithParam<Feature> {};

TEST_P(GerbvDrillFeatures, ReadTheSameFromInputAndOutput)
{
    const Feature &f = GetParam();
    if (!have_gerbv())
        GTEST_SKIP() << "gerbv is not installed (Debian package gerbv)";
    TempDir dir;
    dir.write("in.drl", f.bytes);
    ProgramResult r = gbrmetric({"-o", dir.file("out.drl"), dir.file("in.drl")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(disagreement(dir.file("in.drl"), dir.file("out.drl")), "");
    if (!have_tracespace())
        GTEST_SKIP() << "gerbv agreed; " << NO_TRACESPACE;
    if (!f.tracespace_cannot) {
        EXPECT_EQ(tracespace_disagreement(dir.file("in.drl"), dir.file("out.drl")), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Gerbv, GerbvDrillFeatures, testing::ValuesIn(features),
                         [](const testing::TestParamInfo<Feature> &i) { return i.param.name; });

// Headerless files that do not state their zeros, read as their numbers
// say. gerbv guesses leading zeros left off, and so reads PADS's X013 as
// 0.0013 in, where the leading zero it keeps means trailing zeros are left
// off (1.3 in). gerbv is given the file with that reading stated (INCH,LZ
// in a header of its own), and must read it as it reads the output.
struct Settled {
    const char *name;
    const char *bytes;
    const char *stated;
};

const Settled settled[] = {
    {"pads_leading_zeros_kept", "%\nT1C.018F095S3\nX013Y012\nX01375Y01405\nX002Y009\nM30\n",
     "M48\nINCH,LZ\n%\nT1C.018F095S3\nX013Y012\nX01375Y01405\nX002Y009\nM30\n"},
    {"undecided_until_a_leading_zero", "%\nT1C.018\nX5Y12\nX13Y12\nX013Y012\nM30\n",
     "M48\nINCH,LZ\n%\nT1C.018\nX5Y12\nX13Y12\nX013Y012\nM30\n"},
    {"undecided_until_a_trailing_zero", "%\nT1C.018\nX5Y12\nX130Y12\nM30\n",
     "M48\nINCH,TZ\n%\nT1C.018\nX5Y12\nX130Y12\nM30\n"},
};

class GerbvSettledZeros : public testing::TestWithParam<Settled> {};

TEST_P(GerbvSettledZeros, ReadAsTheNumbersSay)
{
    const Settled &c = GetParam();
    if (!have_gerbv())
        GTEST_SKIP() << "gerbv is not installed (Debian package gerbv)";
    TempDir dir;
    dir.write("in.drl", c.bytes);
    dir.write("stated.drl", c.stated);
    ProgramResult r = gbrmetric({"-o", dir.file("out.drl"), dir.file("in.drl")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(disagreement(dir.file("stated.drl"), dir.file("out.drl")), "");
}

INSTANTIATE_TEST_SUITE_P(Gerbv, GerbvSettledZeros, testing::ValuesIn(settled),
                         [](const testing::TestParamInfo<Settled> &i) { return i.param.name; });

// A board of both kinds in one run, as the README shows it: the two copper
// layers and the drill file, each written under its own name into OUT.
TEST(GbrmetricBoard, ConvertsGerberLayersAndTheDrillFileIntoADirectory)
{
    TempDir dir;
    const std::string data = std::string(GBRSCALE_SOURCE_DIR) + "/tests/data/board/";
    for (const char *name : {"board.gtl", "board.gbl", "board.drl"})
        dir.write(name, read_file(data + name));
    ASSERT_EQ(mkdir(dir.file("OUT").c_str(), 0755), 0);
    ProgramResult r = gbrmetric({"-d", "OUT", "board.gtl", "board.gbl", "board.drl"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("OUT/board.drl"), read_file(data + "board.drl.expected"));
    for (const char *name : {"board.gtl", "board.gbl"}) {
        std::string out = dir.read(std::string("OUT/") + name);
        EXPECT_NE(out.find("%MOMM*%"), std::string::npos) << name;
        EXPECT_EQ(out.find("%MOIN*%"), std::string::npos) << name;
        EXPECT_EQ(dir.read(name), read_file(data + name)) << "input changed: " << name;
    }
    ProgramResult check =
        gbrmetric({"--check", "OUT/board.gtl", "OUT/board.gbl", "OUT/board.drl"}, dir.path());
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "OUT/board.gtl: Gerber, mm\nOUT/board.gbl: Gerber, mm\n"
                         "OUT/board.drl: Excellon, mm\n");
    if (!have_gerbv())
        GTEST_SKIP() << "gerbv is not installed (Debian package gerbv): not compared";
    EXPECT_EQ(disagreement(dir.file("board.drl"), dir.file("OUT/board.drl")), "");
    for (const char *name : {"board.gtl", "board.gbl"})
        EXPECT_EQ(disagreement(dir.file(name), dir.file(std::string("OUT/") + name), "rs274x"), "")
            << name;
}

// --check and -v name the kind, and say when a drill file's format was
// only Excellon's default.
TEST(GbrmetricDrillCli, CheckAndVerboseNameTheKindAndAnAssumedFormat)
{
    TempDir dir;
    dir.write("stated.drl", "M48\nINCH,TZ,00.0000\nT1C0.02\n%\nT1\nX1000Y1000\nM30\n");
    dir.write("assumed.drl", "M48\nINCH,TZ\nT1C0.02\n%\nT1\nX1000Y1000\nM30\n");
    dir.write("metric.drl", "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX1000Y1000\nM30\n");
    ProgramResult check =
        gbrmetric({"--check", "stated.drl", "assumed.drl", "metric.drl"}, dir.path());
    EXPECT_EQ(check.status, 1); // one is in inches
    EXPECT_EQ(check.out, "stated.drl: Excellon, inch\n"
                         "assumed.drl: Excellon, inch (format assumed)\n"
                         "metric.drl: Excellon, mm\n");
    ProgramResult v = gbrmetric({"-v", "-o", "out.drl", "assumed.drl"}, dir.path());
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(
        v.err.find("assumed.drl: Excellon, inch (format assumed): coordinates 2, tool sizes 1"),
        std::string::npos)
        << v.err;
    EXPECT_NE(v.err.find("inch 2.4 TZ -> mm"), std::string::npos) << v.err;
    // --format and --zeros say what the file does not: no longer assumed.
    ProgramResult told =
        gbrmetric({"--check", "--format", "2.4", "--zeros", "TZ", "assumed.drl"}, dir.path());
    EXPECT_EQ(told.out, "assumed.drl: Excellon, inch\n");
}

// What --check and -v say of a file that does not state its format: the
// zeros its numbers settle, and a refusal naming the options where its
// numbers contradict the format assumed.
TEST(GbrmetricDrillCli, CheckSaysHowTheNumbersWereReadOrRefuses)
{
    TempDir dir;
    dir.write("pads.drl", "%\nT1C.018F095S3\nX013Y012\nX01375Y01405\nM30\n");
    dir.write("allegro.drl", ";LEADER: 12\n%\nG90\nT01\nX00335059Y00204567\nM30\n");
    ProgramResult check = gbrmetric({"--check", "pads.drl", "allegro.drl"}, dir.path());
    EXPECT_EQ(check.status, 2);
    // Neither states its unit: inch is Excellon's default.
    EXPECT_EQ(check.out, "pads.drl: Excellon, inch (unit and format assumed)\n");
    EXPECT_EQ(check.err,
              "gbrmetric: allegro.drl:5: cannot read \"X00335059\" in the format 2.4 TZ: "
              "8 digits, more than its 6 (format assumed: the file states none); give "
              "--format and --zeros\n");
    ProgramResult v = gbrmetric({"-v", "-o", "out.drl", "pads.drl"}, dir.path());
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.err.find("inch 2.4 LZ -> mm with decimal points; zeros from the numbers: "
                         "\"X013\" on line 3 keeps a leading zero"),
              std::string::npos)
        << v.err;
    ProgramResult told =
        gbrmetric({"--check", "--format", "3.5", "--zeros", "LZ", "allegro.drl"}, dir.path());
    EXPECT_EQ(told.status, 1);
    EXPECT_EQ(told.out, "allegro.drl: Excellon, inch (unit assumed)\n");
}

// Allegro writes no format into its drill files; its nc_param.txt beside
// them has it. gerbv cannot read such a file on its own (it takes 2.4), so
// it is given the input with that format stated (;FILE_FORMAT=3:5 and all
// eight digits, which gerbv reads right).
TEST(GbrmetricDrillCli, AllegroFormatFromTheFileBesideIt)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("art").c_str(), 0755), 0);
    const std::string body = "%\nG90\nT01C.035\nX00335059Y00204567\nX01000000Y00250000\nM30\n";
    dir.write("art/b-1-4.drl", ";LEADER: 12\n" + body);
    dir.write("art/m-1-2.drl", ";LEADER: 12\n%\nG90\nT01\nX4890000Y3835000\nM30\n");
    dir.write("art/nc_param.txt", "INTEGER-PLACES         3\nDECIMAL-PLACES         5\n"
                                  "OUTPUT-UNITS           ENGLISH\nSUPPRESS-LEAD-ZEROES   NO\n"
                                  "SUPPRESS-TRAIL-ZEROES  NO\n");
    ProgramResult check = gbrmetric({"--check", "art/b-1-4.drl"}, dir.path());
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "art/b-1-4.drl: Excellon, inch (format from art/nc_param.txt)\n");
    ProgramResult v = gbrmetric({"-v", "-o", "out.drl", "art/b-1-4.drl"}, dir.path());
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.err.find("inch 3.5 with every digit -> mm with decimal points; read as "
                         "art/nc_param.txt says; no unit stated, inch from art/nc_param.txt"),
              std::string::npos)
        << v.err;
    EXPECT_EQ(dir.read("out.drl"),
              ";LEADER: 12\n%\nG90\nM71\nT01C0.8890\nX85.104986Y51.960018\nX254.000000Y63.500000\n"
              "M30\n");
    // Its numbers contradict the 2.5 of another nc_param.txt: refused.
    dir.write("art/nc_param.txt", "FORMAT 2.5\nOUTPUT-UNITS ENGLISH\n");
    check = gbrmetric({"--check", "art/b-1-4.drl"}, dir.path());
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.err, "gbrmetric: art/b-1-4.drl:5: cannot read \"X00335059\" in the format 2.5 "
                         "TZ: 8 digits, more than its 7 (format from art/nc_param.txt); give "
                         "--format and --zeros\n");
    // A metric one: its unit is the companion's, and it is kept as it is.
    dir.write("art/nc_param.txt", "FORMAT 2.5\nOUTPUT-UNITS METRIC\n");
    check = gbrmetric({"--check", "art/m-1-2.drl"}, dir.path());
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "art/m-1-2.drl: Excellon, mm (format from art/nc_param.txt)\n");
    // --format alone leaves the companion's unit (and zeros) to be read.
    check = gbrmetric({"--check", "--format", "3.5", "art/b-1-4.drl"}, dir.path());
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "art/b-1-4.drl: Excellon, mm (format from art/nc_param.txt)\n");
    if (!have_gerbv())
        GTEST_SKIP() << "gerbv is not installed (Debian package gerbv): not compared";
    dir.write("stated.drl", "M48\n;FILE_FORMAT=3:5\nINCH,TZ\n" + body);
    EXPECT_EQ(disagreement(dir.file("stated.drl"), dir.file("out.drl")), "");
}

// Eagle set to 1/100000 inch writes X183020 (1.83020 in), which 2.4, its
// Excellon file's only reading without the board.dri beside it, takes for
// 18.3020 in. gerbv is given the file with the format stated.
TEST(GbrmetricDrillCli, EagleDecimalsFromItsDrillInfo)
{
    TempDir dir;
    const std::string body = "T01C0.0236\n%\nT01\nX183020Y46910\nX1342Y1711\nM30\n";
    dir.write("board.drd", "%\nM48\nM72\n" + body);
    dir.write("board.dri", "Drill File Info:\n\n Data Mode         : Absolute\n"
                           " Units             : 1/100000 Inch\n");
    ProgramResult v = gbrmetric({"-v", "-o", "out.drl", "board.drd"}, dir.path());
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.err.find("board.drd: Excellon, inch (format from board.dri)"), std::string::npos)
        << v.err;
    EXPECT_EQ(dir.read("out.drl"), "%\nM48\nMETRIC\nT01C0.59944\n%\nT01\nX46.487080Y11.915140\n"
                                   "X0.340868Y0.434594\nM30\n");
    // The decimals alone: the integer digits are Excellon's default 2, so
    // no number has more than 7 digits.
    dir.write("long.drd", "%\nM48\nM72\nT01C0.0236\n%\nT01\nX12345678Y46910\nM30\n");
    dir.write("long.dri", read_file(dir.file("board.dri")));
    ProgramResult l = gbrmetric({"--check", "long.drd"}, dir.path());
    EXPECT_EQ(l.status, 2);
    EXPECT_EQ(l.err, "gbrmetric: long.drd:7: cannot read \"X12345678\" in the format 2.5 TZ: 8 "
                     "digits, more than its 7 (format from long.dri); give --format and --zeros\n");
    if (!have_gerbv())
        GTEST_SKIP() << "gerbv is not installed (Debian package gerbv): not compared";
    dir.write("stated.drl", "M48\n;FILE_FORMAT=2:5\nINCH,TZ\n" + body);
    EXPECT_EQ(disagreement(dir.file("stated.drl"), dir.file("out.drl")), "");
}

// A refused drill file names its line and leaves no output behind.
TEST(GbrmetricDrillCli, RefusalNamesTheLineAndWritesNothing)
{
    TempDir dir;
    dir.write("bad.drl", "M48\nINCH,TZ\nT1C0.02\n%\nT1\nX1000Y1000\nX1.2.3\nM30\n");
    dir.write("good.drl", "M48\nINCH,TZ\nT1C0.02\n%\nT1\nX1000Y1000\nM30\n");
    ASSERT_EQ(mkdir(dir.file("OUT").c_str(), 0755), 0);
    ProgramResult r = gbrmetric({"-d", "OUT", "bad.drl", "good.drl"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "gbrmetric: bad.drl:7: cannot read the number \"X1.2.3\"\n");
    EXPECT_FALSE(dir.exists("OUT/bad.drl"));
    EXPECT_TRUE(dir.exists("OUT/good.drl"));
    EXPECT_TRUE(hidden_files(dir.file("OUT")).empty());
    ProgramResult out = gbrmetric({"bad.drl"}, dir.path());
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.out, "");
}

} // namespace
