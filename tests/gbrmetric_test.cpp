// gbrmetric end to end: the built binary on gerbv's shipped examples and on
// a small file for each kind of length, each compared through gerbv, the
// reader nobody here wrote; the refusals; the command line.
#include "support/run_program.h"
#include "support/seeded_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string BIN = GBRMETRIC_BIN;
const std::string EXAMPLES = "/usr/share/doc/gerbv/examples/";

ProgramResult gbrmetric(std::vector<std::string> args, const std::string &stdin_path = "")
{
    args.insert(args.begin(), BIN);
    return run_program(args, stdin_path);
}

// "" when `got` is `want`, else the line where they part, each side of it
// (gtest's own diff of two files of a megabyte takes too long).
std::string first_difference(const std::string &got, const std::string &want)
{
    if (got == want)
        return "";
    size_t at =
        std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin())
            .first -
        got.begin();
    size_t start = got.rfind('\n', at == 0 ? 0 : at - 1);
    start = start == std::string::npos ? 0 : start + 1;
    auto line = [&](const std::string &s) { return s.substr(start, s.find('\n', start) - start); };
    return "line " + std::to_string(std::count(got.begin(), got.begin() + start, '\n') + 1) +
           ": got \"" + line(got) + "\", want \"" + line(want) + "\"";
}

// What gerbv makes of the input and of the output agrees, or why not.
// `kind` is gerbv's: "rs274x" or "drill" (whose export lists the tools first,
// so one of fewer than four lines read nothing).
std::string gerbv_disagrees(const std::string &input, const std::string &output,
                            const std::string &kind = "rs274x")
{
    bool in_ok = false, out_ok = false;
    std::vector<std::string> a = gerbv_export(input, kind, in_ok);
    std::vector<std::string> b = gerbv_export(output, kind, out_ok);
    if (kind == "drill" && a.size() < 4)
        in_ok = false;
    if (!in_ok || !out_ok)
        return std::string("gerbv could not read the ") + (in_ok ? "output" : "input");
    std::string d = exports_differ(a, b);
    return d.empty() ? d : "gerbv's exports differ at " + d;
}

// What tracespace draws from each input and its output agrees, or why not,
// for each pair of files (input, output), read in one run of node.
std::vector<std::string>
tracespace_disagrees(const std::vector<std::pair<std::string, std::string>> &files,
                     const std::string &kind = "gerber")
{
    std::vector<std::string> paths;
    for (const auto &[input, output] : files) {
        paths.push_back(input);
        paths.push_back(output);
    }
    std::vector<Plot> plots = tracespace_plots(paths, kind);
    std::vector<std::string> verdicts;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string d = plots_differ(plots[2 * i], plots[2 * i + 1]);
        verdicts.push_back(d.empty() ? d : "tracespace: " + d);
    }
    return verdicts;
}

const char NO_TRACESPACE[] = "tracespace's reader is not installed (npm packages gerber-parser "
                             "and gerber-plotter, scripts/install-deps --tests)";

// Every inch Gerber file gerbv ships: converted and agreed on by gerbv, or
// refused for the reason named here.
struct Example {
    const char *file;
    const char *refusal; // the message's end, or null when it converts
    // Why tracespace's reading of input and output differs, from the file.
    const char *tracespace_cannot = nullptr;
};

const char BROKEN_APERTURE[] = "98: cannot read the length '0.03260.326'";

const Example examples[] = {
    // The moire (ADD18) rotates its crosshair by 40 degrees: tracespace rounds
    // the rotated ends to 1e-8 of the file's unit before it works out the
    // bar's corners, which in inches puts a corner 5 nm off the one the
    // file's 0.005 in and 0.5 in give (its millimetre reading is within 1 nm).
    {"am-test/am-test.gbx", nullptr,
     "tracespace's rounding of rotated line ends, in inches, 5 nm off the exact corner"},
    // "$4 = $2X0.0000" defines a variable with spaces around the '=', which
    // gerbv takes; tracespace's pattern has no room for them and it throws on
    // the input and the output alike.
    {"amacro-ref/1.grb", nullptr, "tracespace cannot read '$4 = ...' definitions"},
    {"amacro-ref/full-ex.grb", nullptr},
    {"amacro-ref/gerbv_am_expression_bug.ger", nullptr},
    {"amacro-ref/jj1.grb", nullptr},
    {"amacro-ref/limit-ex.grb", nullptr},
    {"amacro-ref/stp0.grb", nullptr, "tracespace cannot read '$4 = ...' definitions"},
    {"cslk/cslk.gbx", nullptr},
    {"dan/top.gbx", nullptr},
    {"dan/top_sr.gbx", nullptr},
    {"eaglecad1/top-cop.gbx", nullptr},
    {"exposure/example.grb", nullptr},
    {"hellboard/hellboard.back.gbr", nullptr},
    {"hellboard/hellboard.fab.gbr", nullptr},
    {"hellboard/hellboard.front.gbr", nullptr},
    {"hellboard/hellboard.group1.gbr", nullptr},
    {"hellboard/hellboard.group2.gbr", nullptr},
    {"jj/l1-1.grb", nullptr},
    {"jj/l1-2.grb", nullptr},
    {"jj/l1-3.grb", nullptr},
    {"jj/l1-orig.grb", nullptr},
    // G74 arcs of exactly a quarter circle: tracespace keeps them in inches
    // and drops them in millimetres ("skipping impossible arc"), where its
    // floating-point sweep comes out a hair above the quarter the mode allows
    // (TracespaceReader's pairs show it on a small file).
    {"nollezappare/AssemblyTop.gdo", nullptr, "tracespace drops quarter arcs in millimetres"},
    {"nollezappare/EtchLayer2Bottom.gdo", nullptr, "tracespace drops quarter arcs in millimetres"},
    {"numpres/numpres.pcb.output_componentmask.grb", nullptr},
    {"numpres/numpres.pcb.output_componentsilk.grb", nullptr},
    {"numpres/numpres.pcb.output_group1.grb", nullptr},
    {"numpres/numpres.pcb.output_group2.grb", nullptr},
    {"numpres/numpres.pcb.output_soldermask.grb", nullptr},
    {"orcad/rs232_cm.asb", nullptr},
    {"orcad/rs232_cm.ast", nullptr},
    {"orcad/rs232_cm.bot", nullptr},
    {"orcad/rs232_cm.drd", nullptr},
    {"orcad/rs232_cm.smb", nullptr},
    {"orcad/rs232_cm.smt", nullptr},
    {"orcad/rs232_cm.ssb", nullptr},
    {"orcad/rs232_cm.sst", nullptr},
    {"orcad/rs232_cm.top", nullptr},
    {"pick-and-place/LED.frontsilk.gbr", nullptr},
    {"protel-pnp/SE_SG_IF_V2.GBL", nullptr},
    {"protel-pnp/SE_SG_IF_V2.GBO", nullptr},
    {"protel-pnp/SE_SG_IF_V2.GBS", nullptr},
    {"protel-pnp/SE_SG_IF_V2.GD1", nullptr},
    {"protel-pnp/SE_SG_IF_V2.GG1", nullptr},
    {"protel-pnp/SE_SG_IF_V2.GM1", nullptr},
    {"protel-pnp/SE_SG_IF_V2.GM2", nullptr},
    {"protel-pnp/SE_SG_IF_V2.GTL", nullptr},
    {"protel-pnp/SE_SG_IF_V2.GTO", nullptr},
    {"protel-pnp/SE_SG_IF_V2.GTS", nullptr},
    {"thermal/bpB.GP1", nullptr},
    {"thermal/dsp.GP1", nullptr},
    {"trailing/cd1r2.1_sieb0.off", nullptr},
    {"trailing/cd1r2.1_sieb1.off", nullptr},
    {"uwe/example.gbr", nullptr},
    // RS-274D: the apertures and format are in ekf/ekf.gap and ekf_08.apt.
    {"ekf/l1.off", "2: a coordinate before any format statement (%FS): an RS-274D file, whose "
                   "format and apertures are not in it"},
    // "it is broken", says its README: %ADD125R,0.03260.326*% has no X.
    {"ekf2/d1.grb", BROKEN_APERTURE},
    {"ekf2/gnd.grb", BROKEN_APERTURE},
    {"ekf2/l0.grb", BROKEN_APERTURE},
    {"ekf2/l1.grb", BROKEN_APERTURE},
    {"ekf2/l2.grb", BROKEN_APERTURE},
    {"ekf2/l3.grb", BROKEN_APERTURE},
    {"ekf2/l4.grb", BROKEN_APERTURE},
    {"ekf2/l5.grb", BROKEN_APERTURE},
    {"ekf2/pow.grb", BROKEN_APERTURE},
    {"ekf2/pow3.grb", BROKEN_APERTURE},
    {"ekf2/resplan.grb", BROKEN_APERTURE},
    {"ekf2/sieb0.grb", BROKEN_APERTURE},
    {"ekf2/sieb1.grb", BROKEN_APERTURE},
    {"ekf2/stp0.grb", BROKEN_APERTURE},
    {"ekf2/stp1.grb", BROKEN_APERTURE},
    // %ADD181C,.031*X.015% puts the '*' inside; gerbv stops on it too.
    {"polarity/6_vbat.gbr", "175: a block without its closing '*' in a % statement"},
};

