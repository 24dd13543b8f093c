// The built binary on real files: what it writes, what it refuses and what
// it leaves behind when something fails.
#include "support/messages.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <optional>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string board = "X1.000inY2D01*\n";
const std::string board_met = "X25.400mmY2D01*\n";
const std::string earlier = "earlier output, perhaps edited by hand, and longer than the new one\n";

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
    ::testing::Values(CopyCase{"Empty", ""}, CopyCase{"NoDigits", "G04 no numbers here*\nM02*\n"},
                      CopyCase{"CrLf", "X1Y2D01*\r\nX3Y4D02*\r\n"},
                      CopyCase{"NulAndFF", std::string("1\0002\3773.5\377\0", 9)},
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

TEST(Files, LowerCaseMetInputGivesAnUpperCaseOutputBesideIt)
{
    TempDir dir;
    dir.write("b.met", board);
    RunResult r = run_gbrscale({"b.met"}, {dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("b.met"), board);
    EXPECT_EQ(dir.read("b.MET"), board_met);
}

TEST(Files, WildcardMatchOfARegularFileWhileTheNameIsAFifoIsRefused)
{
    TempDir dir;
    dir.write("board.gbr", board);
    ASSERT_EQ(mkfifo(dir.file("b*.gbr").c_str(), 0644), 0);
    RunOptions opt{dir.path()};
    opt.timeout_ms = 5000;
    RunResult r = run_gbrscale({"b*.gbr"}, opt);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(after_title(r), open_error);
    EXPECT_EQ(r.err, "gbrscale: b*.gbr: not a regular file\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(dir.exists("b*.MET"));
}

// A case-blind file system whose inode numbers change at every lookup
// (sshfs or CIFS to a Windows share): only the directory listing shows that
// "b.MET" is another spelling of the input "b.met".
TEST(Files, OtherSpellingOfTheInputOnACaseBlindFileSystemIsRefused)
{
    const char *fs = GBRSCALE_SOURCE_DIR "/tests/support/casefold_fs.py";
    // Named in full, also as argv[0]: a "python3" found first in PATH (a
    // pyenv, a venv) would make it look for another installation's modules.
    const char *python = "/usr/bin/python3";
    if (access("/dev/fuse", R_OK | W_OK) != 0 || system("command -v fusermount3 >/dev/null") != 0)
        GTEST_SKIP() << "needs /dev/fuse and fuse3";
    // The module as the file system imports it, by the interpreter it runs.
    std::string has_module = std::string(python) +
                             " -c 'try:\n import fusepy\nexcept ImportError:\n import fuse' "
                             "2>/dev/null";
    if (system(has_module.c_str()) != 0)
        GTEST_SKIP() << "needs the fusepy module for " << python << " (python3-fusepy)";
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("back").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("mnt").c_str(), 0755), 0);
    dir.write("back/b.met", board);
    pid_t server = fork();
    if (server == 0) {
        execl(python, python, fs, dir.file("back").c_str(), dir.file("mnt").c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    struct stat st;
    for (int i = 0; i < 500 && stat(dir.file("mnt/b.MET").c_str(), &st) != 0; ++i)
        usleep(10000);
    ASSERT_EQ(stat(dir.file("mnt/b.MET").c_str(), &st), 0) << "the file system did not come up";

    RunResult r = run_gbrscale({"b.met"}, {dir.file("mnt")});
    EXPECT_EQ(after_title(r), overwrite_error);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.read("back/b.met"), board);

    std::string unmount = "fusermount3 -u '" + dir.file("mnt") + "'";
    EXPECT_EQ(system(unmount.c_str()), 0);
    waitpid(server, nullptr, 0);
}

TEST(Files, FailedInputOpenNeitherCreatesNorEmptiesAnOutput)
{
    TempDir dir;
    dir.write("board.gbr", "X1Y1D01*");
    // "b*.gbr" matches board.gbr, but no file has that literal name.
    RunResult r = run_gbrscale({"b*.gbr"}, {dir.path()});
    EXPECT_EQ(after_title(r), open_error);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(dir.exists("b*.MET"));

    dir.write("b*.MET", "earlier output");
    r = run_gbrscale({"b*.gbr"}, {dir.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.read("b*.MET"), "earlier output");
}

// What a case leaves on disk, checked after the run.
using Check = std::function<void(const TempDir &, const RunResult &)>;

// One output situation: how it is set up, what the run shows and leaves.
struct OutputCase {
    const char *name;
    std::function<void(const TempDir &, RunOptions &)> arrange; // board.gbr is there already
    std::optional<std::string> console; // after the title box; none for a run that converts
    int status;
    Check check;
    std::string err = "";    // standard error, a pipe here
    bool locked_dir = false; // the directory takes no new file during the run
    int conversions = 1;     // what a run that converts reports
};

void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t current_umask()
{
    mode_t m = umask(0);
    umask(m);
    return m;
}

void earlier_output_kept(const TempDir &dir, const RunResult &)
{
    EXPECT_EQ(dir.read("board.MET"), earlier);
}

class Output : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Output, ConsoleStatusAndWhatIsLeft)
{
    const OutputCase &c = GetParam();
    TempDir dir;
    dir.write("board.gbr", board);
    RunOptions opt{dir.path()};
    opt.timeout_ms = 5000;
    c.arrange(dir, opt);
    if (IsSkipped())
        return;
    if (c.locked_dir && !lock_directory(dir.path()))
        GTEST_SKIP() << "cannot make a directory refuse new files here";
    const std::string input = dir.read("board.gbr");
    RunResult r = run_gbrscale({"board.gbr"}, opt);
    if (c.locked_dir)
        unlock_directory(dir.path());
    if (r.status == cannot_arrange)
        GTEST_SKIP() << "cannot run as another user or without /dev/null here (needs root, and "
                        "a binary that nobody may run)";
    EXPECT_FALSE(r.timed_out);
    if (!c.console)
        EXPECT_NE(
            r.out.find("Number of conversions done=  " + std::to_string(c.conversions) + " \n"),
            std::string::npos)
            << r.out;
    else
        EXPECT_EQ(after_title(r), *c.console);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(dir.read("board.gbr") == input) << "the input changed";
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
    if (c.check)
        c.check(dir, r);
}

void earlier_output(const TempDir &dir, RunOptions &)
{
    dir.write("board.MET", earlier);
    chmod(dir.file("board.MET").c_str(), 0640);
}

const std::string too_large = "gbrscale: board.MET: File too large\n";

struct stat lstat_of(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// Rows that give files to another user need root; so does running as one.
#define NEEDS_ROOT(why)                                                                            \
    if (geteuid() != 0)                                                                            \
    GTEST_SKIP() << "needs root " why

// A sticky world-writable directory, as /tmp is, owned by this user.
void sticky_shared(const TempDir &dir) { chmod(dir.path().c_str(), 01777); }

// The earlier output, planted by another user (nobody).
void earlier_output_of_nobody(const TempDir &dir, RunOptions &opt)
{
    earlier_output(dir, opt);
    if (chown(dir.file("board.MET").c_str(), 65534, 65534)) {}
}

// The planter's reader of a FIFO row, the second run of the two-runs row
// and the reader's lock of the lock row: set by a row's arrange, looked at
// by its check.
pid_t fifo_reader = -1;
RunResult second_run;
int reader_lock = -1;

// A directory others can write (a team's): group-writable, owned by this
// user.
void group_shared(const TempDir &dir, mode_t mode) { chmod(dir.path().c_str(), mode); }

// What the refusals of names in such a directory say.
const std::string shared_dir = " in a directory others can write; nothing written\n";
const std::string another_users = "gbrscale: board.MET: is another user's file" + shared_dir;
const std::string a_fifo = "gbrscale: board.MET: is a FIFO" + shared_dir;
const std::string a_link = "gbrscale: board.MET: is a symbolic link" + shared_dir;
const std::string hard_links =
    "gbrscale: board.MET: is a file with other names (hard links)" + shared_dir;
const std::string leads_to_hard_links =
    "gbrscale: board.MET: leads to a file with other names (hard links)" + shared_dir;

// A file only this user may read, elsewhere on the same file system.
void private_file(const TempDir &dir)
{
    mkdir(dir.file("private").c_str(), 0700);
    dir.write("private/secret", "root only\n");
    chmod(dir.file("private/secret").c_str(), 0600);
}

void secret_kept(const TempDir &dir, const RunResult &)
{
    EXPECT_EQ(dir.read("private/secret"), "root only\n");
    EXPECT_EQ(lstat_of(dir.file("private/secret")).st_mode & 07777, 0600u);
}

void nobodys_output_kept(const TempDir &dir, const RunResult &r)
{
    earlier_output_kept(dir, r);
    EXPECT_EQ(lstat_of(dir.file("board.MET")).st_uid, 65534u);
}

void victim_kept(const TempDir &dir, const RunResult &)
{
    EXPECT_EQ(dir.read("victim.MET"), earlier);
    EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("board.MET")).st_mode));
}

