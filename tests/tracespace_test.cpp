// tracespace's reader checked before it is trusted: each inch file here has
// a metric twin written by hand (not by gbrmetric), and a slipped twin with
// one length off by a micrometre or more. Where tracespace reads the inch
// file and its twin alike, tells the slipped twin apart and, where a line is
// given, draws the exact value, it is a check of that place in the
// comparisons of gbrmetric's output; the rows with a fault say what it gets wrong and why
// the file's own statements say it is the reader's fault, so those places
// are left to gerbv or to the exact bytes.
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

struct Pair {
    const char *name;
    std::string inch, mm;
    // The slip: `from` in the metric twin becomes `to`.
    const char *from, *to;
    // Part of a line tracespace must draw from the metric twin, exactly ("" for none).
    const char *line = "";
    // What tracespace gets wrong here, and why the file says so.
    const char *reader_fault = nullptr;
};

const std::string IN = "%FSLAX24Y24*%\n%MOIN*%\n";
const std::string MM = "%FSLAX35Y35*%\n%MOMM*%\n";
const std::string FLASH = "D10*\nX0Y0D03*\nM02*\n";

std::string macro(const std::string &body, const std::string &params = "")
{
    return IN + "%AMM*" + body + "*%\n%ADD10M" + params + "*%\n" + FLASH;
}
std::string macro_mm(const std::string &body, const std::string &params = "")
{
    return MM + "%AMM*" + body + "*%\n%ADD10M" + params + "*%\n" + FLASH;
}

