#include "gbrscale/run_state.h"
#include "support/recording_console.h"
#include "support/string_out.h"

#include <gtest/gtest.h>

TEST(Scan, RunsWithoutInchSuffixAreCopiedWhateverThePieceSize)
{
    RecordingConsole console;
    const std::string inputs[] = {
        "",
        "X012Y034D01*",
        "1234567890123456789012345",
        std::string("7\0008\xff" ".9\r\n", 8),
        "1.234i5 1.234In 1.234iN 1.234 in 99i",
        "X7",
    };
    for (const std::string &in : inputs)
        for (size_t piece : {1, 2, 3, 7, 1 << 20})
            EXPECT_EQ(scan_all(in, piece), in) << in << " in pieces of " << piece;
    EXPECT_EQ(console.plain, "");
    EXPECT_EQ(num_conv + num_missed, 0);
}