// A FIFO as board.MET, nobody's where this user may give files away, with
// a reader that reads all it gets, or one that never reads.
void planted_fifo(const TempDir &dir, bool reads)
{
    std::string fifo = dir.file("board.MET");
    mkfifo(fifo.c_str(), 0666);
    if (geteuid() == 0 && chown(fifo.c_str(), 65534, 65534)) {}
    fifo_reader = fork();
    if (fifo_reader == 0) {
        alarm(20);
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[4096];
        ssize_t n, total = 0;
        while (reads && (n = read(fd, buf, sizeof buf)) > 0)
            total += n;
        if (!reads)
            pause();
        _exit(total > 0 ? 1 : 0);
    }
}

void planter_read_nothing(const TempDir &dir, const RunResult &)
{
    int ws = 0;
    for (int i = 0; i < 50 && waitpid(fifo_reader, &ws, WNOHANG) == 0; ++i)
        usleep(10000);
    if (kill(fifo_reader, SIGKILL) == 0)
        waitpid(fifo_reader, &ws, 0);
    EXPECT_FALSE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1) << "the planter read the conversion";
    EXPECT_TRUE(S_ISFIFO(lstat_of(dir.file("board.MET")).st_mode));
}

// Many lines, one value in every eleventh: outputs over the output buffer,
// written while the run goes on, slowly (10 ms for each value's report).
std::string slow_input(int values, const std::string &value, const std::string &filler)
{
    std::string s;
    for (int i = 0; i < values; ++i) {
        s += value;
        for (int j = 0; j < 10; ++j)
            s += std::string(600, filler[0]) + "\n";
    }
    return s;
}