const Pair pairs[] = {
    {"draws and flashes, a coordinate left out keeps its value",
     IN + "%ADD10C,0.0480*%\nD10*\nX10000Y5000D02*\nX20000Y-5000D01*\nX3D03*\nM02*\n",
     MM + "%ADD10C,1.2192*%\nD10*\nX2540000Y1270000D02*\nX5080000Y-1270000D01*\nX762D03*\nM02*\n",
     "X762D03", "X862D03", "pad 10 at 0.007620000 -12.700000000"},
    {"rectangle and obround with holes",
     IN + "%ADD10R,0.060X0.040X0.020X0.010*%\n%ADD11O,0.060X0.040X0.020*%\nD10*\nX0Y0D03*\n"
          "D11*\nX5000Y-5000D03*\nM02*\n",
     MM + "%ADD10R,1.524X1.016X0.508X0.254*%\n%ADD11O,1.524X1.016X0.508*%\nD10*\nX0Y0D03*\n"
          "D11*\nX1270000Y-1270000D03*\nM02*\n",
     "X0.254*", "X0.255*"},
    {"polygon with a hole: count and rotation are not lengths",
     IN + "%ADD10P,0.100X6X30.0X0.020*%\n" + FLASH, MM + "%ADD10P,2.54X6X30.0X0.508*%\n" + FLASH,
     "X0.508", "X0.509"},
    {"arcs, multi-quadrant and single-quadrant",
     IN + "%ADD10C,0.01*%\nD10*\nG75*\nX0Y0D02*\nG03X10000Y0I5000J0D01*\nG74*\n"
          "G02X12000Y4000I5000J0D01*\nM02*\n",
     MM + "%ADD10C,0.254*%\nD10*\nG75*\nX0Y0D02*\nG03X2540000Y0I1270000J0D01*\nG74*\n"
          "G02X3048000Y1016000I1270000J0D01*\nM02*\n",
     "G02X3048000Y1016000", "G02X3048000Y1016100",
     "centre 38.100000000 0.000000000 radius 12.700000000"},
    {"a region",
     IN + "%ADD10C,0.01*%\nG01*\nG36*\nX0Y0D02*\nX10000Y0D01*\nX10000Y10000D01*\nX0Y0D01*\nG37*\n"
          "M02*\n",
     MM + "%ADD10C,0.254*%\nG01*\nG36*\nX0Y0D02*\nX2540000Y0D01*\nX2540000Y2540000D01*\n"
          "X0Y0D01*\nG37*\nM02*\n",
     "Y2540000", "Y2540100", "  line 25.400000000 0.000000000 to 25.400000000 25.400000000"},
    {"step and repeat", IN + "%ADD10C,0.01*%\n%SRX2Y3I0.5J0.25*%\n" + FLASH,
     MM + "%ADD10C,0.254*%\n%SRX2Y3I12.7J6.35*%\n" + FLASH, "J6.35", "J6.351"},
    {"incremental coordinates (with the plotter's notation linked, plot.js)",
     "%FSLIX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX10000Y0D02*\nX10000Y5000D01*\nX1000D01*\n"
     "M02*\n",
     "%FSLIX35Y35*%\n%MOMM*%\n%ADD10C,0.254*%\nD10*\nX2540000Y0D02*\nX2540000Y1270000D01*\n"
     "X254000D01*\nM02*\n",
     "X254000D01", "X254100D01", "  line 50.800000000 12.700000000 to 53.340000000 12.700000000"},
    {"trailing zeros left off", "%FSTAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX01Y005D03*\nM02*\n",
     "%FSTAX35Y35*%\n%MOMM*%\n%ADD10C,0.254*%\nD10*\nX0254Y0127D03*\nM02*\n", "Y0127", "Y01271",
     "pad 10 at 25.400000000 12.700000000"},
    {"a plus sign, trailing zeros left off",
     "%FSTAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX+01Y+05979D03*\nM02*\n",
     "%FSTAX35Y35*%\n%MOMM*%\n%ADD10C,0.254*%\nD10*\nX+0254Y+1518666D03*\nM02*\n", "Y+1518666",
     "Y+1518676", "pad 10 at 25.400000000 151.866600000"},
    {"six inch decimals: the millimetres to the nanometre",
     "%FSLAX26Y26*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX1000001Y3D03*\nM02*\n",
     "%FSLAX36Y36*%\n%MOMM*%\n%ADD10C,0.254*%\nD10*\nX25400025Y76D03*\nM02*\n", "Y76D", "Y86D"},
    {"macro primitive 1, circle", macro("1,1,0.05,0.01,0.02"), macro_mm("1,1,1.27,0.254,0.508"),
     "0.508", "0.509", "shape 10: circle 0.635000000 at 0.254000000 0.508000000"},
    {"macro primitive 20, vector line", macro("20,1,0.01,0.05,0,0.1,0.1,30"),
     macro_mm("20,1,0.254,1.27,0,2.54,2.54,30"), "2.54,30", "2.541,30"},
    {"macro primitive 2, vector line", macro("2,1,0.01,0,0,0.1,0.1,0"),
     macro_mm("2,1,0.254,0,0,2.54,2.54,0"), "2.54,0", "2.541,0"},
    {"macro primitive 21, centre line", macro("21,1,0.1,0.05,0.01,0.02,45"),
     macro_mm("21,1,2.54,1.27,0.254,0.508,45"), "0.508,45", "0.509,45"},
    {"macro primitive 22, lower-left line", macro("22,1,0.1,0.05,0.01,0.02,0"),
     macro_mm("22,1,2.54,1.27,0.254,0.508,0"), "0.508,0", "0.509,0"},
    {"macro primitive 4, outline", macro("4,1,3,0,0,0.1,0,0.1,0.1,0,0,15"),
     macro_mm("4,1,3,0,0,2.54,0,2.54,2.54,0,0,15"), "2.54,2.54", "2.54,2.541"},
    {"macro primitive 5, polygon", macro("5,1,6,0.01,0.02,0.1,0"),
     macro_mm("5,1,6,0.254,0.508,2.54,0"), "2.54,0", "2.541,0"},
    {"macro primitive 6, moire", macro("6,0.01,0,0.2,0.01,0.01,3,0.005,0.25,0"),
     macro_mm("6,0.254,0,5.08,0.254,0.254,3,0.127,6.35,0"), "6.35", "6.351"},
    {"macro primitive 7, thermal", macro("7,0,0.01,0.1,0.08,0.01,0"),
     macro_mm("7,0,0.254,2.54,2.032,0.254,0"), "2.032", "2.033"},
    {"macro variables, products and sums, scaled through the aperture's parameters",
     macro("$4=$1x0.5*21,1,$1+$2,2x($2-$3),$4,0,0*1,1,$3,$3/2-$2,0", ",0.1X0.05X0.01"),
     macro_mm("$4=$1x0.5*21,1,$1+$2,2x($2-$3),$4,0,0*1,1,$3,$3/2-$2,0", ",2.54X1.27X0.254"),
     "X0.254*", "X0.255*", "circle 0.127000000 at -1.143000000 0.000000000"},
    {"x25.4 at the place and a new variable, as gbrmetric writes them",
     macro("21,1,$1+$2,$2,0,0,0*1,1,$2,0-$1/2,0", ",0.1X0.05"),
     macro_mm("$3=$1+$2*$4=0-$1/2*21,1,$3x25.4,$2x25.4,0,0,0*1,1,$2x25.4,$4x25.4,0", ",0.1X0.05"),
     "$4x25.4", "$4x25.5", "circle 0.635000000 at -1.270000000 0.000000000"},
    // Drill files: coordinates with a point need no format.
    {"drill holes, trailing zeros kept",
     "M48\nINCH,TZ\nT1C0.028\n%\nT1\nX023268Y017868\nX3070Y2010\nM30\n",
     "M48\nMETRIC\nT1C0.7112\n%\nT1\nX59.10072Y45.38472\nX7.7978Y5.1054\nM30\n", "Y5.1054",
     "Y5.1055", "pad 1 at 59.100720000 45.384720000"},
    {"drill holes, leading zeros kept", "M48\nINCH,LZ\nT1C0.028\n%\nT1\nX0152Y00455\nM30\n",
     "M48\nMETRIC\nT1C0.7112\n%\nT1\nX38.608Y11.557\nM30\n", "Y11.557", "Y11.558",
     "pad 1 at 38.608000000 11.557000000"},
    {"drill holes with points, tools in the body",
     "M48\nINCH\n%\nT1C0.02\nX1.5Y0.25\nT2C.125\nX2.Y.0001\nM30\n",
     "M48\nMETRIC\n%\nT1C0.508\nX38.1Y6.35\nT2C3.175\nX50.8Y0.00254\nM30\n", "Y0.00254", "Y0.00354",
     "pad 2 at 50.800000000 0.002540000"},
    {"drill incremental coordinates", "M48\nINCH,TZ\nT1C0.02\n%\nT1\nG91\nX1000Y1000\nX0333\nM30\n",
     "M48\nMETRIC\nT1C0.508\n%\nT1\nG91\nX2.54Y2.54\nX0.84582\nM30\n", "X0.84582", "X0.84682",
     "pad 1 at 3.385820000 2.540000000"},
    {"drill slot", "M48\nINCH,TZ\nT1C0.02\n%\nT1\nX1000Y2000G85X3000Y2500\nM30\n",
     "M48\nMETRIC\nT1C0.508\n%\nT1\nX2.54Y5.08G85X7.62Y6.35\nM30\n", "Y6.35", "Y6.36",
     "  line 2.540000000 5.080000000 to 7.620000000 6.350000000"},

    // Where tracespace is wrong.
    {"a macro variable defined above $9", macro("$10=$1+$2*1,1,$10,0,0", ",0.03X0.02"),
     macro_mm("$10=$1+$2*1,1,$10,0,0", ",0.762X0.508"), "X0.508", "X0.509",
     "shape 10: circle 0.635000000 at 0.000000000 0.000000000",
     "tracespace takes $n= as a definition only for one digit (its pattern is \\$[\\d+]), so "
     "the macro's $10=$1+$2 is not read as the definition the format allows, and it throws"},
    {"a macro variable defined with spaces around the =",
     macro("$3 = $1+$2*1,1,$3,0,0", ",0.03X0.02"),
     macro_mm("$3 = $1+$2*1,1,$3,0,0", ",0.762X0.508"), "X0.508", "X0.509",
     "shape 10: circle 0.635000000 at 0.000000000 0.000000000",
     "tracespace's pattern for a definition, \\$[\\d+]=, has no room for the spaces, so it "
     "throws on a macro whose definition gerbv reads (amacro-ref/1.grb is written so)"},
    {"a minus before a variable or a parenthesis in a macro",
     macro("$3=-($1/2)*1,1,$2,$3,-$2/2", ",0.03X0.02"),
     macro_mm("$3=-($1/2)*1,1,$2,$3,-$2/2", ",0.762X0.508"), "X0.508", "X0.509",
     "shape 10: circle 0.254000000 at -0.381000000 -0.254000000",
     "tracespace reads a leading minus in an expression as a parenthesis and drops it: by the "
     "file's own expressions the centre is -0.381,-0.254 mm, tracespace draws it at "
     "+0.381,+0.254 (a plain negative number is read right)"},
    {"a single-quadrant arc of exactly a quarter circle",
     IN + "%ADD10C,0.01*%\nD10*\nG74*\nX10000Y0D02*\nG02X15000Y5000I5000J0D01*\nM02*\n",
     MM + "%ADD10C,0.254*%\nD10*\nG74*\nX2540000Y0D02*\nG02X3810000Y1270000I1270000J0D01*\nM02*\n",
     "Y1270000I", "Y1270100I", "centre 38.100000000 0.000000000 radius 12.700000000",
     "tracespace drops it in millimetres as an impossible arc: both ends lie exactly 12.7 mm from "
     "the centre 38.1,0 and the sweep is exactly the quarter single-quadrant mode allows, but its "
     "sweep, in binary floating point, comes out a hair above a quarter"},
    {"a unit switch, G70 then G71",
     "%FSLAX24Y24*%\nG70*\n%ADD10C,0.01*%\nD10*\nX10000Y0D03*\nG71*\nX10000Y0D03*\nM02*\n",
     "%FSLAX35Y35*%\nG71*\n%ADD10C,0.254*%\nD10*\nX2540000Y0D03*\nX100000Y0D03*\nM02*\n",
     "X100000Y0", "X100100Y0", "pad 10 at 1.000000000 0.000000000",
     "tracespace keeps the first unit for the whole file: after G71 the file's X10000 is "
     "1 mm, tracespace reads 1 inch"},
    {"an offset", IN + "%OFA0.1B0.05*%\n%ADD10C,0.01*%\n" + FLASH,
     MM + "%OFA2.54B1.27*%\n%ADD10C,0.254*%\n" + FLASH, "B1.27", "B1.28",
     "pad 10 at 2.540000000 1.270000000",
     "tracespace ignores %OF: the flash at X0Y0 is drawn at 0,0, not at the offset A2.54 B1.27"},
    {"drill repeat", "M48\nINCH,TZ\nT1C0.02\n%\nT1\nX1000Y2000\nR2X0500Y0\nM30\n",
     "M48\nMETRIC\nT1C0.508\n%\nT1\nX2.54Y5.08\nR2X1.27Y0\nM30\n", "R2X1.27", "R2X1.28",
     "pad 1 at 5.080000000 5.080000000",
     "tracespace does not repeat the hole: R2X0500Y0 after X1000Y2000 drills at 0.15 and 0.2 in, "
     "tracespace takes the step as a position"},
    {"a drill unit switch, M72 in the body",
     "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX10000Y20000\nM72\nX1000Y2000\nM30\n",
     "M48\nMETRIC\nT1C0.8\n%\nT1\nX10.0Y20.0\nX2.54Y5.08\nM30\n", "Y5.08", "Y5.09",
     "pad 1 at 2.540000000 5.080000000",
     "tracespace keeps the first unit for the whole file: after M72 X1000 is 0.1 in"},
};

