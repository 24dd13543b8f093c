#include "gbrscale/pass.h"

#include "gbrscale/run_state.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

TEST(OutputName, MetAfterTheFirstPointOfTheLastComponent)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"BOARD.GBR", "BOARD.MET"},
        {"A.G", "A.MET"},
        {"A.", "A.MET"},
        {"BOARD.GERBER", "BOARD.METBER"},
        {"board.top.gbr", "board.MET.gbr"},
        {"sub.dir/x.gbr", "sub.dir/x.MET"},
        {"../x.gbr", "../x.MET"},
        {"/abs/path.d/long_board_name.gbr", "/abs/path.d/long_board_name.MET"},
        {"BOARD.MET", "BOARD.MET"}, // the same name: refused by the pass
        {"README", "README"},
        {"sub.dir/README", "sub.dir/README"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(output_name_for(c.in), c.out) << c.in;
}

TEST(Pass, OutcomeLineColourAndExitStatus)
{
    struct {
        const char *input;
        const char *outcome;
        int status;
    } cases[] = {
        {"X1.000in*", "<fg:3>Entire file was converted to metric.<fg:7>\n", 0},
        {"X1.000in 12.000in*", "<fg:14>You must manually edit and convert 1 number.<fg:7>\n", 1},
        {"X1.00in 12.000in*", "<fg:14>You must manually edit and convert 2 numbers.<fg:7>\n", 1},
        // A file that declares inches: converted values or not, its bare
        // coordinates are still inches.
        {"%MOIN*%\nX1.000in*",
         "<fg:14>The coordinates are still in inches, see the notes above.<fg:7>\n", 1},
        {"G70*\n", "<fg:14>The coordinates are still in inches, see the notes above.<fg:7>\n", 1},
        {"%MOIN*%\nX12.000in*", "<fg:14>You must manually edit and convert 1 number.<fg:7>\n", 1},
        {"%MOMM*%\nX1.000in*", "<fg:3>Entire file was converted to metric.<fg:7>\n", 0},
    };
    for (const auto &c : cases) {
        TempDir dir;
        dir.write("in.gbr", c.input);
        RecordingConsole console;
        infile = dir.file("in.gbr");
        EXPECT_EQ(convert_it(), c.status) << c.input;
        const std::string &s = console.styled;
        EXPECT_EQ(s.substr(s.size() - std::string(c.outcome).size()), c.outcome) << c.input;
    }
}

TEST(Pass, DeclarationAcrossTheReadSizeIsNotedOnce)
{
    // Each declaration straddles a read boundary; INCH's closing byte is the
    // first of the next read.
    std::string input(READ_SIZE - 3, 'X');
    input += "%MOIN*%\n";
    input += std::string(2 * READ_SIZE - input.size() - 5, 'Y') + "\nINCH";
    input += ",LZ\n";
    ASSERT_EQ(input.compare(2 * READ_SIZE - 5, 9, "\nINCH,LZ\n"), 0);
    TempDir dir;
    dir.write("in.gbr", input);
    RecordingConsole console;
    infile = dir.file("in.gbr");
    EXPECT_EQ(convert_it(), 1);
    EXPECT_EQ(num_declared, 2);
    EXPECT_NE(console.plain.find("Note! %MOIN*% declares inch units, its coordinates were not "
                                 "converted.\nNote! INCH declares"),
              std::string::npos);
    EXPECT_TRUE(dir.read("in.MET") == input);
}