TEST(GbrmetricExamples, EveryInchGerberExampleConvertsAndGerbvAgreesOrIsRefusedForItsReason)
{
    if (!have_gerbv() || access(EXAMPLES.c_str(), R_OK) != 0)
        GTEST_SKIP() << "gerbv and its examples are needed (Debian package gerbv)";
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> converted;
    std::vector<const Example *> converted_from;
    for (const Example &e : examples) {
        SCOPED_TRACE(e.file);
        std::string input = EXAMPLES + e.file;
        std::string output = dir.file(std::to_string(&e - examples) + ".gbr");
        ProgramResult r = gbrmetric({"-o", output, input});
        if (e.refusal) {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "gbrmetric: " + input + ":" + e.refusal + "\n");
            EXPECT_EQ(access(output.c_str(), F_OK), -1) << "a refused file leaves no output";
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(gerbv_disagrees(input, output), "");
        ProgramResult check = gbrmetric({"--check", output});
        EXPECT_EQ(check.out, output + ": Gerber, mm\n") << "the output is metric";
        converted.push_back({input, output});
        converted_from.push_back(&e);
    }
    if (!have_tracespace())
        GTEST_SKIP() << "gerbv agreed; " << NO_TRACESPACE;
    std::vector<std::string> verdicts = tracespace_disagrees(converted);
    for (size_t i = 0; i < converted.size(); ++i) {
        if (!converted_from[i]->tracespace_cannot) {
            EXPECT_EQ(verdicts[i], "") << converted_from[i]->file;
        }
    }
}

