// Bad input and faults around the binary: odd names, huge and binary files,
// a console nobody can read, an interrupted run.
#include "gbrscale/run_state.h"
#include "support/messages.h"
#include "support/recording_console.h"
#include "support/run_binary.h"
#include "support/string_out.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

TEST(Robustness, FifoNamedAsInputIsMissingAndDoesNotHang)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.gbr").c_str(), 0644), 0);
    RunResult r = run_gbrscale({"pipe.gbr"}, {dir.path()});
    EXPECT_EQ(after_title(r), "ERROR! The file pipe.gbr" + missing_tail);
    EXPECT_EQ(r.status, 2);
}

TEST(Robustness, ControlCharactersInANameAreConvertedAndShownSafely)
{
    TempDir dir;
    const std::string name = "a\nb\033[2J\xc2\x9b"
                             "1m\x9b"
                             "2J.gbr"; // C0 and C1 controls
    dir.write(name, "X1.000in*");
    RunResult r = run_gbrscale({name}, {dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("a\nb\033[2J\xc2\x9b"
                       "1m\x9b"
                       "2J.MET"),
              "X25.400mm*");
    EXPECT_NE(
        r.out.find("Input file is: a?b?[2J?1m?2J.gbr      Output file is: a?b?[2J?1m?2J.MET \n"),
        std::string::npos);
}

TEST(Robustness, LongNamesUpToTheSystemLimit)
{
    TempDir dir;
    // The longest component the file system takes, and one byte more.
    std::string longest = std::string(NAME_MAX - 4, 'n') + ".gbr";
    dir.write(longest, "X1.000in*");
    RunResult r = run_gbrscale({longest}, {dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read(std::string(NAME_MAX - 4, 'n') + ".MET"), "X25.400mm*");

    std::string too_long = std::string(NAME_MAX - 3, 'n') + ".gbr";
    r = run_gbrscale({too_long}, {dir.path()});
    EXPECT_EQ(after_title(r), "ERROR! The file " + too_long + missing_tail);
    EXPECT_EQ(r.status, 2);

    // A relative path just under PATH_MAX, and one over it. Made and read
    // relative to the directory: its absolute form would be over the limit.
    int at = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    std::string path, component = std::string(200, 'd');
    while (path.size() + component.size() + 1 + 10 < PATH_MAX - 1) {
        path += component + "/";
        ASSERT_EQ(mkdirat(at, path.c_str(), 0755), 0);
    }
    path += std::string(PATH_MAX - 1 - path.size() - 4, 'f') + ".gbr";
    ASSERT_EQ(path.size(), static_cast<size_t>(PATH_MAX - 1));
    int fd = openat(at, path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(fd, "X1.000in*", 9), 9);
    close(fd);
    r = run_gbrscale({path}, {dir.path()});
    EXPECT_EQ(r.status, 0);
    char out[32] = {};
    fd = openat(at, (path.substr(0, path.size() - 3) + "MET").c_str(), O_RDONLY);
    EXPECT_EQ(read(fd, out, sizeof out), 10);
    EXPECT_STREQ(out, "X25.400mm*");
    close(fd);

    // The temporary file's path would be over the limit there, but it is
    // made relative to the opened directory: a failed write keeps the
    // earlier output whole and leaves nothing beside it.
    std::string out_path = path.substr(0, path.size() - 3) + "MET";
    fd = openat(at, path.c_str(), O_WRONLY | O_TRUNC);
    std::string big(300000, 'X');
    ASSERT_EQ(write(fd, big.data(), big.size()), static_cast<ssize_t>(big.size()));
    close(fd);
    RunOptions limited{dir.path()};
    limited.file_size_limit = 100000;
    r = run_gbrscale({path}, limited);
    EXPECT_EQ(r.status, 2);
    char kept[32] = {};
    fd = openat(at, out_path.c_str(), O_RDONLY);
    EXPECT_EQ(read(fd, kept, sizeof kept), 10);
    EXPECT_STREQ(kept, "X25.400mm*") << "the earlier output was not kept";
    close(fd);
    int deepest = openat(at, path.substr(0, path.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(deepest, 0);
    EXPECT_EQ(hidden_files("/proc/self/fd/" + std::to_string(deepest)), std::vector<std::string>{});
    close(deepest);
    close(at);

    r = run_gbrscale({component + "/" + path}, {dir.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(after_title(r).find("ERROR! The file "), 0u);
}

// FNV-1a, to compare hundreds of megabytes without holding them.
struct Checksum {
    uint64_t h = 1469598103934665603ull;
    void add(const std::string &s)
    {
        for (unsigned char c : s)
            h = (h ^ c) * 1099511628211ull;
    }
};

TEST(Robustness, HundredsOfMegabytesStreamThrough)
{
    TempDir dir;
    struct statvfs fs;
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
    if (static_cast<double>(fs.f_bavail) * fs.f_frsize < 2e9)
        GTEST_SKIP() << "needs 2 GB of free disk";

    std::string block;
    while (block.size() < (1 << 20))
        block += "X123456Y654321D01*\n";
    const int blocks = 300;
    Checksum expected;
    size_t expected_size = 0;
    {
        FILE *f = fopen(dir.file("huge.gbr").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < blocks; ++i) {
            std::string in = block, out = block;
            if (i == 0 || i == blocks - 1) { // a value at each end
                in += "G04 1.000in*\n";
                out += "G04 25.400mm*\n";
            }
            ASSERT_EQ(fwrite(in.data(), 1, in.size(), f), in.size());
            expected.add(out);
            expected_size += out.size();
        }
        ASSERT_EQ(fclose(f), 0);
    }
    RunResult r = run_gbrscale({"huge.gbr"}, {dir.path()});
    EXPECT_EQ(r.status, 0);
#ifndef GBRSCALE_SANITIZED // the sanitizers' own memory would swamp the figure
    EXPECT_LT(r.max_rss_kb, 16 * 1024) << "memory grows with the file";
#endif
    EXPECT_NE(r.out.find("Number of conversions done=  2 \n"), std::string::npos);

    Checksum got;
    size_t got_size = 0;
    FILE *f = fopen(dir.file("huge.MET").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string buf(1 << 20, '\0');
    size_t n;
    while ((n = fread(&buf[0], 1, buf.size(), f)) > 0) {
        got.add(buf.substr(0, n));
        got_size += n;
    }
    fclose(f);
    EXPECT_EQ(got_size, expected_size);
    EXPECT_EQ(got.h, expected.h);
}

TEST(Robustness, BinaryInputGivesWhatThePassGivesInProcess)
{
    std::mt19937 rng(7);
    std::string bytes(1 << 20, '\0');
    for (char &c : bytes)
        c = static_cast<char>(rng());
    bytes += "\x01"
             "4.321in\xff"
             "77in"; // one value and one note for sure

    RecordingConsole console;
    std::string expected = scan_all(bytes);
    long converted = num_conv, missed = num_missed;
    ASSERT_GE(converted, 1);
    ASSERT_GE(missed, 1);

    TempDir dir;
    dir.write("noise.bin", bytes);
    RunResult r = run_gbrscale({"noise.bin"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(dir.read("noise.MET") == expected);
    EXPECT_NE(r.out.find("Number of conversions done=  " + std::to_string(converted) + " \n"),
              std::string::npos);
}

TEST(Robustness, ConversionCompletesWhenTheConsoleCannotBeWritten)
{
    for (bool closed : {true, false}) {
        TempDir dir;
        dir.write("board.gbr", "X1.000inY2.000in*\n");
        RunOptions opt{dir.path()};
        opt.close_stdout = closed;
        opt.stdout_reader_gone = !closed;
        RunResult r = run_gbrscale({"board.gbr"}, opt);
        EXPECT_EQ(r.status, 0) << (closed ? "closed" : "reader gone");
        EXPECT_EQ(dir.read("board.MET"), "X25.400mmY50.800mm*\n");
    }
}

// Something that happens while a run is under way, once its temporary
// output exists. The run converts run/slow.gbr from the directory above.
struct MidRunCase {
    const char *name;
    std::function<void(pid_t, const TempDir &)> act;
    int status;
    const char *console_tail; // how the console text ends; null: not checked
    const char *err = "";     // standard error
};

void PrintTo(const MidRunCase &c, std::ostream *os) { *os << c.name; }

std::function<void(pid_t, const TempDir &)> send(int sig)
{
    return [sig](pid_t pid, const TempDir &) { kill(pid, sig); };
}

const char changed[] = "gbrscale: run/slow.gbr: changed while it was read\n";

class MidRun : public ::testing::TestWithParam<MidRunCase> {};

TEST_P(MidRun, EarlierOutputSurvivesAndNothingIsLeftBehind)
{
    const MidRunCase &c = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("run").c_str(), 0755), 0);
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "X1.000in*\n"; // 10 ms each: three seconds in all
    dir.write("run/slow.gbr", many);
    dir.write("run/slow.MET", "earlier output\n");
    RunOptions opt{dir.path()};
    opt.when = [&] { return !hidden_files(dir.file("run")).empty(); };
    opt.then = [&](pid_t pid) { c.act(pid, dir); };
    RunResult r = run_gbrscale({"run/slow.gbr"}, opt);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    if (c.console_tail) {
        std::string tail = c.console_tail;
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    }
    EXPECT_EQ(r.err, c.err);
    if (dir.exists("moved")) { // the directory renamed under the run
        EXPECT_EQ(hidden_files(dir.file("moved")), std::vector<std::string>{});
        ASSERT_EQ(rename(dir.file("moved").c_str(), dir.file("run").c_str()), 0);
    }
    EXPECT_EQ(dir.read("run/slow.MET"), "earlier output\n");
    EXPECT_EQ(hidden_files(dir.file("run")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Events, MidRun,
    ::testing::Values(MidRunCase{"CtrlC", send(SIGINT), 128 + SIGINT, nullptr},
                      MidRunCase{"CtrlBackslash", send(SIGQUIT), 128 + SIGQUIT, nullptr},
                      MidRunCase{"Terminated", send(SIGTERM), 128 + SIGTERM, nullptr},
                      MidRunCase{"TerminalClosed", send(SIGHUP), 128 + SIGHUP, nullptr},
                      // What the run made there goes, wherever the directory is now.
                      MidRunCase{"OutputDirectoryRenamed",
                                 [](pid_t pid, const TempDir &dir) {
                                     rename(dir.file("run").c_str(), dir.file("moved").c_str());
                                     kill(pid, SIGTERM);
                                 },
                                 128 + SIGTERM, nullptr},
                      // Another file put in the output's place (an editor saved it)
                      // is not replaced: the run fails at the end and leaves it.
                      MidRunCase{"OutputReplacedByAnotherFile",
                                 [](pid_t, const TempDir &dir) {
                                     dir.write("run/newer.MET", "earlier output\n");
                                     rename(dir.file("run/newer.MET").c_str(),
                                            dir.file("run/slow.MET").c_str());
                                 },
                                 2, write_error.c_str(),
                                 "gbrscale: run/slow.MET: Device or resource busy\n"},
                      MidRunCase{"InputRewrittenAtTheSameSize",
                                 [](pid_t, const TempDir &dir) {
                                     std::string other;
                                     for (int i = 0; i < 300; ++i)
                                         other += "X2.000in*\n";
                                     dir.write("run/slow.gbr", other);
                                 },
                                 2, read_error.c_str(), changed},
                      MidRunCase{"InputCutShort",
                                 [](pid_t, const TempDir &dir) {
                                     truncate(dir.file("run/slow.gbr").c_str(), 20);
                                 },
                                 2, read_error.c_str(), changed}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
