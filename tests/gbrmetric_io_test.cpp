// gbrmetric against what the system hands it: closed standard streams, the
// spool behind standard output, inputs without end or that change while
// they are read, and how much of an input its messages quote.
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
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

// A closed standard stream is an error where the run needs it, and nothing
// where it does not. Where a file's name would stand, a stream is named in
// parentheses, as grep names standard input, so it is not taken for a file.
TEST(GbrmetricStreams, AClosedStreamTheRunNeedsIsAnError)
{
    struct Case {
        const char *command;
        int status;
        const char *err;
    } cases[] = {
        {"exec \"$B\" in.gbr >&-", 2,
         "gbrmetric: (standard output): cannot write: Bad file descriptor\n"},
        {"exec \"$B\" --check in.gbr >&-", 2,
         "gbrmetric: (standard output): cannot write: Bad file descriptor\n"},
        // Known before the input is read: not the input's refusal.
        {"exec \"$B\" bad.gbr >&-", 2,
         "gbrmetric: (standard output): cannot write: Bad file descriptor\n"},
        // A pipe whose reader is gone (SIGPIPE ignored): the empty write made
        // before the input is read passes, the conversion's fails.
        {"mkfifo f; exec 4<>f 5>f 4>&-; rm f; trap '' PIPE; exec \"$B\" in.gbr >&5", 2,
         "gbrmetric: (standard output): cannot write: Broken pipe\n"},
        {"exec \"$B\" <&-", 2, "gbrmetric: (standard input): cannot read: Bad file descriptor\n"},
        {"exec \"$B\" --help >&-", 2,
         "gbrmetric: (standard output): cannot write: Bad file descriptor\n"},
        {"exec \"$B\" --version >/dev/full", 2,
         "gbrmetric: (standard output): cannot write: No space left on device\n"},
        {"exec \"$B\" -o out.gbr in.gbr >&- <&-", 0, ""},
        // Closed standard error kept closed: no later file lands on it, so a
        // report cannot end up inside the output.
        {"exec \"$B\" -v < in.gbr > out.gbr 2>&-", 0, ""},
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
        if (c.status == 0) {
            EXPECT_EQ(dir.read("out.gbr"), MM);
        }
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
    }
}