TEST(GbrmetricExamples, AMetricExampleComesOutByteForByte)
{
    std::string input = EXAMPLES + "Mentor-BoardStation/artwork_1.grb";
    if (access(input.c_str(), R_OK) != 0)
        GTEST_SKIP() << "gerbv's examples are needed (Debian package gerbv)";
    TempDir dir;
    ProgramResult r = gbrmetric({"-o", dir.file("out"), input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.read("out") == read_file(input));
}

// One small file for each place a length lives, with the bytes expected
// where they show a fault better than gerbv's reading does.
struct Generated {
    const char *name;
    std::string input;
    std::string expected; // "" when gerbv's agreement is the check
    // Why gerbv's reading cannot be the check, when it cannot.
    const char *gerbv_cannot = nullptr;
    // Why tracespace's cannot, when it cannot.
    const char *tracespace_cannot = nullptr;
};

const std::string IN = "%FSLAX24Y24*%\n%MOIN*%\n";
const std::string MM = "%FSLAX45Y45*%\n%MOMM*%\n";
const std::string FLASH = "D10*\nX0Y0D03*\nM02*\n";

std::string repeated(const std::string &s, int times)
{
    std::string r;
    for (int i = 0; i < times; ++i)
        r += s;
    return r;
}

std::string macro(const std::string &body)
{
    return IN + "%AMMAC*" + body + "*%\n%ADD10MAC*%\n" + FLASH;
}
std::string macro_mm(const std::string &body)
{
    return MM + "%AMMAC*" + body + "*%\n%ADD10MAC*%\n" + FLASH;
}

const Generated generated[] = {
    {"circle with hole; leading zeros written in the input",
     IN + "%ADD10C,0.0480X0.0200*%\nD10*\nX010000Y5000D03*\nM02*\n",
     MM + "%ADD10C,1.21920X0.50800*%\nD10*\nX2540000Y1270000D03*\nM02*\n"},
    {"rectangle and obround with holes",
     IN + "%ADD10R,0.060X0.040X0.020X0.010*%\n%ADD11O,0.060X0.040X0.020*%\nD10*\nX0Y0D03*\n"
          "D11*\nX5000Y-5000D03*\nM02*\n",
     MM + "%ADD10R,1.5240X1.0160X0.5080X0.2540*%\n%ADD11O,1.5240X1.0160X0.5080*%\nD10*\nX0Y0D03*\n"
          "D11*\nX1270000Y-1270000D03*\nM02*\n"},
    {"polygon: vertex count and rotation stay", IN + "%ADD10P,0.100X6X30.0X0.020*%\n" + FLASH,
     MM + "%ADD10P,2.5400X6X30.0X0.5080*%\n" + FLASH},
    {"an empty field stays empty", IN + "%ADD10C,0.1X*%\n" + FLASH,
     MM + "%ADD10C,2.54X*%\n" + FLASH},
    {"macro primitive 1, circle", macro("1,1,0.05,0.01,0.02"), macro_mm("1,1,1.270,0.254,0.508")},
    {"macro primitive 2, vector line", macro("2,1,0.01,0,0,0.1,0.1,0"),
     macro_mm("2,1,0.254,0,0,2.54,2.54,0")},
    {"macro primitive 20, vector line", macro("20,1,0.01,0.05,0,0.1,0.1,30"),
     macro_mm("20,1,0.254,1.270,0,2.54,2.54,30")},
    {"macro primitive 21, centre line", macro("21,1,0.1,0.05,0.01,0.02,45"),
     macro_mm("21,1,2.54,1.270,0.254,0.508,45")},
    {"macro primitive 22, lower-left line", macro("22,1,0.1,0.05,0.01,0.02,0"),
     macro_mm("22,1,2.54,1.270,0.254,0.508,0")},
    {"macro primitive 4, outline over lines", macro("4,1,3,\n0,0,\n0.1,0,\n0.1,0.1,\n0,0,\n15"),
     macro_mm("4,1,3,\n0,0,\n2.54,0,\n2.54,2.54,\n0,0,\n15")},
    {"macro primitive 5, polygon", macro("5,1,6,0.01,0.02,0.1,0"),
     macro_mm("5,1,6,0.254,0.508,2.54,0")},
    {"macro primitive 6, moire", macro("6,0.01,0,0.2,0.01,0.01,3,0.005,0.25,0"),
     macro_mm("6,0.254,0,5.08,0.254,0.254,3,0.1270,6.350,0")},
    {"macro primitive 7, thermal", macro("7,0,0.01,0.1,0.08,0.01,0"),
     macro_mm("7,0,0.254,2.54,2.032,0.254,0")},
    {"macro comment primitive: X.XXXin in millimetres", macro("0 a 0.500in pad*1,1,0.05,0,0"),
     macro_mm("0 a 12.700mm pad*1,1,1.270,0,0")},
    {"macro variables and products get x25.4",
     IN + "%AMMAC*1,1,$1,$2x2,-$3/2*%\n%ADD10MAC,0.05X0.01X0.02*%\n" + FLASH,
     MM + "%AMMAC*1,1,$1x25.4,$2x2x25.4,-$3/2x25.4*%\n%ADD10MAC,0.05X0.01X0.02*%\n" + FLASH},
    {"macro sums and parentheses go through a new variable",
     IN + "%AMMAC*$4=$1x0.5*21,1,$1+$2,2x($2-$3),$4,0,0*%\n%ADD10MAC,0.1X0.05X0.01*%\n" + FLASH,
     MM +
         "%AMMAC*$4=$1x0.5*$5=$1+$2*$6=2x($2-$3)*21,1,$5x25.4,$6x25.4,$4x25.4,0,0*%\n"
         "%ADD10MAC,0.1X0.05X0.01*%\n" +
         FLASH},
    {"macro outline with expressions",
     IN + "%AMMAC*4,1,2,0,0,$1,0,$1/2,$2-$1,0*%\n%ADD10MAC,0.1X0.3*%\n" + FLASH, ""},
    {"macro outline whose vertex count is a parameter: the fields written out say it",
     IN + "%AMMAC*4,1,$1,0,0,0.1,0,0.1,0.1,0,0,0*%\n%ADD10MAC,3*%\n" + FLASH,
     MM + "%AMMAC*4,1,$1,0,0,2.54,0,2.54,2.54,0,0,0*%\n%ADD10MAC,3*%\n" + FLASH},
    {"macro: a new variable for an expression with a sign first, which gerbv takes",
     IN + "%AMMAC*1,1,0.1,-($1/2),0*%\n%ADD10MAC,0.05*%\n" + FLASH,
     MM + "%AMMAC*$2=0-($1/2)*1,1,2.54,$2x25.4,0*%\n%ADD10MAC,0.05*%\n" + FLASH, nullptr,
     "tracespace drops the input's leading minus in -($1/2) (TracespaceReader's pairs show it) "
     "and reads the output's 0-($1/2) right"},
    {"macro thermal and moire with expressions",
     IN + "%AMMAC*7,0,0,$1,$1-$2,$2/2,0*6,0,0,$1x2,$2,$2,2,$2/4,$1+$1,0*%\n%ADD10MAC,0.1X0.02*%\n" +
         FLASH,
     ""},
    {"comments: X.XXXin in millimetres, others as written",
     IN + "G04 board 1.250in wide, 12.500in not, 2.5in not*\n%ADD10C,0.01*%\n" + FLASH,
     MM + "G04 board 31.750mm wide, 12.500in not, 2.5in not*\n%ADD10C,0.254*%\n" + FLASH},
    {"arcs: I and J", IN + "%ADD10C,0.01*%\nD10*\nG75*\nX0Y0D02*\nG03X10000Y0I5000J-20D01*\nM02*\n",
     MM + "%ADD10C,0.254*%\nD10*\nG75*\nX0Y0D02*\nG03X2540000Y0I1270000J-5080D01*\nM02*\n"},
    {"step and repeat: steps I, J; counts X, Y",
     IN + "%ADD10C,0.01*%\n%SRX2Y3I0.5J0.25*%\nD10*\nX0Y0D03*\n%SR*%\nM02*\n",
     MM + "%ADD10C,0.254*%\n%SRX2Y3I12.70J6.350*%\nD10*\nX0Y0D03*\n%SR*%\nM02*\n",
     "gerbv 2.9.6 leaves the repeat out of its export, then aborts (double free)"},
    {"offset", IN + "%OFA0.1B-0.05*%\n%ADD10C,0.01*%\n" + FLASH,
     MM + "%OFA2.54B-1.270*%\n%ADD10C,0.254*%\n" + FLASH},
    {"zero lengths stay as written", IN + "%OFA0B0*%\n%ADD10C,0.0100X0*%\n" + FLASH,
     MM + "%OFA0B0*%\n%ADD10C,0.25400X0*%\n" + FLASH},
    {"image offset", IN + "%IOA0.1B0.2*%\n%ADD10C,0.01*%\n" + FLASH,
     MM + "%IOA2.54B5.08*%\n%ADD10C,0.254*%\n" + FLASH},
    {"drill tolerance attribute", IN + "%TA.DrillTolerance,0.002,0.001*%\n%ADD10C,0.01*%\n" + FLASH,
     MM + "%TA.DrillTolerance,0.0508,0.0254*%\n%ADD10C,0.254*%\n" + FLASH},
    {"incremental: steps of converted positions, no drift",
     "%FSLIX26Y26*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX0Y0D02*\nX1D01*\nX1D01*\nX1D01*\nX1D01*\n"
     "Y3D01*\nM02*\n",
     "%FSLIX46Y46*%\n%MOMM*%\n%ADD10C,0.254*%\nD10*\nX0Y0D02*\nX25D01*\nX26D01*\nX25D01*\nX26D01*\n"
     "Y76D01*\nM02*\n"},
    {"incremental in 2.4",
     "%FSLIX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX1000Y1000D02*\n"
     "X2500D01*\nY-3000D01*\nX-3500Y2000D01*\nM02*\n",
     ""},
    {"incremental with changes of unit: each step exact in its own unit",
     "%FSLIX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX1000Y1000D02*\nX2500D01*\nG71*\n"
     "X100Y-350D01*\nY2540D01*\nG70*\nX-1000Y1000D01*\nM02*\n",
     "%FSLIX45Y45*%\n%MOMM*%\n%ADD10C,0.254*%\nD10*\nX254000Y254000D02*\nX635000D01*\nG71*\n"
     "X1000Y-3500D01*\nY25400D01*\nG71*\nX-254000Y254000D01*\nM02*\n",
     "gerbv 2.9.6 carries the current point's digits across G71 and G70 and reads them in the new "
     "unit (after G71 its point 0.35 in, 0.1 in is 0.35 mm, 0.1 mm), where the file moves it by "
     "X100Y-350, 0.01 mm and -0.035 mm; it reads the output, all in millimetres, as the file says",
     "tracespace keeps the input's first unit, inches, for its millimetre steps"},
    {"trailing zeros omitted: written with leading ones omitted",
     "%FSTAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX01Y005D03*\nX-1Y0D03*\nM02*\n",
     MM + "%ADD10C,0.254*%\nD10*\nX2540000Y1270000D03*\nX-25400000Y0D03*\nM02*\n"},
    {"a plus sign with trailing zeros left off",
     "%FSTAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX+01Y+05979D03*\nM02*\n",
     MM + "%ADD10C,0.254*%\nD10*\nX2540000Y15186660D03*\nM02*\n",
     "gerbv 2.9.6 reads X+01Y+05979 as 0.1 and 0.5979 in, the sign counted as a digit; "
     "%FSTAX24 makes them 01.0000 and 05.9790 in (tracespace reads them so)"},
    {"6-decimal inch: rounded to the nanometre, halves away from zero",
     "%FSLAX26Y26*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX1000001Y3D03*\nX-3Y25D03*\nM02*\n",
     "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.254*%\nD10*\nX25400025Y76D03*\nX-76Y635D03*\nM02*\n"},
    {"comments: points out of place make no X.XXXin",
     IN + "G04 1..23in 1.2.3in 1.23.in .123in*\n%ADD10C,0.01*%\n" + FLASH,
     MM + "G04 1..23in 1.2.3in 1.23.in .123in*\n%ADD10C,0.254*%\n" + FLASH},
    {"arcs when X and Y formats differ: I in X's, J in Y's",
     "%FSLAX26Y35*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nG75*\nX0Y0D02*\nG03X1000000Y0I500000J-200D01*\n"
     "M02*\n",
     "%FSLAX46Y56*%\n%MOMM*%\n%ADD10C,0.254*%\nD10*\nG75*\nX0Y0D02*\n"
     "G03X25400000Y0I12700000J-50800D01*\nM02*\n",
     nullptr,
     "gerber-parser 4 reads a %FS only where Y's digits repeat X's (X([0-7])([0-7])Y\\4\\5)"},
    {"KiCad's format comment in a file that omits trailing zeros",
     "G04 Gerber Fmt 2.4, Trailing zero omitted, Abs format (unit inch)*\n%FSTAX24Y24*%\n%MOIN*%\n"
     "%ADD10C,0.01*%\nD10*\nX01Y005D03*\nM02*\n",
     "G04 Gerber Fmt 4.5, Leading zero omitted, Abs format (unit mm)*\n%FSLAX45Y45*%\n%MOMM*%\n"
     "%ADD10C,0.254*%\nD10*\nX2540000Y1270000D03*\nM02*\n"},
    {"KiCad's format comment after %FS: the format written",
     "%FSLAX25Y25*%\n%MOIN*%\nG04 Gerber Fmt 2.4, Leading zero omitted, Abs format (unit inch)*\n"
     "%ADD10C,0.01*%\n" +
         FLASH,
     "%FSLAX46Y46*%\n%MOMM*%\nG04 Gerber Fmt 4.6, Leading zero omitted, Abs format (unit mm)*\n"
     "%ADD10C,0.254*%\n" +
         FLASH},
    {"a unit set twice before the format: the last holds",
     "G71*\nG70*\n%FSLAX24Y24*%\n%ADD10C,0.01*%\nD10*\nX10000Y0D03*\nM02*\n",
     "G71*\nG71*\n%FSLAX45Y45*%\n%ADD10C,0.254*%\nD10*\nX2540000Y0D03*\nM02*\n"},
    {"comments: X.XXXin rounded half up to the micrometre",
     IN + "G04 0.012in 0.001in 9.999in 0.394in*\n%ADD10C,0.01*%\n" + FLASH,
     MM + "G04 0.305mm 0.025mm 253.975mm 10.008mm*\n%ADD10C,0.254*%\n" + FLASH},
    // About 1.6 MB out: the output buffer fills and drains at every kind of
    // block; in the long run of G70s, each become G71 by a one-byte put, at
    // every distance from a G70's 1 (incremental, where no block is written
    // straight into the buffer); a comment longer than two buffers.
    {"a long file: the output buffer full many times over",
     IN + "%ADD10C,0.01*%\nD10*\nG91*\n" + repeated("G70*\n", 160000) + "G90*\n" +
         repeated("G70*\nX10000Y5D01*\nG04 0.012in*\nX1Y2D01*\n", 10000) + "G04 " +
         repeated("0.500in ", 40000) + "*\nX1Y1D01*\nM02*\n",
     MM + "%ADD10C,0.254*%\nD10*\nG91*\n" + repeated("G71*\n", 160000) + "G90*\n" +
         repeated("G71*\nX2540000Y1270D01*\nG04 0.305mm*\nX254Y508D01*\n", 10000) + "G04 " +
         repeated("12.700mm ", 40000) + "*\nX254Y254D01*\nM02*\n"},
    {"G70 and G71: the inch parts converted, the millimetre ones kept",
     "%FSLAX24Y24*%\nG70*\n%ADD10C,0.01*%\nD10*\nX10000Y0D03*\nG71*\nX10000Y0D03*\nG70*\n"
     "X10000Y5D03*\nM02*\n",
     "%FSLAX45Y45*%\nG71*\n%ADD10C,0.254*%\nD10*\nX2540000Y0D03*\nG71*\nX100000Y0D03*\nG71*\n"
     "X2540000Y1270D03*\nM02*\n",
     nullptr, "tracespace keeps the input's first unit, inches, for its millimetre part"},
    {"CRLF line ends kept",
     "%FSLAX24Y24*%\r\n%MOIN*%\r\n%ADD10C,0.01*%\r\nD10*\r\nX10000Y0D03*\r\nM02*\r\n",
     "%FSLAX45Y45*%\r\n%MOMM*%\r\n%ADD10C,0.254*%\r\nD10*\r\nX2540000Y0D03*\r\nM02*\r\n"},
    {"no unit statement: inches, as readers take it, and the output says mm",
     "G04 old*\r\n%FSLAX24Y24*%\r\n%ADD10C,0.01*%\r\nD10*\r\nX10000Y0D03*\r\nM02*\r\n",
     "G04 "
     "old*\r\n%FSLAX45Y45*%\r\n%MOMM*%\r\n%ADD10C,0.254*%\r\nD10*\r\nX2540000Y0D03*\r\nM02*\r\n"},
    {"no unit statement and the first length in a region: %MOMM*% before the region",
     "G04 old*\n%FSLAX24Y24*%\nG36*\nX1000Y1000D02*\nX2000D01*\nY2000D01*\nX1000Y1000D01*\n"
     "G37*\nM02*\n",
     "G04 old*\n%FSLAX45Y45*%\n%MOMM*%\nG36*\nX254000Y254000D02*\nX508000D01*\nY508000D01*\n"
     "X254000Y254000D01*\nG37*\nM02*\n"},
    {"no unit statement and a comment naming G36: no region, %MOMM*% before the first length",
     "G04 G36 starts a region, not this comment*\n%FSLAX24Y24*%\n%ADD10C,0.01*%\nD10*\n"
     "X10000Y0D03*\nM02*\n",
     "G04 G36 starts a region, not this comment*\n%FSLAX45Y45*%\n%MOMM*%\n%ADD10C,0.254*%\n"
     "D10*\nX2540000Y0D03*\nM02*\n"},
    // A length before the unit statement is in inches, as an aperture there
    // is: the attribute's in a comment, the offset's.
    {"a length attribute comment before %MOMM*%: inches up to it",
     "%FSLAX24Y24*%\nG04 #@! TA.DrillTolerance,0.002,0.001*\n%MOMM*%\n%ADD10C,0.25*%\nD10*\n"
     "X10000Y0D03*\nM02*\n",
     "%FSLAX45Y45*%\n%MOMM*%\nG04 #@! TA.DrillTolerance,0.0508,0.0254*\n%MOMM*%\n"
     "%ADD10C,0.25*%\nD10*\nX100000Y0D03*\nM02*\n"},
    {"an offset before %MOMM*%: inches up to it",
     "%FSLAX24Y24*%\n%OFA0.1B0*%\n%MOMM*%\n%ADD10C,0.25*%\nD10*\nX10000Y0D03*\nM02*\n",
     "%FSLAX45Y45*%\n%MOMM*%\n%OFA2.54B0*%\n%MOMM*%\n%ADD10C,0.25*%\nD10*\nX100000Y0D03*\n"
     "M02*\n"},
    {"a format statement without a zero letter: the output states L",
     "%FSAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX10000Y5000D03*\nM02*\n",
     "%FSLAX45Y45*%\n%MOMM*%\n%ADD10C,0.254*%\nD10*\nX2540000Y1270000D03*\nM02*\n"},
    {"KiCad's format comment made true of the output",
     "G04 #@! TF.GenerationSoftware,KiCad,Pcbnew,5.1.5*\n%FSLAX35Y35*%\n"
     "G04 Gerber Fmt 3.5, Leading zero omitted, Abs format (unit inch)*\n%MOIN*%\n"
     "%ADD10C,0.01*%\nD10*\nX100000Y-50000D03*\nM02*\n",
     "G04 #@! TF.GenerationSoftware,KiCad,Pcbnew,5.1.5*\n%FSLAX56Y56*%\n"
     "G04 Gerber Fmt 5.6, Leading zero omitted, Abs format (unit mm)*\n%MOMM*%\n"
     "%ADD10C,0.254*%\nD10*\nX25400000Y-12700000D03*\nM02*\n"},
    {"a comment with a format of three digits is not KiCad's: left as it is",
     IN + "G04 Gerber Fmt 3.45 and more*\n%ADD10C,0.01*%\n" + FLASH,
     MM + "G04 Gerber Fmt 3.45 and more*\n%ADD10C,0.254*%\n" + FLASH},
    {"KiCad's older format comment, before the format statement",
     "%MOIN*%\nG04 Gerber Fmt 3.4, Leading zero omitted, Abs format*\n%FSLAX34Y34*%\n"
     "%ADD10C,0.01*%\nD10*\nX10000Y5000D03*\nM02*\n",
     "%MOMM*%\nG04 Gerber Fmt 5.5, Leading zero omitted, Abs format*\n%FSLAX55Y55*%\n"
     "%ADD10C,0.254*%\nD10*\nX2540000Y1270000D03*\nM02*\n"},
    // gerbv reads no attribute; the Gerber format document gives .DrillTolerance and .CHgt
    // in the file's unit, and an attribute in a "G04 #@!" comment the same meaning.
    {"length attributes, as commands and as comments",
     IN + "G04 #@! TA.DrillTolerance,0.002,0.001*\n%TA.AperFunction,ComponentMain*%\n"
          "%ADD10C,0.012*%\nD10*\n%TO.C,U1*%\n%TO.CHgt,0.05*%\nG04 #@! TO.CHgt,0.1*\n"
          "%TO.CRot,90*%\nX0Y0D03*\nM02*\n",
     MM + "G04 #@! TA.DrillTolerance,0.0508,0.0254*\n%TA.AperFunction,ComponentMain*%\n"
          "%ADD10C,0.3048*%\nD10*\n%TO.C,U1*%\n%TO.CHgt,1.270*%\nG04 #@! TO.CHgt,2.54*\n"
          "%TO.CRot,90*%\nX0Y0D03*\nM02*\n"},
    {"bytes above 127 in comments and attributes: text, copied unchanged",
     "G04 (created by PCBNEW (2014-08-01)) date 2014/8/22 \xe4\xb8\x8b\xe5\x8d\x88 "
     "04:39:37*\n%TF.ProjectId,B\xc3\xbcrste,1234,rev1*%\n" +
         IN + "%ADD10C,0.01*%\n" + FLASH,
     "G04 (created by PCBNEW (2014-08-01)) date 2014/8/22 \xe4\xb8\x8b\xe5\x8d\x88 "
     "04:39:37*\n%TF.ProjectId,B\xc3\xbcrste,1234,rev1*%\n" +
         MM + "%ADD10C,0.254*%\n" + FLASH},
    {"several commands in one % block", "%FSLAX24Y24*MOIN*%\n%ADD10C,0.01*%\n" + FLASH,
     "%FSLAX45Y45*MOMM*%\n%ADD10C,0.254*%\n" + FLASH},
    // PADS writes %FSDAX24Y24*%: whatever D says of zeros, coordinates of
    // the format's full width read the same with any zeros left off.
    {"zeros mode D with full-width coordinates",
     "%FSDAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\n" +
         repeated("X010000Y021811D02*\nX-005000Y000000D01*\n", 4) + "M02*\n",
     "%FSLAX45Y45*%\n%MOMM*%\n%ADD10C,0.254*%\nD10*\n" +
         repeated("X2540000Y5539994D02*\nX-1270000Y0D01*\n", 4) + "M02*\n"},
    {"a metric file comes out byte for byte",
     "G04 pad 1.250in*\n%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,0.5*%\n%AMM*1,1,$1,0.5,0*%\nD10*\n"
     "X012345Y-0100D03*\nM02*\n",
     "G04 pad 1.250in*\n%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,0.5*%\n%AMM*1,1,$1,0.5,0*%\nD10*\n"
     "X012345Y-0100D03*\nM02*\n"},
};

// Whether a macro in `bytes` defines a variable above $9, which tracespace
// cannot read (its pattern for a definition takes one digit; TracespaceReader's
// pairs show it); gbrmetric's output does so where the input's macro uses
// variables up to $9 and needs new ones for its expressions.
bool defines_two_digit_variable(const std::string &bytes)
{
    for (size_t at = bytes.find('$'); at != std::string::npos; at = bytes.find('$', at + 1)) {
        size_t end = at + 1;
        while (end < bytes.size() && isdigit(static_cast<unsigned char>(bytes[end])))
            ++end;
        if (end - at > 2 && end < bytes.size() && bytes[end] == '=')
            return true;
    }
    return false;
}

// Each file through gbrmetric, then its output's bytes where they are known
// and what gerbv and tracespace make of input and output, save where the
// file says why a reader cannot be the check. A skip names a missing reader.
void convert_and_compare(const std::vector<Generated> &cases, bool drill = false)
{
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files;
    for (const Generated &g : cases) {
        SCOPED_TRACE(g.name);
        std::string n = std::to_string(&g - cases.data());
        dir.write(n + ".in", g.input);
        ProgramResult r = gbrmetric({"-o", dir.file(n + ".out"), dir.file(n + ".in")});
        ASSERT_EQ(r.status, 0) << r.err << g.input;
        if (!g.expected.empty()) {
            EXPECT_EQ(first_difference(dir.read(n + ".out"), g.expected), "");
        }
        if (have_gerbv() && !g.gerbv_cannot) {
            EXPECT_EQ(gerbv_disagrees(dir.file(n + ".in"), dir.file(n + ".out"),
                                      drill ? "drill" : "rs274x"),
                      "");
        }
        files.push_back({dir.file(n + ".in"), dir.file(n + ".out")});
    }
    if (have_tracespace()) {
        std::vector<std::string> verdicts = tracespace_disagrees(files, drill ? "drill" : "gerber");
        for (size_t i = 0; i < files.size(); ++i) {
            if (!cases[i].tracespace_cannot &&
                !defines_two_digit_variable(read_file(files[i].second))) {
                EXPECT_EQ(verdicts[i], "") << cases[i].name;
            }
        }
    }
    if (!have_gerbv() || !have_tracespace())
        GTEST_SKIP() << "the exact bytes were checked; "
                     << (have_gerbv() ? NO_TRACESPACE
                                      : "gerbv's reading was not (Debian package gerbv)");
}

TEST(GbrmetricGenerated, EachLengthPlaceConvertsExactlyAndGerbvAgrees)
{
    convert_and_compare(std::vector<Generated>(std::begin(generated), std::end(generated)));
}

// Files made from seeds (tests/support/seeded_files.cpp), a length in every
// place one lives, in shards that run side by side: 8 x 40 Gerber files a run.
// GBRMETRIC_SEED=N starts from seed N instead of 0, to look further.
constexpr int SEEDED_PER_SHARD = 40;

class GbrmetricSeeded : public testing::TestWithParam<int> {};

// The shard's files, from `make`, and their names.
void seeded_shard(int shard, SeededFile (*make)(uint32_t), bool drill)
{
    const char *from = getenv("GBRMETRIC_SEED");
    uint32_t first = static_cast<uint32_t>(from ? strtoul(from, nullptr, 10) : 0) +
                     static_cast<uint32_t>(shard * SEEDED_PER_SHARD);
    std::vector<std::string> names;
    std::vector<Generated> cases;
    for (uint32_t seed = first; seed < first + SEEDED_PER_SHARD; ++seed) {
        SeededFile f = make(seed);
        names.push_back("seed " + std::to_string(seed));
        cases.push_back({nullptr, f.bytes, "", f.gerbv_cannot, f.tracespace_cannot});
    }
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i].name = names[i].c_str();
    convert_and_compare(cases, drill);
}

