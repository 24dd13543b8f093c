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
        {"BOARD.MET", "BOARD.MET"},  // the same name: refused by the pass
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
