// Every branch of the entry, run against the built binary: the console text
// after the title box, and the exit status.
#include "support/messages.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const char help_text[] =
    "This Program converts the imperial (inches) data in a Gerber file into\n"
    "metric (millimeters). Only the imperial data is changed, all other data\n"
    "in the file is left unchanged. \n"
    "\n"
    "The output file has the SAME NAME but has a .MET extension.\n"
    "\n"
    "The inches data MUST be in the format   X.XXXin    (gerber standard)\n"
    "and cannot be more than 9.999in \n"
    "\n"
    "Any data that cannot be converted will be mentioned and left for manual \n"
    "conversion later. \n";

std::string summary(const std::string &in, const std::string &out)
{
    return "\nInput file is: " + in + "      Output file is: " + out +
           " \nNumber of conversions done=  0 \nNumber of conversions missed=  0 \n"
           "Entire file was converted to metric.\n";
}

struct EntryCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> files; // created in the working directory first
    std::string console;            // expected after the title box
    int status;
    std::string err = ""; // standard error, a pipe here
};

void PrintTo(const EntryCase &c, std::ostream *os) { *os << c.name; }

class Entry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(Entry, ConsoleAndStatus)
{
    const EntryCase &c = GetParam();
    TempDir dir;
    mkdir(dir.file("boards.gbr").c_str(), 0755); // a directory never matches
    for (const std::string &f : c.files)
        dir.write(f, "X012Y034D01*\n");
    RunResult r = run_gbrscale(c.args, {dir.path()});
    EXPECT_EQ(r.out, plain_title + c.console);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
}

const std::string missing_h = "ERROR! The file -h does not exist!\n" + usage;
const std::string too_many = "ERROR! you gave too many arguments!\n" + usage;

// clang-format off: one row per case
INSTANTIATE_TEST_SUITE_P(
    Branches, Entry,
    ::testing::Values(
        EntryCase{"NoArgument", {}, {}, help_text, 0},
        EntryCase{"HelpSwitch", {"-h"}, {}, "Sorry no Help file!\n", 0},
        EntryCase{"HelpSwitchQuestion", {"-?"}, {}, "Sorry no Help file!\n", 0},
        EntryCase{"HelpSwitchUpperCase", {"-H"}, {}, "Sorry no Help file!\n", 0},
        EntryCase{"HelpSwitchWithMoreIsAFileName", {"-h", "x"}, {}, missing_h, 2},
        EntryCase{"HelpSwitchFileExistsWithMore", {"-h", "x"}, {"-h"}, too_many, 2},
        EntryCase{"Missing",
                  {"nothere.gbr"},
                  {},
                  "ERROR! The file nothere.gbr does not exist!\n" + usage,
                  2},
        EntryCase{"MissingWithMoreReportedAsMissing",
                  {"nothere.gbr", "b"},
                  {"b"},
                  "ERROR! The file nothere.gbr does not exist!\n" + usage,
                  2},
        EntryCase{"DirectoryIsMissing",
                  {"boards.gbr"},
                  {},
                  "ERROR! The file boards.gbr does not exist!\n" + usage,
                  2},
        EntryCase{"EmptyName", {""}, {}, "ERROR! The file  does not exist!\n" + usage, 2},
        EntryCase{"TooMany", {"board.gbr", "x", "y"}, {"board.gbr"}, too_many, 2},
        EntryCase{"OneFile", {"board.gbr"}, {"board.gbr"}, summary("board.gbr", "board.MET"), 0},
        EntryCase{"LongNameNotCut",
                  {"long_board_name.gbr"},
                  {"long_board_name.gbr"},
                  summary("long_board_name.gbr", "long_board_name.MET"),
                  0},
        EntryCase{"ThirteenCharactersNotCut",
                  {"abcdefghi.gbr"},
                  {"abcdefghi.gb"},
                  "ERROR! The file abcdefghi.gbr does not exist!\n" + usage,
                  2},
        EntryCase{"WildcardMatchesButLiteralNameCannotOpen",
                  {"b*.g?r"},
                  {"board.gbr"},
                  open_error,
                  2,
                  "gbrscale: b*.g?r: No such file or directory\n"},
        // No point, so the output name would be the argument: but no file
        // has that name, and that is what the user needs to hear.
        EntryCase{"WildcardAloneWithNoSuchFileCannotOpen",
                  {"*"},
                  {"board.gbr"},
                  open_error,
                  2,
                  "gbrscale: *: No such file or directory\n"},
        EntryCase{"WildcardAloneThatIsAFileIsRefused", {"*"}, {"*"}, overwrite_error, 2},
        EntryCase{"NoPointRefused", {"README"}, {"README"}, overwrite_error, 2},
        EntryCase{"MetInputRefused", {"board.MET"}, {"board.MET"}, overwrite_error, 2},
        EntryCase{"ControlBytesInNameShownAsQuestionMarks",
                  {"a\033[31m\n.gbr"},
                  {},
                  "ERROR! The file a?[31m?.gbr does not exist!\n" + usage,
                  2}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

} // namespace