TEST_P(GbrmetricSeeded, ConvertAndBothReadersAgree)
{
    seeded_shard(GetParam(), seeded_gerber, false);
}

// Drill files, fewer: they have fewer places (4 x 40 a run).
class GbrmetricSeededDrill : public testing::TestWithParam<int> {};

TEST_P(GbrmetricSeededDrill, ConvertAndBothReadersAgree)
{
    seeded_shard(GetParam(), seeded_drill, true);
}

INSTANTIATE_TEST_SUITE_P(Shards, GbrmetricSeededDrill, testing::Range(0, 4));

INSTANTIATE_TEST_SUITE_P(Shards, GbrmetricSeeded, testing::Range(0, 8));

// What gbrmetric refuses, with its message and line, leaving no output.
struct Refused {
    const char *name;
    std::string input;
    std::string message; // after "gbrmetric: FILE:"
};

const Refused refused[] = {
    {"RS-274D: no format before the first coordinate", "G04 x*\nD10*\nX1000Y1000D02*\nM02*\n",
     "3: a coordinate before any format statement (%FS): an RS-274D file, whose format and "
     "apertures are not in it"},
    {"a coordinate that cannot be read", IN + "X12a4Y0D02*\n",
     "3: cannot read the block: unexpected 'a'"},
    {"a coordinate with a point", IN + "X1.5Y0D02*\n",
     "3: a coordinate with a decimal point; the format says none"},
    {"a refusal on a later line of its % statement", IN + "%ADD10C,0.01*\nADD11C,0.0.1*%\n",
     "4: cannot read the length '0.0.1'"},
    {"an aperture without a template", IN + "%ADD10*%\n",
     "3: cannot read the aperture definition 'ADD10'"},
    {"a length that cannot be read", IN + "%ADD10C,0.0.1*%\n", "3: cannot read the length '0.0.1'"},
    // A quote is a line's worth of the input, whatever the statement's size.
    {"a length of a megabyte", IN + "%ADD10C," + std::string(1000000, '1') + ".0.1*%\n",
     "3: cannot read the length '" + std::string(40, '1') + "...'"},
    {"a length over two lines", IN + "%ADD10C,0.0\n1*%\n", "3: cannot read the length '0.0...'"},
    {"a unit on the line after %MO", IN + "%MO\nXX*%\n", "3: unknown unit '...XX'"},
    {"a coordinate of a megabyte of digits", IN + "X" + std::string(1000000, '1') + "Y0D02*\n",
     "3: cannot read the coordinate X" + std::string(40, '1') + "..."},
    {"an unknown extended command", IN + "%XY123*%\n", "3: unknown extended command %XY"},
    {"a length attribute in a comment that cannot be read", IN + "G04 x*\nG04 #@! TO.CHgt,high*\n",
     "4: cannot read the length 'high'"},
    {"an outline whose vertex count is a variable, with a pair cut short",
     IN + "%AMO*4,1,$1,0,0,0.1,0*%\n",
     "3: an outline primitive with the vertex count '$1' has 6 parameters, not an odd number of "
     "at least 5"},
    {"an outline whose vertex count is a variable, with too few parameters",
     IN + "%AMO*4,1,$1,0*%\n",
     "3: an outline primitive with the vertex count '$1' has 3 parameters, not an odd number of "
     "at least 5"},
    {"an outline with the wrong number of parameters", IN + "%AMO*\n4,1,2,0,0,0.1,0,0*%\n",
     "4: an outline primitive with 2 vertices has 7 parameters, not 9"},
    {"an outline whose vertex count of four digits does not fit its parameters",
     IN + "%AMO*4,1,1000,0,0,0.1,0,0*%\n",
     "3: an outline primitive with 1000 vertices has 7 parameters, not 2005"},
    {"a macro whose last primitive has no '*'", IN + "%AMO*1,1,0.1,0,0*1,1,0.2,0,0%\n",
     "3: the aperture macro's last primitive has no '*'"},
    {"an unknown macro primitive", IN + "%AMO*\n1,1,0.1,0,0*\n3,1,0.1*%\n",
     "5: unknown aperture macro primitive 3"},
    {"a macro expression that cannot be read", IN + "%AMO*1,1,$1+,0,0*%\n",
     "3: cannot read the aperture macro parameter '$1+'"},
    {"a macro parameter that is a point without digits", IN + "%AMO*1,1,.,0,0*%\n",
     "3: cannot read the aperture macro parameter '.'"},
    {"the file ends inside a % block", IN + "\n%ADD10C,0.01*\n",
     "4: a % block the file ends in before its closing '%'"},
    {"the file ends inside a block", IN + "X100Y100D01",
     "3: the file ends inside a block without its '*'"},
    {"binary data near the start, named on its line", std::string("%FSLAX24Y24*%\n\0\1\2", 17),
     "2: binary data, not a Gerber or Excellon file"},
    {"binary data later", IN + "G04 " + std::string(5000, 'x') + "*\n%AD\x01*%\n",
     "4: binary data, not a Gerber file"},
    // Given alone, a file of neither kind is said to be so, not read as a
    // Gerber file's first bad block (among several it is left alone).
    {"a text of neither kind", "\n\nThis board: four layers.\n",
     "3: neither Gerber nor Excellon: it starts with 'This board: four layers.'"},
    {"a PDF", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n",
     "1: neither Gerber nor Excellon: it starts with '%PDF-1.4'"},
    {"a byte above 127 where no text goes", IN + "X1\xc3\xa9Y1D02*\n",
     "3: cannot read the block: unexpected byte 0xC3"},
    {"a value that no longer fits", "%FSLAX66Y66*%\n%MOIN*%\nX999999000000Y0D02*\n",
     "3: the coordinate X999999000000 does not fit the format 6.6 in millimetres"},
    {"inches after a format kept for millimetres", "%FSLAX24Y24*%\n%MOMM*%\nX1Y1D02*\nG70*\n",
     "4: inches after the format was set for millimetres: the inch values would not fit it "
     "exactly"},
    // Among full lines (which the fast paths take), one cut short.
    {"zeros mode D with a coordinate shorter than the format",
     "%FSDAX24Y24*%\n%MOIN*%\n" + repeated("X010000Y021811D02*\n", 3) + "X1000Y021811D01*\n" +
         repeated("X010000Y021811D02*\n", 6),
     "6: the coordinate X1000 has 4 digits, not the 6 of the format 2.4: the format statement's "
     "D does not say which zeros are left off"},
    {"zeros mode D with a one-digit coordinate", "%FSDAX24Y24*%\n%MOIN*%\nX1Y021811D01*\n",
     "3: the coordinate X1 has 1 digit, not the 6 of the format 2.4: the format statement's "
     "D does not say which zeros are left off"},
    // gerbv reads Y5000 here as 5000 inches, tracespace reads nothing.
    {"a format statement without Y digits", "%FSLAX24*%\n%MOIN*%\nX10000Y5000D02*\n",
     "1: a format statement without Y digits"},
    {"a format wider than 6.6", "%FSLAX27Y27*%\n%MOIN*%\n",
     "1: a format of more than 6 integer or decimal digits"},
};

