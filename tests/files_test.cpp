// The built binary on real files: what it writes, what it refuses and what
// it leaves behind when something fails.
#include "support/run_binary.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const char write_error[] = "Error! Could not write the output file, will abort!\n";
const char overwrite_error[] =
    "Error! The output file would overwrite the input file, will abort!\n";

std::string after_title(const RunResult &r)
{
    std::string title = plain_title;
    return r.out.compare(0, title.size(), title) == 0 ? r.out.substr(title.size()) : r.out;
}

struct CopyCase {
    const char *name;
    std::string bytes;
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

class Copy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(Copy, OutputEqualsInputByteForByte)
{
    TempDir dir;
    dir.write("in.gbr", GetParam().bytes);
    RunResult r = run_gbrscale({"in.gbr"}, {dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(dir.read("in.MET") == GetParam().bytes) << "output differs from input";
    EXPECT_NE(r.out.find("Number of conversions done=  0 \n"), std::string::npos);
}

std::string large_input()
{
    // Over 800,000 bytes, ending in something other than the pattern.
    std::string s;
    for (int i = 0; s.size() <= 900000; ++i)
        s += "X" + std::to_string(100000 + i) + "Y" + std::to_string(i) + "D01*\r\n";
    return s + "M02*";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Copy,
    ::testing::Values(CopyCase{"Empty", ""},
                      CopyCase{"NoDigits", "G04 no numbers here*\nM02*\n"},
                      CopyCase{"CrLf", "X1Y2D01*\r\nX3Y4D02*\r\n"},
                      CopyCase{"NulAndFF", std::string("1\0002\xff" "3.5\xff\0", 9)},
                      CopyCase{"EndsInDigit", "X100Y200D01*\nX7"},
                      CopyCase{"TwentyFiveDigitRun", "X1234567890123456789012345Y"},
                      CopyCase{"RunsWithTerminators", "X012Y034D01*"},
                      CopyCase{"OverEightHundredThousandBytes", large_input()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Files, OutputInSubdirectoryKeepsDirectoryPart)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("sub.dir").c_str(), 0755), 0);
    dir.write("sub.dir/x.gbr", "X1Y1D01*");
    RunResult r = run_gbrscale({"sub.dir/x.gbr"}, {dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("sub.dir/x.MET"), "X1Y1D01*");
    EXPECT_NE(r.out.find("Output file is: sub.dir/x.MET \n"), std::string::npos);
}

TEST(Files, OutputThatIsTheInputIsRefusedAndInputUntouched)
{
    const std::string data = "X1.000inY2D01*\n";
    struct Link {
        const char *what;
        int (*make)(const char *, const char *);
    } links[] = {{"hard link", link}, {"symbolic link", symlink}};
    for (const Link &l : links) {
        TempDir dir;
        dir.write("board.gbr", data);
        ASSERT_EQ(l.make(dir.file("board.gbr").c_str(), dir.file("board.MET").c_str()), 0);
        RunResult r = run_gbrscale({"board.gbr"}, {dir.path()});
        EXPECT_EQ(after_title(r), overwrite_error) << l.what;
        EXPECT_EQ(r.status, 2) << l.what;
        EXPECT_EQ(dir.read("board.gbr"), data) << l.what;
    }
}

TEST(Files, FailedInputOpenNeitherCreatesNorEmptiesAnOutput)
{
    TempDir dir;
    dir.write("board.gbr", "X1Y1D01*");
    // "b*.gbr" matches board.gbr, but no file has that literal name.
    RunResult r = run_gbrscale({"b*.gbr"}, {dir.path()});
    EXPECT_EQ(after_title(r), "Error! Could not open file(s), will abort!\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(dir.exists("b*.MET"));

    dir.write("b*.MET", "earlier output");
    r = run_gbrscale({"b*.gbr"}, {dir.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.read("b*.MET"), "earlier output");
}

TEST(Files, WriteFailingPartWayIsReportedAndPartialOutputRemoved)
{
    TempDir dir;
    dir.write("big.gbr", std::string(300000, 'X'));
    RunOptions opt{dir.path()};
    opt.file_size_limit = 100000;
    RunResult r = run_gbrscale({"big.gbr"}, opt);
    EXPECT_EQ(after_title(r), write_error);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(dir.exists("big.MET"));
}

TEST(Files, ReadFailureIsReportedAndPartialOutputRemoved)
{
    TempDir dir;
    // The program's own memory from offset 0: a regular file whose first
    // read fails with EIO.
    ASSERT_EQ(symlink("/proc/self/mem", dir.file("mem.gbr").c_str()), 0);
    RunResult r = run_gbrscale({"mem.gbr"}, {dir.path()});
    EXPECT_EQ(after_title(r), "Error! Could not read the input file, will abort!\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(dir.exists("mem.MET"));
}

TEST(Files, WriteFailingAtTheFinalFlushIsReported)
{
    TempDir dir;
    dir.write("small.gbr", "X1Y1D01*\n");
    ASSERT_EQ(symlink("/dev/full", dir.file("small.MET").c_str()), 0);
    RunResult r = run_gbrscale({"small.gbr"}, {dir.path()});
    EXPECT_EQ(after_title(r), write_error);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(dir.exists("small.MET")); // the link is not ours to remove
}

} // namespace

TEST(Files, SampleGivesItsExpectedOutputAndReports)
{
    TempDir dir;
    dir.write("board.gbr", read_file(GBRSCALE_SOURCE_DIR "/samples/board.gbr"));
    RunResult r = run_gbrscale({"board.gbr"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(dir.read("board.MET") ==
                read_file(GBRSCALE_SOURCE_DIR "/tests/data/board.MET.expected"));
    EXPECT_EQ(after_title(r), read_file(GBRSCALE_SOURCE_DIR "/tests/data/board.console"));

    // Its own output, under another name, has nothing left to convert.
    dir.write("again.gbr", dir.read("board.MET"));
    r = run_gbrscale({"again.gbr"}, {dir.path()});
    EXPECT_EQ(dir.read("again.MET"), dir.read("again.gbr"));
    EXPECT_NE(r.out.find("Number of conversions done=  0 \n"), std::string::npos);
    EXPECT_NE(r.out.find("Number of conversions missed=  2 \n"), std::string::npos);
}
