// Which files of a package are neither Gerber nor Excellon, from their
// starts: those are copied as they are, so a CAM file taken for one would
// go out unconverted without a word.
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
        {"M48\nINCH,TZ\n", false},
        {";Layer_Color=12632256\nM48\n;FILE_FORMAT=2:3\n", false},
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

} // namespace
