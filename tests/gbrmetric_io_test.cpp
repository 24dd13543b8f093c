// gbrmetric against what the system hands it: closed standard streams, the
// spool behind standard output, inputs without end or that change while
// they are read, and how much of an input its messages quote.
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string BIN = GBRMETRIC_BIN;
const std::string INCH = "%FSLAX24Y24*%\n%MOIN*%\nX10000Y0D02*\nM02*\n";
const std::string MM = "%FSLAX45Y45*%\n%MOMM*%\nX2540000Y0D02*\nM02*\n";

// `script` run by sh in `dir`, where "$B" is gbrmetric.
ProgramResult sh(const std::string &script, const TempDir &dir)
{
    return run_program({"/bin/sh", "-c", "B='" + BIN + "'\n" + script}, "", dir.path());
}

// A closed standard stream is an error where the run needs it, as `cat`
// says, and nothing where it does not.
TEST(GbrmetricStreams, AClosedStreamTheRunNeedsIsAnError)
{
    struct Case {
        const char *command;
        int status;
        const char *err;
    } cases[] = {
        {"exec \"$B\" in.gbr >&-", 2,
         "gbrmetric: standard output: cannot write: Bad file descriptor\n"},
        {"exec \"$B\" --check in.gbr >&-", 2,
         "gbrmetric: standard output: cannot write: Bad file descriptor\n"},
        // Known before the input is read: not the input's refusal.
        {"exec \"$B\" bad.gbr >&-", 2,
         "gbrmetric: standard output: cannot write: Bad file descriptor\n"},
        {"exec \"$B\" <&-", 2, "gbrmetric: (standard input): cannot read: Bad file descriptor\n"},
        {"exec \"$B\" -o out.gbr in.gbr >&- <&-", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        dir.write("in.gbr", INCH);
        dir.write("bad.gbr", "X1Y1D02*\n");
        ProgramResult r = sh(c.command, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.exists("out.gbr"), c.status == 0);
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
    }
}

} // namespace