// A write that fails part way: over `ulimit -f`.
void over_file_size_limit(const TempDir &dir, RunOptions &opt)
{
    dir.write("board.gbr", std::string(300000, 'X') + board);
    opt.file_size_limit = 100000;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Output,
    ::testing::Values(
        OutputCase{
            "NewOutputGetsTheInputsModeLessTheUmask",
            [](const TempDir &dir, RunOptions &) { chmod(dir.file("board.gbr").c_str(), 0604); },
            std::nullopt, 0,
            [](const TempDir &dir, const RunResult &) {
                EXPECT_EQ(dir.read("board.MET"), board_met);
                EXPECT_EQ(mode_of(dir.file("board.MET")), 0604 & ~current_umask());
            }},
        OutputCase{"EarlierLongerOutputIsReplacedWholeAndKeepsItsMode", earlier_output,
                   std::nullopt, 0,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_EQ(dir.read("board.MET"), board_met);
                       EXPECT_EQ(mode_of(dir.file("board.MET")), 0640u);
                   }},
        // Root replaces another user's output: it stays theirs. (Others
        // cannot give a file away, so for them the row shows only the copy.)
        OutputCase{"EarlierOutputOfAnotherUserKeepsItsOwnerForRoot",
                   [](const TempDir &dir, RunOptions &opt) {
                       earlier_output(dir, opt);
                       if (geteuid() == 0 && chown(dir.file("board.MET").c_str(), 65534, 65534)) {}
                   },
                   std::nullopt, 0,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_EQ(dir.read("board.MET"), board_met);
                       struct stat st;
                       ASSERT_EQ(stat(dir.file("board.MET").c_str(), &st), 0);
                       if (geteuid() == 0) {
                           EXPECT_EQ(st.st_uid, 65534u);
                           EXPECT_EQ(st.st_gid, 65534u);
                       }
                       EXPECT_EQ(mode_of(dir.file("board.MET")), 0640u);
                   }},
        OutputCase{
            "WriteFailingPartWayRemovesTheUnfinishedOutput", over_file_size_limit, write_error, 2,
            [](const TempDir &dir, const RunResult &) { EXPECT_FALSE(dir.exists("board.MET")); },
            too_large},
        OutputCase{"WriteFailingPartWayKeepsTheEarlierOutput",
                   [](const TempDir &dir, RunOptions &opt) {
                       over_file_size_limit(dir, opt);
                       earlier_output(dir, opt);
                   },
                   write_error, 2, earlier_output_kept, too_large},
        OutputCase{"LinkedOutputStaysALinkAndItsTargetIsReplaced",
                   [](const TempDir &dir, RunOptions &) {
                       mkdir(dir.file("sub").c_str(), 0755);
                       dir.write("sub/layer.MET", earlier);
                       symlink("sub/layer.MET", dir.file("board.MET").c_str());
                   },
                   std::nullopt, 0,
                   [](const TempDir &dir, const RunResult &) {
                       struct stat st;
                       ASSERT_EQ(lstat(dir.file("board.MET").c_str(), &st), 0);
                       EXPECT_TRUE(S_ISLNK(st.st_mode));
                       EXPECT_EQ(dir.read("sub/layer.MET"), board_met);
                       EXPECT_EQ(hidden_files(dir.file("sub")), std::vector<std::string>{});
                   }},
        OutputCase{"LinkedOutputsTargetSurvivesAFailedWrite",
                   [](const TempDir &dir, RunOptions &opt) {
                       over_file_size_limit(dir, opt);
                       mkdir(dir.file("sub").c_str(), 0755);
                       dir.write("sub/layer.MET", earlier);
                       symlink("sub/layer.MET", dir.file("board.MET").c_str());
                   },
                   write_error, 2,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_EQ(dir.read("sub/layer.MET"), earlier);
                       EXPECT_EQ(hidden_files(dir.file("sub")), std::vector<std::string>{});
                   },
                   too_large},
        // A link to the input that the user may read but not write: still
        // the input, not an output that cannot be opened.
        OutputCase{"LinkToAnInputTheUserCannotWriteIsRefusedAsTheInput",
                   [](const TempDir &dir, RunOptions &opt) {
                       NEEDS_ROOT("to run as nobody");
                       if (chown(dir.path().c_str(), 65534, 65534)) {}
                       chmod(dir.file("board.gbr").c_str(), 0444);
                       symlink("board.gbr", dir.file("board.MET").c_str());
                       opt.as_nobody = true;
                   },
                   overwrite_error, 2,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("board.MET")).st_mode));
                   }},
        OutputCase{"HardLinkedOutputIsWrittenInPlaceAndEmptiedFirst",
                   [](const TempDir &dir, RunOptions &) {
                       dir.write("board.MET", earlier);
                       link(dir.file("board.MET").c_str(), dir.file("other.MET").c_str());
                   },
                   std::nullopt, 0,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_EQ(dir.read("board.MET"), board_met);
                       EXPECT_EQ(dir.read("other.MET"), board_met);
                   }},
        OutputCase{"HardLinkedOutputIsLeftEmptyNotHalfWritten",
                   [](const TempDir &dir, RunOptions &opt) {
                       over_file_size_limit(dir, opt);
                       dir.write("board.MET", earlier);
                       link(dir.file("board.MET").c_str(), dir.file("other.MET").c_str());
                   },
                   write_error, 2,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_EQ(dir.read("other.MET"), "");
                       // Both names stay: the file is not the run's to remove.
                       ASSERT_TRUE(dir.exists("board.MET"));
                       EXPECT_EQ(lstat_of(dir.file("board.MET")).st_ino,
                                 lstat_of(dir.file("other.MET")).st_ino);
                       EXPECT_EQ(dir.read("board.MET"), "");
                   },
                   too_large},
        // The second run waits for the first one's lock, then writes its
        // own whole conversion; unlocked, the longer first one's tail would
        // be left after the second's.
        OutputCase{"TwoRunsOnOneHardLinkedOutputGiveOneWholeConversion",
                   [](const TempDir &dir, RunOptions &opt) {
                       dir.write("board.gbr", slow_input(40, "X1.000in*\n", "a"));
                       dir.write("board.gbl", slow_input(30, "X2.000in*\n", "b"));
                       dir.write("board.MET", earlier);
                       link(dir.file("board.MET").c_str(), dir.file("other.MET").c_str());
                       opt.timeout_ms = 30000;
                       // Once the first run has the lock and has written a part.
                       opt.when = [&dir] {
                           return dir.read("board.MET").compare(0, 10, "X25.400mm*") == 0;
                       };
                       opt.then = [&dir](pid_t) {
                           second_run = run_gbrscale({"board.gbl"}, {dir.path()});
                       };
                   },
                   std::nullopt, 0,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_EQ(second_run.status, 0);
                       EXPECT_TRUE(dir.read("board.MET") == slow_input(30, "X50.800mm*\n", "b"))
                           << "not the second run's whole conversion";
                       EXPECT_EQ(lstat_of(dir.file("board.MET")).st_ino,
                                 lstat_of(dir.file("other.MET")).st_ino);
                   },
                   "", false, 40},
        OutputCase{
            "FifoOutputWithoutReaderFailsAtOnce",
            [](const TempDir &dir, RunOptions &) { mkfifo(dir.file("board.MET").c_str(), 0644); },
            open_error, 2, nullptr, "gbrscale: board.MET: No such device or address\n"},
        OutputCase{"DeviceOutputFailingAtTheFinalFlushIsReported",
                   [](const TempDir &dir, RunOptions &) {
                       symlink("/dev/full", dir.file("board.MET").c_str());
                   },
                   "1.000in    ->    25.400mm \n" + write_error, 2,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_TRUE(dir.exists("board.MET")); // the link is not ours to remove
                   },
                   "gbrscale: board.MET: No space left on device\n"},
        OutputCase{"DirectoryThatTakesNoNewFileIsWrittenInPlace", earlier_output, std::nullopt, 0,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_EQ(dir.read("board.MET"), board_met);
                   },
                   "", true},
        OutputCase{
            "DirectoryThatTakesNoNewFileLeavesNoHalfOutput",
            [](const TempDir &dir, RunOptions &opt) {
                over_file_size_limit(dir, opt);
                earlier_output(dir, opt);
            },
            write_error, 2,
            [](const TempDir &dir, const RunResult &) { EXPECT_EQ(dir.read("board.MET"), ""); },
            too_large, true},
        OutputCase{"DanglingLinkOutputIsWrittenThroughCreatingItsTarget",
                   [](const TempDir &dir, RunOptions &) {
                       symlink("made.MET", dir.file("board.MET").c_str());
                   },
                   std::nullopt, 0,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("board.MET")).st_mode));
                       EXPECT_EQ(dir.read("made.MET"), board_met);
                   }},
        OutputCase{"DanglingLinkOutputThatFailsLeavesNoNewFile",
                   [](const TempDir &dir, RunOptions &opt) {
                       over_file_size_limit(dir, opt);
                       symlink("made.MET", dir.file("board.MET").c_str());
                   },
                   write_error, 2,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("board.MET")).st_mode));
                       EXPECT_FALSE(dir.exists("made.MET"));
                   },
                   too_large},
        // Another user swaps the output for a link to a root-only file
        // right after the run first opened it: what the run replaces is what
        // it opened, so the swap ends the run and the private file stays.
        OutputCase{"OutputSwappedForALinkAfterItsOpenReplacesNothingElsewhere",
                   [](const TempDir &dir, RunOptions &opt) {
                       NEEDS_ROOT("to act for another user");
                       if (chown(dir.path().c_str(), 65534, 65534)) {}
                       earlier_output_of_nobody(dir, opt);
                       chmod(dir.file("board.MET").c_str(), 0666);
                       mkdir(dir.file("private").c_str(), 0700);
                       dir.write("private/secret", "root only\n");
                       chmod(dir.file("private/secret").c_str(), 0600);
                       symlink("private/secret", dir.file("swap.lnk").c_str());
                       if (lchown(dir.file("swap.lnk").c_str(), 65534, 65534)) {}
                       opt.env = {"LD_PRELOAD=" SWAP_ON_OPEN, "GBRSCALE_SWAP_NAME=board.MET",
                                  "GBRSCALE_SWAP_WITH=swap.lnk",
                                  "ASAN_OPTIONS=verify_asan_link_order=0"};
                   },
                   open_error, 2,
                   [](const TempDir &dir, const RunResult &) {
                       ASSERT_TRUE(S_ISLNK(lstat_of(dir.file("board.MET")).st_mode))
                           << "the swap did not happen";
                       EXPECT_EQ(dir.read("private/secret"), "root only\n");
                       struct stat st = lstat_of(dir.file("private/secret"));
                       EXPECT_EQ(st.st_uid, 0u);
                       EXPECT_EQ(st.st_mode & 07777, 0600u);
                   },
                   "gbrscale: board.MET: Device or resource busy\n"},
        // Names planted in a shared directory by another user are refused,
        // whatever the kernel's protected_* settings.
        OutputCase{"PlantedFileInAStickyDirectoryIsRefused",
                   [](const TempDir &dir, RunOptions &opt) {
                       NEEDS_ROOT("to plant a file as another user");
                       sticky_shared(dir);
                       earlier_output_of_nobody(dir, opt);
                   },
                   open_error, 2, nobodys_output_kept, another_users},
        OutputCase{"PlantedFifoWithAReaderInAStickyDirectoryIsRefused",
                   [](const TempDir &dir, RunOptions &) {
                       NEEDS_ROOT("to plant a FIFO as another user");
                       sticky_shared(dir);
                       planted_fifo(dir, true);
                   },
                   open_error, 2, planter_read_nothing, a_fifo},
        OutputCase{"PlantedLinkInAStickyDirectoryIsRefused",
                   [](const TempDir &dir, RunOptions &) {
                       NEEDS_ROOT("to plant a link as another user");
                       sticky_shared(dir);
                       dir.write("victim.MET", earlier);
                       symlink("victim.MET", dir.file("board.MET").c_str());
                       if (lchown(dir.file("board.MET").c_str(), 65534, 65534)) {}
                   },
                   open_error, 2,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_EQ(dir.read("victim.MET"), earlier);
                       EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("board.MET")).st_mode));
                   },
                   a_link},
        // nobody may write root's file in root's sticky directory, but not
        // rename over it: refused before the conversion, not after.
        OutputCase{"ReplaceTheStickyBitForbidsIsRefusedAtOnce",
                   [](const TempDir &dir, RunOptions &opt) {
                       NEEDS_ROOT("to run as nobody");
                       sticky_shared(dir);
                       earlier_output(dir, opt);
                       chmod(dir.file("board.MET").c_str(), 0666);
                       chmod(dir.file("board.gbr").c_str(), 0644);
                       opt.as_nobody = true;
                   },
                   open_error, 2, earlier_output_kept,
                   "gbrscale: board.MET: Operation not permitted\n"},
        OutputCase{"EarlierOutputKeepsItsGroupForAUserInIt",
                   [](const TempDir &dir, RunOptions &opt) {
                       NEEDS_ROOT("to run as nobody in a second group");
                       if (chown(dir.path().c_str(), 65534, 65534)) {}
                       earlier_output(dir, opt);
                       if (chown(dir.file("board.MET").c_str(), 65534, 100)) {}
                       chmod(dir.file("board.gbr").c_str(), 0644);
                       opt.as_nobody = true;
                   },
                   std::nullopt, 0,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_EQ(dir.read("board.MET"), board_met);
                       struct stat st = lstat_of(dir.file("board.MET"));
                       EXPECT_EQ(st.st_uid, 65534u);
                       EXPECT_EQ(st.st_gid, 100u);
                       EXPECT_EQ(st.st_mode & 07777, 0640u);
                   }},
        // No inode left for the temporary file: an error, not a reason to
        // empty the earlier output and write it in place.
        OutputCase{"TemporaryFileWithoutAnInodeLeftKeepsTheEarlierOutput",
                   [](const TempDir &dir, RunOptions &opt) {
                       if (geteuid() != 0 || mount("none", dir.path().c_str(), "tmpfs", 0,
                                                   "nr_inodes=3,mode=0755") != 0)
                           GTEST_SKIP() << "needs root and tmpfs, to fill a file system's inodes";
                       dir.write("board.gbr", board);
                       earlier_output(dir, opt);
                   },
                   open_error, 2,
                   [](const TempDir &dir, const RunResult &r) {
                       earlier_output_kept(dir, r);
                       umount2(dir.path().c_str(), MNT_DETACH);
                   },
                   "gbrscale: board.MET: No space left on device\n"},
        // sysfs gives every file the size 4096, whatever it holds.
        OutputCase{"InputOfUnknownSizeIsCopiedWhole",
                   [](const TempDir &dir, RunOptions &) {
                       const char *sys = "/sys/kernel/cpu_byteorder";
                       struct stat st;
                       if (stat(sys, &st) != 0 || st.st_size <= 0 || st.st_blocks != 0 ||
                           read_file(sys).empty() ||
                           read_file(sys).size() >= static_cast<size_t>(st.st_size))
                           GTEST_SKIP() << "needs sysfs at /sys, with " << sys;
                       unlink(dir.file("board.gbr").c_str());
                       symlink(sys, dir.file("board.gbr").c_str());
                   },
                   std::nullopt, 0,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_EQ(dir.read("board.MET"), read_file("/sys/kernel/cpu_byteorder"));
                   },
                   "", false, 0},
        OutputCase{
            "NoDevNullForAClosedStandardOutputIsSaid",
            [](const TempDir &, RunOptions &opt) {
                opt.close_stdout = true;
                opt.no_dev_null = true;
            },
            "", 2,
            [](const TempDir &dir, const RunResult &) { EXPECT_FALSE(dir.exists("board.MET")); },
            "gbrscale: /dev/null: No such file or directory (needed in place of the closed "
            "standard output)\n"},
        OutputCase{"DeviceThatIsBothTheOutputAndTheConsoleIsFine",
                   [](const TempDir &dir, RunOptions &opt) {
                       symlink("/dev/null", dir.file("board.MET").c_str());
                       opt.stdout_file = "/dev/null";
                   },
                   "", 0, nullptr},
        OutputCase{
            "ConsoleIntoTheInputConvertsNothing",
            [](const TempDir &dir, RunOptions &opt) { opt.stdout_file = dir.file("board.gbr"); },
            "", 2,
            [](const TempDir &dir, const RunResult &) { EXPECT_FALSE(dir.exists("board.MET")); },
            "gbrscale: the console output goes into board.gbr, nothing was converted\n"},
        // `gbrscale conv.log >>conv.log 2>&1`: the line on standard error
        // would go into the input too, so it is not written.
        OutputCase{
            "ConsoleAndErrorsIntoTheInputAddNothingToIt",
            [](const TempDir &dir, RunOptions &opt) {
                opt.stdout_file = dir.file("board.gbr");
                opt.stderr_to_stdout = true;
            },
            "", 2,
            [](const TempDir &dir, const RunResult &) { EXPECT_FALSE(dir.exists("board.MET")); }},
        OutputCase{"ConsoleIntoTheOutputWritesNothingIntoIt",
                   [](const TempDir &dir, RunOptions &opt) {
                       earlier_output(dir, opt);
                       opt.stdout_file = dir.file("board.MET");
                   },
                   "", 2, earlier_output_kept,
                   "gbrscale: the console output goes into board.MET, nothing was "
                   "converted\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Names in directories others can write, which someone else may have put
// there, and a lock someone else holds.
INSTANTIATE_TEST_SUITE_P(
    SharedDirectories, Output,
    ::testing::Values(
        // A FIFO whose reader never reads would hold the run for ever.
        OutputCase{"FifoInAGroupWritableDirectoryIsRefused",
                   [](const TempDir &dir, RunOptions &) {
                       group_shared(dir, 0775);
                       planted_fifo(dir, false);
                   },
                   open_error, 2, planter_read_nothing, a_fifo},
        // Anyone in the group may have made or moved the link, whoever
        // owns it now.
        OutputCase{"LinkInAGroupWritableDirectoryIsRefused",
                   [](const TempDir &dir, RunOptions &) {
                       group_shared(dir, 0775);
                       dir.write("victim.MET", earlier);
                       symlink("victim.MET", dir.file("board.MET").c_str());
                   },
                   open_error, 2, victim_kept, a_link},
        OutputCase{
            "DanglingLinkInAGroupWritableDirectoryCreatesNothing",
            [](const TempDir &dir, RunOptions &) {
                group_shared(dir, 01775);
                symlink("made.MET", dir.file("board.MET").c_str());
            },
            open_error, 2,
            [](const TempDir &dir, const RunResult &) { EXPECT_FALSE(dir.exists("made.MET")); },
            a_link},
        OutputCase{"AnotherUsersFileInAGroupWritableDirectoryIsRefused",
                   [](const TempDir &dir, RunOptions &opt) {
                       NEEDS_ROOT("to plant a file as another user");
                       group_shared(dir, 01775);
                       earlier_output_of_nobody(dir, opt);
                       chmod(dir.file("board.MET").c_str(), 0666);
                       chmod(dir.file("board.gbr").c_str(), 0600);
                   },
                   open_error, 2, nobodys_output_kept, another_users},
        // A second name for a file elsewhere (made by anyone where
        // fs.protected_hardlinks is 0) would have the run write that file.
        OutputCase{"HardLinkInAStickyDirectoryIsRefused",
                   [](const TempDir &dir, RunOptions &) {
                       sticky_shared(dir);
                       private_file(dir);
                       link(dir.file("private/secret").c_str(), dir.file("board.MET").c_str());
                   },
                   open_error, 2, secret_kept, hard_links},
        OutputCase{"HardLinkInAGroupWritableDirectoryIsRefused",
                   [](const TempDir &dir, RunOptions &) {
                       group_shared(dir, 0775);
                       private_file(dir);
                       link(dir.file("private/secret").c_str(), dir.file("board.MET").c_str());
                   },
                   open_error, 2, secret_kept, hard_links},
        // link(2) on a symbolic link names the link itself: its owner is
        // the link's, and following it would replace its target.
        OutputCase{"HardLinkToASymbolicLinkInAStickyDirectoryIsRefused",
                   [](const TempDir &dir, RunOptions &) {
                       sticky_shared(dir);
                       private_file(dir);
                       symlink(dir.file("private/secret").c_str(),
                               dir.file("private/secret.lnk").c_str());
                       link(dir.file("private/secret.lnk").c_str(), dir.file("board.MET").c_str());
                   },
                   open_error, 2, secret_kept, a_link},
        // A link of this user's in a private directory, to a hard link in
        // a shared one: judged where it leads.
        OutputCase{"LinkToAHardLinkInAStickyDirectoryIsRefused",
                   [](const TempDir &dir, RunOptions &) {
                       private_file(dir);
                       mkdir(dir.file("shared").c_str(), 01777);
                       chmod(dir.file("shared").c_str(), 01777);
                       link(dir.file("private/secret").c_str(), dir.file("shared/x.MET").c_str());
                       symlink("shared/x.MET", dir.file("board.MET").c_str());
                   },
                   open_error, 2, secret_kept, leads_to_hard_links},
        // Its owner may add names to it: root's run in a user's directory.
        OutputCase{"HardLinkInAnotherUsersDirectoryIsRefused",
                   [](const TempDir &dir, RunOptions &) {
                       NEEDS_ROOT("to give the directory to another user");
                       private_file(dir);
                       link(dir.file("private/secret").c_str(), dir.file("board.MET").c_str());
                       if (chown(dir.path().c_str(), 65534, 65534)) {}
                       chmod(dir.path().c_str(), 0755);
                   },
                   open_error, 2, secret_kept, hard_links},
        OutputCase{"DeviceInAGroupWritableDirectoryIsRefused",
                   [](const TempDir &dir, RunOptions &) {
                       NEEDS_ROOT("to make a device");
                       group_shared(dir, 0775);
                       mknod(dir.file("board.MET").c_str(), S_IFCHR | 0666, makedev(1, 3));
                   },
                   open_error, 2,
                   [](const TempDir &dir, const RunResult &) {
                       EXPECT_TRUE(S_ISCHR(lstat_of(dir.file("board.MET")).st_mode));
                   },
                   "gbrscale: board.MET: is a device" + shared_dir},
        // Anyone who can read a file can hold a shared lock on it.
        OutputCase{"LockHeldByAReaderIsWaitedForABoundedTime",
                   [](const TempDir &dir, RunOptions &opt) {
                       dir.write("board.MET", earlier);
                       link(dir.file("board.MET").c_str(), dir.file("other.MET").c_str());
                       reader_lock = open(dir.file("other.MET").c_str(), O_RDONLY | O_CLOEXEC);
                       flock(reader_lock, LOCK_SH);
                       opt.timeout_ms = 20000;
                   },
                   open_error, 2,
                   [](const TempDir &dir, const RunResult &r) {
                       close(reader_lock);
                       earlier_output_kept(dir, r);
                   },
                   "gbrscale: board.MET: waiting for another process's lock on it (at most 5 "
                   "s)\ngbrscale: board.MET: is locked by another process (waited 5 s for it); "
                   "nothing written\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Which outputs are replaced through a temporary file (a new inode) and
// which are written in place (the same inode), as the README and the man
// page say.
TEST(Files, InPlaceOrThroughATemporaryFileAsTheDocumentsSay)
{
    struct Case {
        const char *what;
        std::string input; // the output is its name with MET
        bool hard_link;    // the output has a second name
        bool locked_dir;   // the directory takes no new file
        bool same_inode;
    } cases[] = {
        {"an earlier output", "board.gbr", false, false, false},
        {"a name with no room for the temporary file's longer name",
         std::string(NAME_MAX - 4, 'n') + ".gbr", false, false, false},
        {"a hard-linked output", "board.gbr", true, false, true},
        {"a directory that takes no new file", "board.gbr", false, true, true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write(c.input, board);
        std::string out = c.input.substr(0, c.input.size() - 3) + "MET";
        dir.write(out, earlier);
        if (c.hard_link) {
            ASSERT_EQ(link(dir.file(out).c_str(), dir.file("other.MET").c_str()), 0);
        }
        ino_t before = lstat_of(dir.file(out)).st_ino;
        if (c.locked_dir && !lock_directory(dir.path())) {
            std::cout << "not tried here: " << c.what << "\n";
            continue;
        }
        RunResult r = run_gbrscale({c.input}, {dir.path()});
        if (c.locked_dir)
            unlock_directory(dir.path());
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(dir.read(out), board_met) << c.what;
        EXPECT_EQ(lstat_of(dir.file(out)).st_ino == before, c.same_inode) << c.what;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << c.what;
    }
}

TEST(Files, ReadFailureIsReportedAndTheEarlierOutputKept)
{
    for (bool had_output : {false, true}) {
        TempDir dir;
        // The program's own memory from offset 0: a regular file whose first
        // read fails with EIO.
        ASSERT_EQ(symlink("/proc/self/mem", dir.file("mem.gbr").c_str()), 0);
        if (had_output)
            dir.write("mem.MET", earlier);
        RunResult r = run_gbrscale({"mem.gbr"}, {dir.path()});
        EXPECT_EQ(after_title(r), read_error);
        EXPECT_EQ(r.err, "gbrscale: mem.gbr: Input/output error\n");
        EXPECT_EQ(r.status, 2);
        if (had_output)
            EXPECT_EQ(dir.read("mem.MET"), earlier);
        else
            EXPECT_FALSE(dir.exists("mem.MET"));
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
    }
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
