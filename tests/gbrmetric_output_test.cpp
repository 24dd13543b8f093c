// gbrmetric's output files where other users can reach them: names planted
// in shared directories, a directory that is another user's, -i where no
// temporary file can be made, a lock someone else holds.
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string BIN = GBRMETRIC_BIN;

const std::string inch = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\nX10000Y10000D02*\n"
                         "X20000Y10000D01*\nM02*\n";
const std::string earlier = "earlier output\n";
const std::string secret = "root only\n";

// One situation: set up in a fresh directory holding in.gbr (the run's
// current directory), the command line, what it says and leaves.
struct Case {
    const char *name;
    std::function<void(const TempDir &)> arrange;
    std::vector<std::string> args;
    int status;
    std::string err; // what standard error holds, all of it
    std::function<void(const TempDir &)> check;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

#define NEEDS_ROOT(why)                                                                            \
    if (geteuid() != 0)                                                                            \
    GTEST_SKIP() << "needs root " why

struct stat lstat_of(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// A directory others can write, made in the test's: sticky and
// world-writable as /tmp is, or a team's, group-writable.
void shared(const TempDir &dir, mode_t mode)
{
    mkdir(dir.file("shared").c_str(), 0700);
    chmod(dir.file("shared").c_str(), mode);
}

// -d into a directory of another user's, made with `mode`: refused.
Case another_users_directory(const char *name, mode_t mode)
{
    return Case{name,
                [mode](const TempDir &dir) {
                    NEEDS_ROOT("to make a directory as another user");
                    shared(dir, 01777);
                    mkdir(dir.file("shared/out").c_str(), mode);
                    chmod(dir.file("shared/out").c_str(), mode);
                    if (chown(dir.file("shared/out").c_str(), 65534, 65534)) {}
                },
                {"-d", "shared/out/", "in.gbr"},
                2,
                "gbrmetric: shared/out//in.gbr: cannot write: its directory shared/out is another "
                "user's, and others can write it; nothing written\n",
                [](const TempDir &dir) { EXPECT_FALSE(dir.exists("shared/out/in.gbr")); }};
}

// A file only this user may read, elsewhere on the same file system.
void private_file(const TempDir &dir)
{
    mkdir(dir.file("private").c_str(), 0700);
    dir.write("private/secret", secret);
    chmod(dir.file("private/secret").c_str(), 0600);
}

void secret_kept(const TempDir &dir)
{
    EXPECT_EQ(dir.read("private/secret"), secret);
    EXPECT_EQ(lstat_of(dir.file("private/secret")).st_mode & 07777, 0600u);
}

// The private file's second name, `name` in a shared directory of `mode`.
void secret_linked_as(const TempDir &dir, mode_t mode, const char *name)
{
    shared(dir, mode);
    private_file(dir);
    link(dir.file("private/secret").c_str(), dir.file(name).c_str());
}

void earlier_kept(const TempDir &dir) { EXPECT_EQ(dir.read("shared/x.out"), earlier); }

// The FIFO row's reader, which never reads, and the lock row's lock: made
// by a row's arrange, ended by its check.
pid_t fifo_reader = -1;
int reader_lock = -1;

// More than a pipe holds, so that a FIFO nobody reads would stop the run.
std::string big_input()
{
    std::string s = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\n";
    for (int i = 0; i < 20000; ++i)
        s += "X" + std::to_string(i) + "Y" + std::to_string(i) + "D01*\n";
    return s + "M02*\n";
}

const std::string in_shared = " in a directory others can write; nothing written\n";
const std::string hard_links = "cannot write: is a file with other names (hard links)" + in_shared;

class GbrmetricOutput : public ::testing::TestWithParam<Case> {};

TEST_P(GbrmetricOutput, WhatTheRunSaysAndLeaves)
{
    const Case &c = GetParam();
    TempDir dir;
    dir.write("in.gbr", inch);
    c.arrange(dir);
    if (IsSkipped())
        return;
    std::vector<std::string> argv = {"/usr/bin/timeout", "30", BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProgramResult r = run_program(argv, "", dir.path());
    EXPECT_NE(r.status, 124) << "still running after 30 s";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.check)
        c.check(dir);
    if (dir.exists("shared")) {
        EXPECT_EQ(hidden_files(dir.file("shared")), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    SharedDirectories, GbrmetricOutput,
    ::testing::Values(
        // A second name for a file elsewhere, which anyone can make where
        // fs.protected_hardlinks is 0 (this user makes it here: the run
        // cannot tell who did).
        Case{"HardLinkAsTheOutputInAStickyDirectory",
             [](const TempDir &dir) { secret_linked_as(dir, 01777, "shared/x.out"); },
             {"-o", "shared/x.out", "in.gbr"},
             2,
             "gbrmetric: shared/x.out: " + hard_links,
             secret_kept},
        // Not even emptied when the input is refused.
        Case{"HardLinkAsTheOutputOfARefusedInput",
             [](const TempDir &dir) {
                 dir.write("in.gbr", "X1Y1D01*\n");
                 secret_linked_as(dir, 01777, "shared/x.out");
             },
             {"-o", "shared/x.out", "in.gbr"},
             2,
             "gbrmetric: shared/x.out: " + hard_links,
             secret_kept},
        Case{"HardLinkUnderTheInputsNameInADirectoryOption",
             [](const TempDir &dir) { secret_linked_as(dir, 0775, "shared/in.gbr"); },
             {"-d", "shared", "in.gbr"},
             2,
             "gbrmetric: shared/in.gbr: " + hard_links,
             secret_kept},
        // Anyone in the group may have made or moved it there.
        Case{"LinkInAGroupWritableDirectory",
             [](const TempDir &dir) {
                 shared(dir, 0775);
                 private_file(dir);
                 symlink("../private/secret", dir.file("shared/x.out").c_str());
             },
             {"-o", "shared/x.out", "in.gbr"},
             2,
             "gbrmetric: shared/x.out: cannot write: is a symbolic link" + in_shared,
             secret_kept},
        Case{"DanglingLinkInAGroupWritableDirectory",
             [](const TempDir &dir) {
                 shared(dir, 01775);
                 symlink("../made.out", dir.file("shared/x.out").c_str());
             },
             {"-o", "shared/x.out", "in.gbr"},
             2,
             "gbrmetric: shared/x.out: cannot write: is a symbolic link" + in_shared,
             [](const TempDir &dir) { EXPECT_FALSE(dir.exists("made.out")); }},
        // Its reader never reads: written to, it would hold the run.
        Case{"FifoInAGroupWritableDirectory",
             [](const TempDir &dir) {
                 dir.write("in.gbr", big_input());
                 shared(dir, 0775);
                 std::string fifo = dir.file("shared/x.out");
                 mkfifo(fifo.c_str(), 0666);
                 fifo_reader = fork();
                 if (fifo_reader == 0) {
                     alarm(40);
                     open(fifo.c_str(), O_RDONLY);
                     pause();
                     _exit(0);
                 }
                 // Until the reader is there, the run would fail at once anyway.
                 for (int i = 0; i < 200; ++i) {
                     int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                     if (w >= 0) {
                         close(w);
                         break;
                     }
                     usleep(10000);
                 }
             },
             {"-o", "shared/x.out", "in.gbr"},
             2,
             "gbrmetric: shared/x.out: cannot write: is a FIFO" + in_shared,
             [](const TempDir &dir) {
                 kill(fifo_reader, SIGKILL);
                 waitpid(fifo_reader, nullptr, 0);
                 EXPECT_TRUE(S_ISFIFO(lstat_of(dir.file("shared/x.out")).st_mode));
             }},
        // The file would be replaced and given back to its owner with its
        // mode, 0666: the private input's conversion readable by all.
        Case{"AnotherUsersFileInAGroupWritableDirectory",
             [](const TempDir &dir) {
                 NEEDS_ROOT("to plant a file as another user");
                 chmod(dir.file("in.gbr").c_str(), 0600);
                 shared(dir, 01775);
                 dir.write("shared/x.out", earlier);
                 chmod(dir.file("shared/x.out").c_str(), 0666);
                 if (chown(dir.file("shared/x.out").c_str(), 65534, 65534)) {}
             },
             {"-o", "shared/x.out", "in.gbr"},
             2,
             "gbrmetric: shared/x.out: cannot write: is another user's file" + in_shared,
             [](const TempDir &dir) {
                 earlier_kept(dir);
                 EXPECT_EQ(lstat_of(dir.file("shared/x.out")).st_uid, 65534u);
             }},
        // Neither is what the rule forbids: a new file, and this user's own.
        Case{"NewOutputInAGroupWritableDirectory",
             [](const TempDir &dir) { shared(dir, 0775); },
             {"-o", "shared/x.out", "in.gbr"},
             0,
             "",
             [](const TempDir &dir) { EXPECT_NE(dir.read("shared/x.out"), ""); }},
        Case{"OwnOutputInAStickyDirectory",
             [](const TempDir &dir) {
                 shared(dir, 01777);
                 dir.write("shared/x.out", earlier);
             },
             {"-o", "shared/x.out", "in.gbr"},
             0,
             "",
             [](const TempDir &dir) {
                 EXPECT_NE(dir.read("shared/x.out"), earlier);
                 EXPECT_NE(dir.read("shared/x.out"), "");
             }},
        // -d DIR through another user's link in /tmp: that user chose where
        // the files go.
        Case{"DirectoryThatIsAnotherUsersLink",
             [](const TempDir &dir) {
                 NEEDS_ROOT("to make a link as another user");
                 shared(dir, 01777);
                 mkdir(dir.file("private").c_str(), 0700);
                 symlink("../private", dir.file("shared/out").c_str());
                 if (lchown(dir.file("shared/out").c_str(), 65534, 65534)) {}
             },
             {"-d", "shared/out", "in.gbr"},
             2,
             "gbrmetric: shared/out/in.gbr: cannot write: its directory shared/out is a symbolic "
             "link "
             "another user made or linked; nothing written\n",
             [](const TempDir &dir) { EXPECT_FALSE(dir.exists("private/in.gbr")); }},
        // A second name of the link, which anyone could have made from elsewhere.
        Case{"DirectoryThatIsALinkWithASecondName",
             [](const TempDir &dir) {
                 shared(dir, 01777);
                 mkdir(dir.file("private").c_str(), 0700);
                 symlink("../private", dir.file("shared/out").c_str());
                 ASSERT_EQ(linkat(AT_FDCWD, dir.file("shared/out").c_str(), AT_FDCWD,
                                  dir.file("shared/out2").c_str(), 0),
                           0);
             },
             {"-d", "shared/out", "in.gbr"},
             2,
             "gbrmetric: shared/out/in.gbr: cannot write: its directory shared/out is a symbolic "
             "link another user made or linked; nothing written\n",
             [](const TempDir &dir) { EXPECT_FALSE(dir.exists("private/in.gbr")); }},
        // Made before the run by someone else, who can replace what it
        // writes and whose own files there pass as the directory owner's;
        // group write is enough for anyone in the group to.
        another_users_directory("DirectoryOfAnotherUserThatOthersCanWrite", 0777),
        another_users_directory("DirectoryOfAnotherUserThatItsGroupCanWrite", 0775),
        // Anyone who can read a file can hold a shared lock on it.
        Case{"LockHeldByAReader",
             [](const TempDir &dir) {
                 shared(dir, 0700);
                 dir.write("shared/x.out", earlier);
                 link(dir.file("shared/x.out").c_str(), dir.file("other.out").c_str());
                 reader_lock = open(dir.file("other.out").c_str(), O_RDONLY | O_CLOEXEC);
                 flock(reader_lock, LOCK_SH);
             },
             {"-o", "shared/x.out", "in.gbr"},
             2,
             "gbrmetric: shared/x.out: waiting for another process's lock on it (at most 5 s)\n"
             "gbrmetric: shared/x.out: cannot write: is locked by another process (waited 5 s "
             "for it); nothing written\n",
             [](const TempDir &dir) {
                 close(reader_lock);
                 earlier_kept(dir);
             }}),
    [](const auto &info) { return std::string(info.param.name); });

// -i replaces the input whole or not at all: where no temporary file can be
// made beside it, it is left as it was, not emptied and then read.
TEST(GbrmetricInPlace, NoTemporaryFileLeavesTheInputAsItWas)
{
    TempDir dir;
    mkdir(dir.file("locked").c_str(), 0755);
    dir.write("locked/in.gbr", inch);
    if (!lock_directory(dir.file("locked")))
        GTEST_SKIP() << "cannot make a directory refuse new files here";
    ProgramResult r = run_program({BIN, "-i", "locked/in.gbr"}, "", dir.path());
    unlock_directory(dir.file("locked"));
    EXPECT_EQ(r.status, 2);
    std::string reason = strerror(geteuid() == 0 ? EPERM : EACCES);
    EXPECT_EQ(r.err, "gbrmetric: locked/in.gbr: cannot write: no temporary file can be made "
                     "beside it (" +
                         reason + "), and it is replaced whole or not at all; nothing written\n");
    EXPECT_EQ(dir.read("locked/in.gbr"), inch);
}

} // namespace