TEST(GbrmetricRefusals, EachNamesItsLineAndWritesNothing)
{
    TempDir dir;
    for (const Refused &f : refused) {
        SCOPED_TRACE(f.name);
        dir.write("in.gbr", f.input);
        ProgramResult r = gbrmetric({"-o", dir.file("out.gbr"), dir.file("in.gbr")});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "gbrmetric: " + dir.file("in.gbr") + ":" + f.message + "\n");
        EXPECT_FALSE(dir.exists("out.gbr"));
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << "no temporary left";
        // To standard output: nothing at all, not the part before the fault.
        r = gbrmetric({dir.file("in.gbr")});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
    }
}

// The command line: where the output goes, and the statuses.
TEST(GbrmetricCommandLine, StandardInputToStandardOutput)
{
    TempDir dir;
    dir.write("in.gbr", generated[0].input);
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-"}}) {
        ProgramResult r = gbrmetric(args, dir.file("in.gbr"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, generated[0].expected);
        EXPECT_EQ(r.err, "");
    }
    ProgramResult r = gbrmetric({dir.file("in.gbr")});
    EXPECT_EQ(r.out, generated[0].expected);
}

TEST(GbrmetricCommandLine, ABoardIntoADirectoryTheRefusedLayerLeftOut)
{
    TempDir dir;
    dir.write("top.gtl", generated[0].input);
    dir.write("bad.gbl", refused[0].input);
    dir.write("bottom.gbl", generated[1].input);
    mkdir(dir.file("metric").c_str(), 0755);
    ProgramResult r = gbrmetric({"-d", dir.file("metric"), dir.file("top.gtl"), dir.file("bad.gbl"),
                                 dir.file("bottom.gbl")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(dir.file("bad.gbl") + ":3: "), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("metric/top.gtl"), generated[0].expected);
    EXPECT_EQ(dir.read("metric/bottom.gbl"), generated[1].expected);
    EXPECT_FALSE(dir.exists("metric/bad.gbl"));
    // Two inputs of one name would write the same output: the second is not.
    r = gbrmetric({"-d", dir.file("metric"), dir.file("top.gtl"), dir.file("top.gtl")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("was written from an earlier file of this run"), std::string::npos);
}

TEST(GbrmetricCommandLine, InPlaceKeepsTheModeAndRefusesToWriteOverTheInputOtherwise)
{
    TempDir dir;
    dir.write("a.gbr", generated[0].input);
    chmod(dir.file("a.gbr").c_str(), 0640);
    ProgramResult r = gbrmetric({"-o", dir.file("a.gbr"), dir.file("a.gbr")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.read("a.gbr"), generated[0].input);
    r = gbrmetric({"-d", dir.path(), dir.file("a.gbr")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.read("a.gbr"), generated[0].input);

    r = gbrmetric({"-i", dir.file("a.gbr")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("a.gbr"), generated[0].expected);
    struct stat st;
    ASSERT_EQ(stat(dir.file("a.gbr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Once metric, a second run leaves it as it is.
    r = gbrmetric({"-i", dir.file("a.gbr")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("a.gbr"), generated[0].expected);
}

TEST(GbrmetricCommandLine, CheckTellsKindAndUnitAndWritesNothing)
{
    TempDir dir;
    dir.write("inch.gbr", generated[0].input);
    dir.write("mm.gbr", generated[0].expected);
    dir.write("bad.gbr", refused[0].input);
    ProgramResult r = gbrmetric({"--check", dir.file("mm.gbr")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dir.file("mm.gbr") + ": Gerber, mm\n");
    r = gbrmetric({"--check", dir.file("mm.gbr"), dir.file("inch.gbr")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              dir.file("mm.gbr") + ": Gerber, mm\n" + dir.file("inch.gbr") + ": Gerber, inch\n");
    dir.write("mixed.gbr", "%FSLAX24Y24*%\nG70*\nX1Y1D02*\nG71*\nX1Y1D02*\n");
    r = gbrmetric({"--check", dir.file("mixed.gbr")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, dir.file("mixed.gbr") + ": Gerber, inch and mm\n");
    r = gbrmetric({"--check", dir.file("inch.gbr"), dir.file("bad.gbr")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.read("inch.gbr"), generated[0].input);
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
}

TEST(GbrmetricCommandLine, VerboseSaysWhatWasConvertedAndQuietOtherwise)
{
    TempDir dir;
    dir.write("in.gbr", generated[0].input);
    ProgramResult r = gbrmetric({"-v", "-o", dir.file("out.gbr"), dir.file("in.gbr")});
    EXPECT_EQ(r.err, "gbrmetric: " + dir.file("in.gbr") +
                         ": Gerber, inch: coordinates 2, apertures 1, macros 0, other 2; inch 2.4 "
                         "-> mm 4.5\n");
    // What -v says of a file's particulars: a part of it, and one it must
    // not say ("" for none).
    const struct {
        const char *text, *says, *not_said;
    } particulars[] = {
        {"%FSLAX26Y26*%\n%MOIN*%\nX1Y1D02*\n",
         "rounded to the nearest nanometre, halves away from zero", ""},
        // An aperture before the unit statement: inches assumed up to it only.
        {"%FSLAX24Y24*%\n%ADD10C,0.01*%\n%MOMM*%\nD10*\nX1Y1D03*\n",
         "; inches assumed before the unit statement on line 3", "no unit statement"},
        // The first unit statement is the one named, not a later one.
        {"%FSLAX24Y24*%\n%ADD10C,0.01*%\n%MOMM*%\nG04 x*\n%MOMM*%\nD10*\n",
         "; inches assumed before the unit statement on line 3\n", ""},
        // A length attribute is counted with the other statements changed.
        {"%FSLAX24Y24*%\n%MOIN*%\n%TA.DrillTolerance,0.002,0.001*%\nM02*\n",
         ": coordinates 0, apertures 0, macros 0, other 3;", ""},
    };
    for (const auto &c : particulars) {
        dir.write("case.gbr", c.text);
        r = gbrmetric({"-v", dir.file("case.gbr")});
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (*c.not_said) {
            EXPECT_EQ(r.err.find(c.not_said), std::string::npos) << r.err;
        }
    }
    r = gbrmetric({"-o", dir.file("out.gbr"), dir.file("in.gbr")});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}

// A write that fails part-way, to a file or to standard output: status 2,
// the reason on standard error, an earlier output as it was and no
// temporary file left beside it.
TEST(GbrmetricCommandLine, AFailedWriteKeepsTheEarlierOutputAndLeavesNothingBehind)
{
    TempDir dir;
    std::string big = IN + "%ADD10C,0.010*%\nD10*\n";
    for (int i = 0; i < 20000; ++i)
        big += "X" + std::to_string(i) + "Y" + std::to_string(i) + "D01*\n";
    dir.write("big.gbr", big + "M02*\n");
    dir.write("out.gbr", "earlier, edited by hand\n");
    struct Case {
        const char *how;
        std::string command;
        const char *reason;
    } cases[] = {
        {"over ulimit -f", "ulimit -f 8; exec " + BIN + " -o out.gbr big.gbr", "File too large"},
        {"standard output full", "exec " + BIN + " big.gbr >/dev/full", "No space left on device"},
    };
    for (const Case &c : cases) {
        ProgramResult r = run_program({"/bin/sh", "-c", c.command}, "", dir.path());
        EXPECT_EQ(r.status, 2) << c.how;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.how << ": " << r.err;
        EXPECT_EQ(dir.read("out.gbr"), "earlier, edited by hand\n") << c.how;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << c.how;
    }
}

// Interrupted while the input is still coming (a FIFO held open): the
// status of the signal, the earlier output as it was, no temporary file.
// (A shell's background job ignores SIGINT and SIGQUIT, so those two are
// left to gbrscale's tests of the same handler.)
TEST(GbrmetricCommandLine, AnInterruptKeepsTheEarlierOutputAndLeavesNothingBehind)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        TempDir dir;
        dir.write("out.gbr", "earlier\n");
        dir.write("start.gbr", IN + "X1Y1D01*\n");
        std::string script =
            "mkfifo in.gbr || exit\n" + BIN +
            " -o out.gbr in.gbr & pid=$!\n"
            "exec 3>in.gbr; cat start.gbr >&3\n"
            "for i in $(seq 200); do\n"
            "  t=$(find . -name '.out.gbr.*'); [ -n \"$t\" ] && break; sleep 0.05\n"
            "done\n"
            "echo \"$t\"; kill -" +
            std::to_string(sig) + " $pid; wait $pid; echo $?";
        ProgramResult r = run_program({"/bin/sh", "-c", script}, "", dir.path());
        // The temporary file's name says which program left it.
        const std::string temp = "./.out.gbr.gbrmetric-";
        EXPECT_EQ(r.out.substr(0, temp.size()), temp) << r.out;
        EXPECT_EQ(r.out.substr(std::min(r.out.size(), temp.size() + 6)),
                  "\n" + std::to_string(128 + sig) + "\n")
            << sig << ": " << r.err;
        EXPECT_EQ(dir.read("out.gbr"), "earlier\n") << sig;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << sig;
    }
}

TEST(GbrmetricCommandLine, UsageErrors)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"a", "b"}, "gbrmetric: several files need -d DIR or -i\n"},
        {{"-o", "x", "-i", "a"}, "gbrmetric: -o, -d, -i and --check exclude each other\n"},
        {{"--bogus"}, "gbrmetric: unknown option --bogus\n"},
        {{"-o"}, "gbrmetric: option -o needs a value\n"},
        {{"--zeros=XZ"}, "gbrmetric: --zeros wants LZ or TZ: XZ\n"},
        {{"--format", "7.4"}, "gbrmetric: --format wants I.D, such as 2.4, each 0 to 6: 7.4\n"},
        {{"--format", "2.7"}, "gbrmetric: --format wants I.D, such as 2.4, each 0 to 6: 2.7\n"},
    };
    for (const Case &c : cases) {
        ProgramResult r = gbrmetric(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message);
    }
    ProgramResult r = gbrmetric({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: gbrmetric", 0), 0u);
    r = gbrmetric({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "gbrmetric (gbrscale) " GBRMETRIC_VERSION "\n"
                     "Copyright (C) 2026 the gbrscale developers.\n"
                     "License MIT: <https://opensource.org/licenses/MIT>.\n"
                     "This is free software: you are free to change and redistribute it.\n"
                     "There is NO WARRANTY, to the extent permitted by law.\n");
    r = gbrmetric({"nonexistent.gbr"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "gbrmetric: nonexistent.gbr: cannot open: No such file or directory\n");
}

// The options a line names: each "-x" or "--long" that starts a word.
std::set<std::string> options_named(const std::string &line)
{
    std::set<std::string> names;
    for (size_t at = line.find('-'); at != std::string::npos; at = line.find('-', at)) {
        size_t end = line.find_first_not_of("-abcdefghijklmnopqrstuvwxyz", at);
        std::string word = line.substr(at, end - at);
        bool starts = at == 0 || line[at - 1] == ' ' || line[at - 1] == ',';
        bool short_one = word.size() == 2 && word[1] != '-';
        bool long_one = word.size() > 2 && word[1] == '-';
        if (starts && (short_one || long_one))
            names.insert(word);
        at = end == std::string::npos ? line.size() : end;
    }
    return names;
}

// --help and the manual's OPTIONS name the same options: a new option, or
// one dropped, is said in both.
TEST(GbrmetricCommandLine, HelpAndTheManualNameTheSameOptions)
{
    ProgramResult r = gbrmetric({"--help"});
    ASSERT_EQ(r.status, 0);
    std::set<std::string> help;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  -", 0) == 0 || line.rfind("      --", 0) == 0) {
            size_t start = line.find('-');
            std::set<std::string> named =
                options_named(line.substr(start, line.find("  ", start) - start));
            help.insert(named.begin(), named.end());
        }
    // The manual's tags: the line after each .TP in OPTIONS, roff's escapes
    // for a hyphen and a font taken out.
    std::string page = read_file(GBRMETRIC_MAN);
    size_t from = page.find("\n.SH OPTIONS\n"), to = page.find("\n.SH ", from + 1);
    ASSERT_NE(from, std::string::npos);
    std::set<std::string> manual;
    std::istringstream roff(page.substr(from, to - from));
    bool tag = false;
    for (std::string line; std::getline(roff, line);) {
        if (tag) {
            std::string plain;
            for (size_t i = 0; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'f')
                    i += 2; // \fR, \fP, \fI
                else if (line[i] == '\\')
                    continue; // \- is a hyphen
                else
                    plain += line[i] == '"' ? ' ' : line[i];
            }
            std::set<std::string> named = options_named(plain.substr(plain.find(' ')));
            manual.insert(named.begin(), named.end());
        }
        tag = line == ".TP";
    }
    EXPECT_EQ(help, manual);
    EXPECT_EQ(help.count("--zeros"), 1u) << "the options were found";
}

} // namespace
