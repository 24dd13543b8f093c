#include "gbrscale/pass.h"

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
