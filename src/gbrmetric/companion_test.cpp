// Allegro's NC parameter file and NC drill log read for a drill format, and
// the companion found beside a drill file only where it may be trusted.
#include "gbrmetric/companion.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Z = CompanionFormat::Zeros;

// As Allegro writes them: nc_param.txt with its keys in a column, the log
// with the same keys indented and tab-separated under NC PARAMETERS.
TEST(Companion, ReadsAllegrosParametersAndLog)
{
    struct Row {
        const char *text;
        bool said;
        int integer, decimal;
        Unit unit;
        Z zeros;
    } rows[] = {
        {"INTEGER-PLACES         3\nDECIMAL-PLACES         5\nX-OFFSET               0.000000\n"
         "OUTPUT-UNITS           ENGLISH\nSUPPRESS-LEAD-ZEROES   NO\nSUPPRESS-TRAIL-ZEROES  NO\n",
         true, 3, 5, Unit::inch, Z::none_omitted},
        {"(    NC DRILL Log    )\r\n\r\n NC PARAMETERS\r\n -------------\r\n\r\n FORMAT   "
         "\t\t2.5\r\n"
         " OUTPUT-UNITS\t\tMETRIC\r\n SUPPRESS-LEAD-ZEROES\tYES\r\n SUPPRESS-TRAIL-ZEROES\tNO\r\n",
         true, 2, 5, Unit::mm, Z::leading_omitted},
        {"FORMAT 2.4\nOUTPUT-UNITS INCHES\nSUPPRESS-LEAD-ZEROES NO\nSUPPRESS-TRAIL-ZEROES YES\n",
         true, 2, 4, Unit::inch, Z::trailing_omitted},
        // Both suppressed, one of them only, or a format past what an
        // implied reading takes: nothing of it is used.
        {"FORMAT 2.4\nSUPPRESS-LEAD-ZEROES YES\nSUPPRESS-TRAIL-ZEROES YES\n", true, 2, 4,
         Unit::unknown, Z::unknown},
        {"SUPPRESS-LEAD-ZEROES YES\n", false, -1, -1, Unit::unknown, Z::unknown},
        {"FORMAT 7.5\nINTEGER-PLACES 9\nDECIMAL-PLACES 5\n", false, -1, -1, Unit::unknown,
         Z::unknown},
        // Words that only look like the keys.
        {"NOFORMAT 2.4\nFORMAT2.4\n FORMATS 2.4\nOUTPUT-UNITS FEET\n", false, -1, -1, Unit::unknown,
         Z::unknown},
        {"", false, -1, -1, Unit::unknown, Z::unknown},
    };
    for (const Row &row : rows) {
        CompanionFormat c;
        EXPECT_EQ(read_allegro_parameters(row.text, strlen(row.text), c), row.said) << row.text;
        EXPECT_EQ(c.integer_digits, row.integer) << row.text;
        EXPECT_EQ(c.decimal_digits, row.decimal) << row.text;
        EXPECT_EQ(c.unit, row.unit) << row.text;
        EXPECT_EQ(c.zeros, row.zeros) << row.text;
    }
}

struct stat stat_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(Companion, FoundBesideTheInputOnly)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("board").c_str(), 0755), 0);
    dir.write("board/b-1-4.drl", "%\nX00335059\n");
    const std::string input = dir.file("board/b-1-4.drl");
    const struct stat st = stat_of(input);
    CompanionFormat c;
    EXPECT_FALSE(find_companion(input, st, c)); // none there

    // The log alone, then nc_param.txt first when both agree.
    dir.write("board/ncdrill.log", " FORMAT\t\t3.5\n OUTPUT-UNITS\t\tENGLISH\n");
    ASSERT_TRUE(find_companion(input, st, c));
    EXPECT_EQ(c.name, dir.file("board/ncdrill.log"));
    EXPECT_EQ(c.integer_digits, 3);
    dir.write("board/nc_param.txt", "FORMAT 3.5\nOUTPUT-UNITS ENGLISH\n");
    ASSERT_TRUE(find_companion(input, st, c));
    EXPECT_EQ(c.name, dir.file("board/nc_param.txt"));
    EXPECT_TRUE(c.conflict.empty());

    // Two that disagree: neither is used, and the reason says both.
    dir.write("board/ncdrill.log", " FORMAT\t\t2.5\n OUTPUT-UNITS\t\tENGLISH\n");
    ASSERT_TRUE(find_companion(input, st, c));
    EXPECT_EQ(c.integer_digits, -1);
    EXPECT_NE(c.conflict.find("nc_param.txt says 3.5, inch"), std::string::npos) << c.conflict;
    EXPECT_NE(c.conflict.find("ncdrill.log says 2.5, inch"), std::string::npos) << c.conflict;
    ASSERT_EQ(unlink(dir.file("board/ncdrill.log").c_str()), 0);

    // A name in the current directory is shown as it is.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.file("board").c_str()), 0);
    bool found = find_companion("b-1-4.drl", st, c);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(c.name, "nc_param.txt");

    // Not beside it: the name now names another file (swapped after the
    // input was opened).
    struct stat other = st;
    other.st_ino += 1;
    EXPECT_FALSE(find_companion(input, other, c));

    // A link is not followed, nor a directory or a FIFO read.
    ASSERT_EQ(unlink(dir.file("board/nc_param.txt").c_str()), 0);
    dir.write("elsewhere.txt", "FORMAT 3.5\n");
    ASSERT_EQ(symlink(dir.file("elsewhere.txt").c_str(), dir.file("board/nc_param.txt").c_str()),
              0);
    EXPECT_FALSE(find_companion(input, st, c));
    ASSERT_EQ(unlink(dir.file("board/nc_param.txt").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("board/nc_param.txt").c_str(), 0644), 0);
    EXPECT_FALSE(find_companion(input, st, c));
    ASSERT_EQ(unlink(dir.file("board/nc_param.txt").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("board/ncdrill.log").c_str(), 0755), 0);
    EXPECT_FALSE(find_companion(input, st, c));
}

// In a shared directory another user may plant nc_param.txt beside my
// drill file: one owned by neither the input's owner nor me is not read.
TEST(Companion, OneAnotherUserOwnsIsNotRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir;
    dir.write("b.drl", "%\nX00335059\n");
    dir.write("nc_param.txt", "FORMAT 3.5\n");
    const struct stat st = stat_of(dir.file("b.drl"));
    CompanionFormat c;
    ASSERT_TRUE(find_companion(dir.file("b.drl"), st, c));
    ASSERT_EQ(chown(dir.file("nc_param.txt").c_str(), 65534, 65534), 0); // nobody
    EXPECT_FALSE(find_companion(dir.file("b.drl"), st, c));
}

} // namespace