// The first of the reader's failings for a pair, or "" when it is right.
std::string wrong_with(const Pair &p, const Plot &inch, const Plot &mm, const Plot &slipped)
{
    std::string d = plots_differ(inch, mm);
    if (!d.empty())
        return "reads the inch file and its metric twin differently: " + d;
    if (plots_differ(slipped, mm).empty())
        return std::string("does not see ") + p.from + " become " + p.to;
    if (*p.line && std::none_of(mm.lines.begin(), mm.lines.end(), [&](const std::string &l) {
            return l.find(p.line) != std::string::npos;
        }))
        return std::string("does not draw ") + p.line;
    return "";
}

TEST(TracespaceReader, HandMadePairsShowWhereItIsRightAndWhereNot)
{
    if (!have_tracespace())
        GTEST_SKIP() << "tracespace's reader is not installed (npm packages gerber-parser and "
                        "gerber-plotter, scripts/install-deps --tests)";
    TempDir dir;
    std::vector<std::string> files;
    for (size_t i = 0; i < std::size(pairs); ++i) {
        const Pair &p = pairs[i];
        std::string n = std::to_string(i);
        std::string slipped = p.mm;
        size_t at = slipped.find(p.from);
        ASSERT_NE(at, std::string::npos) << p.name << ": no " << p.from << " to slip";
        slipped.replace(at, std::string(p.from).size(), p.to);
        dir.write(n + ".in", p.inch);
        dir.write(n + ".mm", p.mm);
        dir.write(n + ".slip", slipped);
        for (const char *ext : {".in", ".mm", ".slip"})
            files.push_back(dir.file(n + ext));
    }
    // Each file read as what it is, Gerber or drill, in two runs of node.
    std::vector<std::string> gerber, drill;
    for (size_t i = 0; i < files.size(); ++i)
        (pairs[i / 3].inch.rfind("M48", 0) == 0 ? drill : gerber).push_back(files[i]);
    std::vector<Plot> gerber_plots = tracespace_plots(gerber),
                      drill_plots = tracespace_plots(drill, "drill"), plots;
    for (size_t i = 0, g = 0, d = 0; i < files.size(); ++i)
        plots.push_back(pairs[i / 3].inch.rfind("M48", 0) == 0 ? drill_plots[d++]
                                                               : gerber_plots[g++]);
    for (size_t i = 0; i < std::size(pairs); ++i) {
        const Pair &p = pairs[i];
        std::string wrong = wrong_with(p, plots[3 * i], plots[3 * i + 1], plots[3 * i + 2]);
        if (p.reader_fault)
            EXPECT_NE(wrong, "") << p.name << ": tracespace is right now, where it was not ("
                                 << p.reader_fault << "): trust it here";
        else
            EXPECT_EQ(wrong, "") << p.name;
    }
}

} // namespace
