// Which files of a package are neither Gerber nor Excellon, from their
// starts: those are copied as they are, so a CAM file taken for one would
// go out unconverted without a word.
#include "gbrmetric/others.h"
#include "gbrmetric/sniff.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(NeitherKind, PackageFilesToldFromTheirStarts)
{
    const struct {
        const char *start;
        bool neither;
    } rows[] = {
        // CAM files, as CAD tools begin them.
        {"%FSLAX23Y23*%\n%MOIN*%\n", false},
        {"G04 start of page 5 for group 3 idx 3\r\nG04 Title: (unknown)*\r\n",
         false},                                                         // gEDA: '*' later
        {"*\r\nG04 Mass Parameters ***\r\n*\r\n%INNCC170*%\r\n", false}, // OrCAD
        {"G75*\nG70*\n%OFA0B0*%\n", false},
        {"D012*\nX1776Y1024D02*\n", false}, // RS-274D: refused later, not copied
        {"X1000Y1000D01*\n", false},
        {"X1000 Y1000 D01*\n", false}, // blanks between words
        {"M48\nINCH,TZ\n", false},
        {";Layer_Color=12632256\nM48\n;FILE_FORMAT=2:3\n", false},
        {"\t;a comment indented by a tab\nM48\nINCH,TZ\n", false},
        {"%\nT1C0.028F200S100\nX002250Y002300\n", false},
        {"G90\r\nM72\r\nM48\r\n", false},
        // The rest of a package.
        {"This file is sent by David Cussans\n%MOIN*%\n", true},
        {"-------------\nNCDrill File Report\n\nT1        12mil (0.3048mm)\n", true}, // drill shape
        {"D10   ROUNDED            13,000      13,000\n", true},                      // Protel .apr
        {"*****\nFileName = SE_SG_IF_V2.GBR\n", true},
        {"\"Designator\",\"Footprint\",\"Mid X\"\n", true},
        {"%!PS-Adobe-3.0\n%%Title: RS232\n", true},
        {"%PDF-1.4\n%ascii only\n", true},
        {"{\n  \"Header\": {}\n}\n", true}, // a KiCad job file
        {"# PcbXY Version 1.0\n", true},
        {"", true},
        {"\n\n  \n", true},
    };
    for (const auto &r : rows) {
        size_t n = strlen(r.start);
        EXPECT_EQ(neither_kind(sniff(r.start, n), r.start, n), r.neither) << r.start;
    }
    const char binary[] = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    EXPECT_TRUE(neither_kind(sniff(binary, sizeof binary - 1), binary, sizeof binary - 1));
}

// A file of neither kind whose text gives lengths in inches is named with
// the first such length; other units and words that only start like one
// are not.
TEST(NeitherKind, InchLengthsInTheTextAreNamed)
{
    const struct {
        const char *text;
        const char *length; // quoted in the warning, or null for none
    } rows[] = {
        {"T1 hole 12mil wide\n", "12mil"},
        {"Tool sizes: 35 mils\n", "35 mils"},
        {"Board: 2.5 Inch by 3\n", "2.5 Inch"},
        {"Width 4 inches\n", "4 inch"},
        {"T2 milling 3\n", nullptr},
        {"12 millimetres\n", nullptr},
        {"Size 0.8 mm\n", nullptr},
    };
    for (const auto &r : rows) {
        std::string why = inches_left("notes.txt", r.text, strlen(r.text), false);
        if (r.length) {
            EXPECT_NE(why.find(std::string("('") + r.length + "')"), std::string::npos)
                << r.text << why;
        } else {
            EXPECT_EQ(why, "") << r.text;
        }
    }
}

// What a file of neither kind is, by its name, or a line of it that reads
// like a statement: said in the warning, so that a CAM file is not left
// unconverted unnoticed.
TEST(NeitherKind, CompanionsAndStatementLinesAreNamed)
{
    const struct {
        const char *name, *text;
        const char *said; // the start of the warning, or null for none
    } rows[] = {
        {"board-centroid.csv", "Designator,Mid X,Mid Y\n", "a pick-and-place file"},
        {"Pick Place for board.txt", "Designator,Mid X,Mid Y\n", "a pick-and-place file"},
        {"BOARD.DRR", "Tool sizes\n", "a drill report"},
        {"notes.txt", "Apertures:\n%ADD10C,0.010*%\n", "its line 2 reads like a Gerber"},
        {"notes.txt", "Drill:\nM48\nINCH\n", "its line 2 reads like a Gerber"},
        {"notes.txt", "Apertures: none\n", nullptr},
    };
    for (const auto &r : rows) {
        std::string why = inches_left(r.name, r.text, strlen(r.text), false);
        if (r.said)
            EXPECT_EQ(why.compare(0, strlen(r.said), r.said), 0) << r.name << ": " << why;
        else
            EXPECT_EQ(why, "") << r.name;
    }
}

} // namespace