// What the shell arranges around a run: links, redirections, the umask and
// signals set aside. The script's status and output, and the files then.
TEST(GbrmetricStreams, WhatTheShellArrangesIsHonoured)
{
    struct File {
        const char *name;
        std::string bytes;
    };
    struct Case {
        const char *command;
        int status;
        const char *out;
        const char *err;
        std::vector<File> files; // their bytes after the run
        std::vector<const char *> absent = {};
    } cases[] = {
        // -i would leave the other name with the old bytes and this one new.
        {"ln in.gbr other.gbr; exec \"$B\" -i in.gbr",
         2,
         "",
         "gbrmetric: in.gbr: has other names (hard links), which -i would leave behind\n",
         {{"in.gbr", INCH}, {"other.gbr", INCH}}},
        {"exec \"$B\" in.gbr >> in.gbr",
         2,
         "",
         "gbrmetric: in.gbr: standard output is the input file; nothing written\n",
         {{"in.gbr", INCH}}},
        {"mkdir out; exec \"$B\" -d out - < in.gbr",
         2,
         "",
         "gbrmetric: standard input cannot go to a directory: use -o\n",
         {{"in.gbr", INCH}},
         {"out/-"}},
        {"exec \"$B\" -i - < in.gbr",
         2,
         "",
         "gbrmetric: standard input cannot be replaced in place\n",
         {{"in.gbr", INCH}},
         {"-"}},
        {"mkdir d; exec \"$B\" d", 2, "", "gbrmetric: d: is a directory\n", {}},
        // A FIFO nobody writes to is refused at once, not waited on: the
        // writer that comes after 10 s only ends a run that hung.
        {"mkfifo f; (sleep 10; : > late; exec 3<>f) >/dev/null 2>&1 & w=$!\n"
         "\"$B\" -i f; s=$?; kill $w; echo $s",
         0,
         "2\n",
         "gbrmetric: f: not a regular file, cannot be replaced in place\n",
         {},
         {"late"}},
        // Input and output on one device (a terminal, /dev/null) are no
        // output onto its own input.
        {"exec \"$B\" </dev/null >/dev/null", 0, "", "", {}},
        // A new output's mode is the input's less the umask's bits.
        {"chmod 644 in.gbr; umask 077; \"$B\" -o new.gbr in.gbr && stat -c %a new.gbr",
         0,
         "600\n",
         "",
         {{"new.gbr", MM}}},
        // SIGHUP ignored at start, as nohup leaves it, stays ignored.
        {"mkfifo fifo; trap '' HUP; \"$B\" -o out.gbr fifo & pid=$!\n"
         "exec 3>fifo; head -n 2 in.gbr >&3; kill -HUP $pid; tail -n +3 in.gbr >&3; exec 3>&-\n"
         "wait $pid; echo $?",
         0,
         "0\n",
         "",
         {{"out.gbr", MM}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        dir.write("in.gbr", INCH);
        ProgramResult r = sh(c.command, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        for (const File &f : c.files)
            EXPECT_EQ(dir.read(f.name), f.bytes) << f.name;
        for (const char *name : c.absent)
            EXPECT_FALSE(dir.exists(name)) << name;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
    }
}

// Standard output's conversion waits in an unnamed file in $TMPDIR (or
// /tmp) until it is whole; when that fails, the message names the spool
// and its directory, not standard output.
TEST(GbrmetricStreams, TheSpoolIsInTmpdirAndNamedWhenItFails)
{
    std::string big = "%FSLAX24Y24*%\n%MOIN*%\n", big_mm = "%FSLAX45Y45*%\n%MOMM*%\n";
    for (int i = 1; i <= 2000; ++i) {
        big += "X" + std::to_string(i) + "Y1D01*\n";
        big_mm += "X" + std::to_string(i * 254) + "Y254D01*\n";
    }
    struct Case {
        const char *command;
        int status;
        const char *err;
    } cases[] = {
        {"TMPDIR=spool exec \"$B\" big.gbr >out.gbr", 0, ""},
        {"TMPDIR=missing exec \"$B\" big.gbr >out.gbr", 2,
         "gbrmetric: standard output's spool in missing: cannot create: No such file or "
         "directory\n"},
        // Over `ulimit -f`: only the spool is a file, standard output is not.
        {"ulimit -f 8; TMPDIR=spool exec \"$B\" big.gbr >/dev/null", 2,
         "gbrmetric: standard output's spool in spool: cannot write: File too large\n"},
        {"ulimit -f 8; unset TMPDIR; exec \"$B\" big.gbr >/dev/null", 2,
         "gbrmetric: standard output's spool in /tmp: cannot write: File too large\n"},
        {"ulimit -f 8; TMPDIR= exec \"$B\" big.gbr >/dev/null", 2,
         "gbrmetric: standard output's spool in /tmp: cannot write: File too large\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        dir.write("big.gbr", big);
        ASSERT_EQ(mkdir(dir.file("spool").c_str(), 0700), 0);
        ProgramResult r = sh(c.command, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(dir.read("out.gbr") == (c.status == 0 ? big_mm : ""));
        EXPECT_EQ(hidden_files(dir.file("spool")), std::vector<std::string>{});
    }
}

// Blanks before the unit are held like the statements among them, so they
// count toward the megabyte held: memory stays a few megabytes whatever
// the input, and an endless input of blanks is refused, not a crash.
TEST(GbrmetricLimits, BlanksBeforeTheUnitAreHeldWithinTheLimit)
{
    const std::string drill = "INCH,TZ\nT1C0.0100\n%\nT1\nX01Y01\nM30\n";
    // The input is `head`, `blanks` times `blank`, then `tail`; made only
    // while it is written, so that the test's own memory stays small for the
    // child's figure.
    struct Case {
        const char *name;
        std::string head;
        size_t blanks;
        char blank;
        std::string tail;
        int status;
        std::string err; // after "gbrmetric: in:"; "" for none
        std::string out; // when converted: how the output goes on after the blanks
    } cases[] = {
        {"Gerber: 64 MiB of line ends", "", 64 << 20, '\n', INCH, 2,
         "1048577: no unit (%MO, G70, G71) and no coordinate in the first megabyte", ""},
        {"Gerber: 64 MiB of spaces", "", 64 << 20, ' ', INCH, 2,
         "1: no unit (%MO, G70, G71) and no coordinate in the first megabyte", ""},
        {"Gerber: blanks up to the limit", "", (1 << 20) - 14, '\n', INCH, 0, "", MM},
        // A held statement that ends at the limit, and one a byte past it.
        {"Gerber: a statement up to the limit", "", (1 << 20) - 13, '\n',
         "%FSLAX24Y24*%%MOIN*%\nX10000Y0D02*\nM02*\n", 0, "", "%FSLAX45Y45*%%MOMM*%\n"},
        {"Gerber: a statement past the limit", "", (1 << 20) - 12, '\n',
         "%FSLAX24Y24*%%MOIN*%\nX10000Y0D02*\nM02*\n", 2,
         "1048565: no unit (%MO, G70, G71) and no coordinate in the first megabyte", ""},
        {"drill header of blank lines up to the limit", "M48\n", (1 << 20) - 4, '\n', drill, 0, "",
         "METRIC,TZ\n"},
        {"drill header of 64 MiB of blank lines", "M48\n", 64 << 20, '\n', drill, 2,
         "1048574: no unit statement and no coordinate in the first 1 MiB", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("in", c.head + std::string(c.blanks, c.blank) + c.tail);
        ProgramResult r = sh("exec \"$B\" -o out in", dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err.empty() ? "" : "gbrmetric: in:" + c.err + "\n");
        if (c.status == 0) {
            std::string out = dir.read("out");
            size_t kept = c.head.size() + c.blanks;
            EXPECT_EQ(out.find_first_not_of(c.blank, c.head.size()), kept);
            EXPECT_EQ(out.compare(kept, c.out.size(), c.out), 0) << out.substr(kept);
        } else {
            EXPECT_FALSE(dir.exists("out"));
        }
#ifndef GBRSCALE_SANITIZED // the sanitizers' own memory would swamp the figure
        EXPECT_LT(r.max_rss_kb, 16 * 1024) << "memory grows with the blanks";
#endif
    }

    // Endless blanks on standard input: refused at the limit. Under a limit
    // of address space (which the sanitizers' reservations would not fit).
#ifdef GBRSCALE_SANITIZED
    const std::string limit;
#else
    const std::string limit = "ulimit -v 200000; ";
#endif
    struct Endless {
        const char *source;
        const char *err;
    } endless[] = {
        {"yes ''", "(standard input):1048577: no unit (%MO, G70, G71) and no coordinate in the "
                   "first megabyte"},
        {"tr '\\0' ' ' </dev/zero",
         "(standard input):1: no unit (%MO, G70, G71) and no coordinate in the first megabyte"},
        {"{ echo M48; yes ''; }",
         "(standard input):1048574: no unit statement and no coordinate in the first 1 MiB"},
    };
    for (const Endless &e : endless) {
        SCOPED_TRACE(e.source);
        TempDir dir;
        ProgramResult r = sh(limit + e.source + " | \"$B\"; echo $?", dir);
        EXPECT_EQ(r.out, "2\n");
        EXPECT_EQ(r.err, "gbrmetric: " + std::string(e.err) + "\n");
    }
}

// An input cut short or overwritten while it is read is said to have
// changed, not refused for what the meeting of its two versions looks like.
// The output is a FIFO the test reads: the run's first write, some hundred
// kilobytes into the input, waits there while the input is changed.
TEST(GbrmetricInput, ChangedWhileItIsReadIsSaidSo)
{
    std::string head = "%FSLAX24Y24*%\n%MOIN*%\n", line = "X1000Y1000D01*\n";
    std::string in = head;
    for (int i = 0; i < 300000; ++i)
        in += line;
    const std::string cut = std::to_string(head.size() + 100000 * line.size() + 3);
    struct Case {
        const char *name;
        std::string change;
    } cases[] = {
        // Ends in the middle of a block: "the file ends inside a block".
        {"cut short", "truncate -s " + cut + " in.gbr"},
        // A block of the other version cannot be read.
        {"overwritten", "printf '@@@@' | dd of=in.gbr bs=1 seek=3000000 conv=notrunc 2>/dev/null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("in.gbr", in);
        ProgramResult r = sh("mkfifo out.gbr && exec 3<>out.gbr || exit\n"
                             "\"$B\" -o out.gbr in.gbr & pid=$!\n"
                             "timeout 60 head -c 1 <&3 >/dev/null || { kill $pid; exit; }\n" +
                                 c.change +
                                 "\n"
                                 "exec 4<out.gbr 3>&-; cat <&4 >/dev/null\n"
                                 "wait $pid; echo $?",
                             dir);
        EXPECT_EQ(r.out, "2\n");
        EXPECT_EQ(r.err, "gbrmetric: in.gbr: changed while it was read; nothing written\n");
    }
}

// A file whose size says nothing of what it holds (sysfs: 4096 bytes, no
// blocks) is read to its end, not taken for one cut short while read.
TEST(GbrmetricInput, AFileOfUnknownSizeIsReadToItsEnd)
{
    const char *sys = "/sys/devices/system/cpu/uevent"; // empty, as sysfs has it
    struct stat st;
    if (stat(sys, &st) != 0 || st.st_size <= 0 || st.st_blocks != 0 || !read_file(sys).empty())
        GTEST_SKIP() << "needs sysfs at /sys, with an empty " << sys;
    TempDir dir;
    ProgramResult r = sh("exec \"$B\" -o out.gbr " + std::string(sys), dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.exists("out.gbr"));
    EXPECT_EQ(dir.read("out.gbr"), "");
}

// The output is opened before the input is read: a missing directory is
// said at once, even for an input that would be refused.
TEST(GbrmetricInput, AnOutputThatCannotBeOpenedIsSaidBeforeTheInputIsRead)
{
    TempDir dir;
    dir.write("bad.gbr", "X1Y1D02*\n");
    ProgramResult r = sh("exec \"$B\" -o missing/out.gbr bad.gbr", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "gbrmetric: missing/out.gbr: cannot write: No such file or directory\n");
}

} // namespace
