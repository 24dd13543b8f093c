// gbrmetric on a board's whole fab package, as a user runs it: the layers,
// the drill file and everything else the CAD tool wrote (README, PDF
// drawings, reports, pick-and-place files) in one run; gerbv, the reader
// nobody here wrote, reads each converted layer as its original. Also the
// -d directory, standard input's end and names with control characters.
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {

const std::string PROTEL = "/usr/share/doc/gerbv/examples/protel-pnp/";

ProgramResult gbrmetric(const std::vector<std::string> &args, const std::string &cwd = "")
{
    std::vector<std::string> argv{GBRMETRIC_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, "", cwd);
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What each file of Protel's package is, from its own content: the ten
// Gerber layers, the drill file, and the rest, which stays as it is.
enum class Role { layer, drill, other };

struct Member {
    const char *name;
    Role role;
    // For the rest: why gbrmetric warns that inches are left, or null.
    const char *warning;
};

const Member protel_package[] = {
    {"SE_SG_IF_V2.GBL", Role::layer, nullptr},
    {"SE_SG_IF_V2.GBO", Role::layer, nullptr},
    {"SE_SG_IF_V2.GBS", Role::layer, nullptr},
    {"SE_SG_IF_V2.GD1", Role::layer, nullptr},
    {"SE_SG_IF_V2.GG1", Role::layer, nullptr},
    {"SE_SG_IF_V2.GM1", Role::layer, nullptr},
    {"SE_SG_IF_V2.GM2", Role::layer, nullptr},
    {"SE_SG_IF_V2.GTL", Role::layer, nullptr},
    {"SE_SG_IF_V2.GTO", Role::layer, nullptr},
    {"SE_SG_IF_V2.GTS", Role::layer, nullptr},
    {"SE_SG_IF_V2.TXT", Role::drill, nullptr},
    {"Assembly_Drawings.pdf", Role::other, nullptr},
    {"Final_Artwork_Prints.pdf", Role::other, nullptr},
    {"README.txt", Role::other, nullptr},
    {"Status_Report.txt", Role::other, nullptr},
    {"SE_SG_IF_V2.LDP", Role::other, nullptr},
    {"SE_SG_IF_V2.REP", Role::other, nullptr},
    {"SE_SG_IF_V2.RUL", Role::other, nullptr},
    // The tool sizes in mil.
    {"SE_SG_IF_V2.DRR", Role::other, "a drill report"},
    {"SE_SG_IF_V2.apr", Role::other, "an aperture list"},
    {"Pick_Place_for_SE_SG_IF_V2.csv", Role::other, "a pick-and-place file"},
    {"Pick_Place_for_SE_SG_IF_V2.txt", Role::other, "a pick-and-place file"},
    // The same drill file as an EIA punched tape: binary.
    {"SE_SG_IF_V2.DRL", Role::other, "binary data named like a drill file"},
};

// A KiCad job file beside the layers: JSON, no CAM file.
const char GBRJOB[] = "{\n  \"Header\": {\n    \"GenerationSoftware\": {\"Vendor\": \"KiCad\"}\n"
                      "  },\n  \"GeneralSpecs\": {\"LayerNumber\": 2}\n}\n";

bool have_protel() { return access((PROTEL + "SE_SG_IF_V2.GTL").c_str(), R_OK) == 0; }

// A package directory: Protel's files and a job file.
void make_package(const TempDir &dir, const std::string &sub)
{
    ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0755), 0);
    for (const Member &m : protel_package)
        dir.write(sub + "/" + m.name, read_file(PROTEL + m.name));
    dir.write(sub + "/board.gbrjob", GBRJOB);
}

// gerbv reads the converted file as the original: "" or the difference.
// Protel's drill file states ;FILE_FORMAT=2:3 beside INCH,LZ; gerbv takes
// the comment's digits as the right end, against LZ (see
// gbrmetric_drill_test.cpp), so it reads the original without that line.
std::string gerbv_disagrees(const TempDir &dir, const Member &m, const std::string &original,
                            const std::string &converted)
{
    std::string as_read = original;
    if (m.role == Role::drill) {
        std::string bytes = read_file(original);
        size_t at = bytes.find(";FILE_FORMAT=2:3");
        if (at != std::string::npos)
            bytes.erase(at, bytes.find('\n', at) + 1 - at);
        as_read = dir.file("as-read.txt");
        dir.write("as-read.txt", bytes);
    }
    const char *kind = m.role == Role::drill ? "drill" : "rs274x";
    bool ok_in = false, ok_out = false;
    std::vector<std::string> a = gerbv_export(as_read, kind, ok_in);
    std::vector<std::string> b = gerbv_export(converted, kind, ok_out);
    if (!ok_in || !ok_out || a.size() < 4)
        return std::string("gerbv could not read ") + m.name;
    return exports_differ(a, b);
}

// Checks a converted package in `out` against the original in `in`.
void expect_converted_package(const TempDir &dir, const std::string &in, const std::string &out)
{
    std::vector<std::string> expected{"board.gbrjob"};
    for (const Member &m : protel_package)
        expected.push_back(m.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.file(out)), expected);
    EXPECT_EQ(dir.read(out + "/board.gbrjob"), GBRJOB);
    for (const Member &m : protel_package) {
        std::string original = dir.file(in + "/" + m.name),
                    converted = dir.file(out + "/" + m.name);
        if (m.role == Role::other) {
            EXPECT_EQ(read_file(converted), read_file(original))
                << m.name << " not copied as it is";
            continue;
        }
        EXPECT_NE(read_file(converted), read_file(original)) << m.name << " not converted";
        if (have_gerbv()) {
            EXPECT_EQ(gerbv_disagrees(dir, m, original, converted), "") << m.name;
        }
    }
}

// Every warning the package's companions ask for, and none besides.
void expect_warnings(const std::string &err, const char *done)
{
    for (const Member &m : protel_package) {
        std::string start = std::string("gbrmetric: ") + m.name + ": warning: " + done + ": ";
        size_t at = err.find(start);
        if (m.warning) {
            EXPECT_NE(at, std::string::npos) << m.name << " not warned about:\n" << err;
            if (at != std::string::npos) {
                EXPECT_EQ(err.compare(at + start.size(), strlen(m.warning), m.warning), 0) << err;
            }
        } else {
            EXPECT_EQ(at, std::string::npos) << m.name << " warned about:\n" << err;
        }
    }
}

// Each test on a fresh copy of the package in board/.
class GbrmetricPackage : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have_protel())
            GTEST_SKIP() << "gerbv's examples are not installed (Debian package gerbv)";
        make_package(dir, "board");
    }
    // `options` followed by every name of the package.
    static std::vector<std::string> with_package(std::vector<std::string> options)
    {
        options.push_back("board.gbrjob");
        for (const Member &m : protel_package)
            options.push_back(m.name);
        return options;
    }
    TempDir dir;
};

// `gbrmetric -d metric *` on the whole folder: the layers and the drill
// file converted, everything else copied, so the package stays whole;
// --check lists the rest and its status says whether inches are left.
TEST_F(GbrmetricPackage, FolderConvertsWholeAndGerbvReadsEachLayerAsItsOriginal)
{
    ProgramResult c = gbrmetric(with_package({"--check"}), dir.file("board"));
    EXPECT_EQ(c.status, 1) << c.err; // inches, and nothing refused
    for (const Member &m : protel_package) {
        std::string line =
            std::string(m.name) + (m.role == Role::layer   ? ": Gerber, inch\n"
                                   : m.role == Role::drill ? ": Excellon, inch\n"
                                                           : ": neither Gerber nor Excellon\n");
        EXPECT_NE(c.out.find(line), std::string::npos) << line << c.out;
    }
    expect_warnings(c.err, "left as it is");

    // metric/ does not exist yet: -d makes it.
    ProgramResult r = gbrmetric(with_package({"-v", "-d", "../metric"}), dir.file("board"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("gbrmetric: created directory ../metric\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("gbrmetric: README.txt: neither Gerber nor Excellon, copied unchanged\n"),
              std::string::npos)
        << r.err;
    expect_warnings(r.err, "copied unchanged");
    expect_converted_package(dir, "board", "metric");
    if (!have_gerbv())
        GTEST_SKIP() << "gerbv is not installed (Debian package gerbv): layers not compared";

    // Nothing is left in inches in the converted package.
    ProgramResult again = gbrmetric(with_package({"--check"}), dir.file("metric"));
    EXPECT_EQ(again.status, 0) << again.out << again.err;
}

// -i on the whole folder replaces the CAM files and leaves the rest alone,
// not even opened for writing: the same inode, the same bytes.
TEST_F(GbrmetricPackage, InPlaceLeavesFilesOfNeitherKindAlone)
{
    std::vector<std::string> args = with_package({"-i"});
    std::vector<ino_t> inodes;
    for (const Member &m : protel_package) {
        struct stat st;
        ASSERT_EQ(stat(dir.file(std::string("board/") + m.name).c_str(), &st), 0);
        inodes.push_back(st.st_ino);
    }
    ProgramResult r = gbrmetric(args, dir.file("board"));
    ASSERT_EQ(r.status, 0) << r.err;
    expect_warnings(r.err, "left as it is");
    for (size_t i = 0; i < std::size(protel_package); ++i) {
        const Member &m = protel_package[i];
        std::string path = dir.file(std::string("board/") + m.name);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (m.role == Role::other) {
            EXPECT_EQ(st.st_ino, inodes[i]) << m.name << " was replaced";
            EXPECT_EQ(read_file(path), read_file(PROTEL + m.name)) << m.name;
        } else {
            EXPECT_NE(read_file(path), read_file(PROTEL + m.name)) << m.name << " not converted";
        }
    }
    EXPECT_TRUE(hidden_files(dir.file("board")).empty());
}

// What a run of several does with files of neither kind, and what one
// such file given alone still gets: the refusal it always had.
struct OthersCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *out;
    const char *err; // how standard error starts; "" when empty
};

const char LAYER[] = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.010*%\nD10*\nX10000Y10000D03*\nM02*\n";
// Refused on line 3: a point where the format says none.
const char BAD_LAYER[] = "%FSLAX24Y24*%\n%MOIN*%\nX1.2.3Y1D03*\nM02*\n";

class GbrmetricOthers : public testing::TestWithParam<OthersCase> {};

TEST_P(GbrmetricOthers, StatusAndWordsFromTheCamFilesAlone)
{
    const OthersCase &c = GetParam();
    TempDir dir;
    dir.write("a.gbr", LAYER);
    dir.write("mm.gbr", "%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,0.25*%\nD10*\nX1Y1D03*\nM02*\n");
    dir.write("README", "This board is two layers.\n");
    dir.write("bad.gbr", BAD_LAYER);
    dir.write("nounit.gbr", "%FSLAX24Y24*%\n%ADD10C,0.010*%\nD10*\nX10000Y10000D03*\nM02*\n");
    dir.write("nounit.drl", "M48\nT1C0.02\n%\nT1\nX1000Y1000\nM30\n");
    ProgramResult r = gbrmetric(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    if (*c.err)
        EXPECT_EQ(r.err.compare(0, strlen(c.err), c.err), 0) << r.err;
    else
        EXPECT_EQ(r.err, "");
}

const OthersCase others_cases[] = {
    {"CheckListsThemAndTheInchStatusStands",
     {"--check", "a.gbr", "README"},
     1,
     "a.gbr: Gerber, inch\nREADME: neither Gerber nor Excellon\n",
     ""},
    {"CheckOfMetricFilesAndTextIsZero",
     {"--check", "mm.gbr", "README"},
     0,
     "mm.gbr: Gerber, mm\nREADME: neither Gerber nor Excellon\n",
     ""},
    {"ARefusedCamFileIsStillTwo",
     {"--check", "bad.gbr", "README"},
     2,
     "README: neither Gerber nor Excellon\n",
     "gbrmetric: bad.gbr:3: "},
    // Neither file states its unit; the drill file not its format either.
    {"CheckSaysWhatWasAssumed",
     {"--check", "nounit.gbr", "nounit.drl"},
     1,
     "nounit.gbr: Gerber, inch (unit assumed)\nnounit.drl: Excellon, inch (unit and format "
     "assumed)\n",
     ""},
    {"AloneItIsRefusedAsBefore", {"--check", "README"}, 2, "", "gbrmetric: README:1: "},
};

INSTANTIATE_TEST_SUITE_P(Runs, GbrmetricOthers, testing::ValuesIn(others_cases),
                         [](const testing::TestParamInfo<OthersCase> &i) { return i.param.name; });

// -d DIR: made when missing, with the mode the umask leaves; a DIR that
// is not a directory, or whose parent is missing, is one error before any
// file is read, and nothing is written anywhere.
struct DirCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *err;
};

class GbrmetricDirectory : public testing::TestWithParam<DirCase> {};

TEST_P(GbrmetricDirectory, MadeWhenMissingElseOneClearError)
{
    const DirCase &c = GetParam();
    TempDir dir;
    dir.write("board.gtl", LAYER);
    dir.write("board.gbl", LAYER);
    std::vector<std::string> before = names_in(dir.path());
    // 007 leaves group write, which a directory made 0755 would not have.
    mode_t mask = umask(007);
    ProgramResult r = gbrmetric(c.args, dir.path());
    umask(mask);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.read("board.gtl"), LAYER);
    if (c.status == 0) {
        struct stat st;
        ASSERT_EQ(stat(dir.file("metric").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0770u);
        EXPECT_EQ(names_in(dir.file("metric")),
                  (std::vector<std::string>{"board.gbl", "board.gtl"}));
    } else {
        EXPECT_EQ(names_in(dir.path()), before);
    }
}

const DirCase dir_cases[] = {
    {"MissingIsMade", {"-d", "metric", "board.gtl", "board.gbl"}, 0, ""},
    {"MissingWithATrailingSlash", {"-d", "metric/", "board.gtl", "board.gbl"}, 0, ""},
    {"DirForgottenIsNoDirectory",
     {"-d", "board.gtl", "board.gbl"},
     2,
     "gbrmetric: board.gtl: not a directory, so -d cannot write into it\n"},
    {"ParentMissingIsOneLevelOnly",
     {"-d", "a/b", "board.gtl", "board.gbl"},
     2,
     "gbrmetric: a/b: cannot create the directory: No such file or directory\n"},
};

INSTANTIATE_TEST_SUITE_P(Dirs, GbrmetricDirectory, testing::ValuesIn(dir_cases),
                         [](const testing::TestParamInfo<DirCase> &i) { return i.param.name; });

// Standard input on a terminal ends at the first Ctrl-D: the run converts
// and exits without waiting for a second one.
TEST(GbrmetricStdin, TerminalInputEndsAtTheFirstEndOfFile)
{
    TempDir dir;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string out = dir.file("out.gbr");
        execl(GBRMETRIC_BIN, GBRMETRIC_BIN, "-o", out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Canonical mode: each line is one read, Ctrl-D at a line start an end
    // of file.
    std::string typed = std::string(LAYER) + "\x04";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int status = 0;
    pid_t done = 0;
    // Not a timing: a run that waits for a second end of file never ends
    // by itself, and gets it after ten seconds so that the test can say so.
    for (int i = 0; i < 1000 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i) {
        char drain[256];
        fcntl(master, F_SETFL, O_NONBLOCK);
        while (read(master, drain, sizeof drain) > 0) {}
        usleep(10000);
    }
    if (done == 0) {
        ASSERT_EQ(write(master, "\x04", 1), 1);
        waitpid(pid, &status, 0);
    }
    close(master);
    EXPECT_NE(done, 0) << "the run read on past the first end of file";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(dir.read("out.gbr").find("%MOMM*%"), std::string::npos);
}

// Names with control characters reach neither the terminal raw nor a
// script's lines unquoted: they are shown as ls shows them.
TEST(GbrmetricNames, ControlCharactersAreQuotedAsLsQuotesThem)
{
    TempDir dir;
    const std::string retitle = "x\x1b]0;owned\x07.gbr", newline = "two\nlines.gbr";
    dir.write(retitle, LAYER);
    dir.write(newline, BAD_LAYER);
    ProgramResult c = gbrmetric({"--check", retitle, newline}, dir.path());
    EXPECT_EQ(c.status, 2);
    EXPECT_EQ(c.out, "'x'$'\\033'']0;owned'$'\\a''.gbr': Gerber, inch\n");
    EXPECT_EQ(c.err.rfind("gbrmetric: 'two'$'\\n''lines.gbr':3: ", 0), 0u) << c.err;
    ProgramResult v = gbrmetric({"-v", "-d", "out", retitle}, dir.path());
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.err.find('\x1b'), std::string::npos) << v.err;
    EXPECT_NE(v.err.find("'x'$'\\033'']0;owned'$'\\a''.gbr': Gerber, inch:"), std::string::npos)
        << v.err;
}

} // namespace

namespace {

// A zip's member as libzip reads it back.
struct Stored {
    std::string name, data;
    time_t mtime;
    zip_uint64_t comp_size;
    zip_uint32_t crc;
    zip_uint16_t method;
};

// Writes a zip of `members` (name, bytes), each dated `mtime`, deflated,
// or stored as they are when their names are in `stored`.
void make_zip(const std::string &path,
              const std::vector<std::pair<std::string, std::string>> &members,
              time_t mtime = 1113846000, const std::vector<std::string> &stored = {})
{
    int error = 0;
    zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr) << error;
    for (const auto &m : members) {
        zip_source_t *s = zip_source_buffer(z, m.second.data(), m.second.size(), 0);
        ASSERT_NE(s, nullptr);
        zip_int64_t i = zip_file_add(z, m.first.c_str(), s, ZIP_FL_ENC_RAW);
        ASSERT_GE(i, 0) << zip_strerror(z);
        zip_file_set_mtime(z, static_cast<zip_uint64_t>(i), mtime, 0);
        if (std::find(stored.begin(), stored.end(), m.first) != stored.end())
            zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

std::vector<Stored> read_zip(const std::string &path)
{
    std::vector<Stored> out;
    int error = 0;
    zip_t *z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!z)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st);
        Stored s{st.name, "", st.mtime, st.comp_size, st.crc, st.comp_method};
        if (zip_file_t *f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)) {
            char buf[65536];
            for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;)
                s.data.append(buf, static_cast<size_t>(n));
            zip_fclose(f);
        }
        out.push_back(s);
    }
    zip_discard(z);
    return out;
}

// The package as a zip: Protel's files and the job file, in that order.
std::vector<std::pair<std::string, std::string>> package_members()
{
    std::vector<std::pair<std::string, std::string>> m;
    for (const Member &p : protel_package)
        m.emplace_back(p.name, read_file(PROTEL + p.name));
    m.emplace_back("board.gbrjob", GBRJOB);
    return m;
}

const Member *protel_member(const std::string &name)
{
    for (const Member &m : protel_package)
        if (name == m.name)
            return &m;
    return nullptr;
}

// -o and -i: a new zip with the same members in the same order and with
// the same times; the CAM files converted, as gerbv reads them, and every
// other member copied as it was stored, not recompressed.
TEST(GbrmetricZip, PackageConvertsIntoANewZipWithGerbvReadingEachLayerAsItsOriginal)
{
    if (!have_protel())
        GTEST_SKIP() << "gerbv's examples are not installed (Debian package gerbv)";
    TempDir dir;
    make_zip(dir.file("board.zip"), package_members());
    std::vector<Stored> in = read_zip(dir.file("board.zip"));
    ASSERT_EQ(in.size(), std::size(protel_package) + 1);

    ProgramResult c = gbrmetric({"--check", "board.zip"}, dir.path());
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_NE(c.out.find("board.zip: SE_SG_IF_V2.GTL: Gerber, inch\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("board.zip: SE_SG_IF_V2.TXT: Excellon, inch\n"), std::string::npos);
    EXPECT_NE(c.out.find("board.zip: README.txt: neither Gerber nor Excellon\n"),
              std::string::npos);
    EXPECT_NE(c.err.find("gbrmetric: board.zip: SE_SG_IF_V2.DRR: warning: left as it is: a drill "
                         "report"),
              std::string::npos)
        << c.err;

    ProgramResult r = gbrmetric({"-o", "board_mm.zip", "board.zip"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Stored> out = read_zip(dir.file("board_mm.zip"));
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i].name, in[i].name);
        EXPECT_EQ(out[i].mtime, in[i].mtime) << in[i].name;
        const Member *m = protel_member(in[i].name);
        if (!m || m->role == Role::other) {
            EXPECT_EQ(out[i].data, in[i].data) << in[i].name;
            EXPECT_EQ(out[i].comp_size, in[i].comp_size) << in[i].name << " recompressed";
            continue;
        }
        EXPECT_NE(out[i].data, in[i].data) << in[i].name << " not converted";
        dir.write("in." + in[i].name, in[i].data);
        dir.write("out." + in[i].name, out[i].data);
        if (have_gerbv()) {
            EXPECT_EQ(gerbv_disagrees(dir, *m, dir.file("in." + in[i].name),
                                      dir.file("out." + in[i].name)),
                      "")
                << in[i].name;
        }
    }
    ProgramResult again = gbrmetric({"--check", "board_mm.zip"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.out << again.err;

    // -i: the zip replaced by its conversion, byte for byte the same as -o's.
    struct stat before;
    ASSERT_EQ(stat(dir.file("board.zip").c_str(), &before), 0);
    ProgramResult i = gbrmetric({"-i", "board.zip"}, dir.path());
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_EQ(dir.read("board.zip"), dir.read("board_mm.zip"));
    EXPECT_TRUE(hidden_files(dir.path()).empty());
}

// -d: the zip's members extracted into DIR (made when missing), the CAM
// files converted, the rest as they were, each with its member's time.
TEST(GbrmetricZip, PackageExtractsConvertedIntoADirectory)
{
    if (!have_protel())
        GTEST_SKIP() << "gerbv's examples are not installed (Debian package gerbv)";
    TempDir dir;
    make_package(dir, "board");
    make_zip(dir.file("board.zip"), package_members());
    ProgramResult r = gbrmetric({"-d", "metric", "board.zip"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_converted_package(dir, "board", "metric");
    struct stat st;
    ASSERT_EQ(stat(dir.file("metric/README.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1113846000);
}

// A zip that cannot be converted whole is not converted at all: nothing
// written with -o, -d or -i, and nothing anywhere outside DIR.
struct BadZip {
    const char *name;
    std::vector<std::pair<std::string, std::string>> members;
    const char *message; // what standard error holds
    // The bomb's headers say it expands to 1 MiB only.
    bool lies = false;
    // The first member encrypted (AES, password "pw").
    bool encrypted = false;
};

std::string bomb()
{
    std::string s = "%FSLAX24Y24*%\n%MOIN*%\n";
    s.reserve(70u << 20);
    while (s.size() < (66u << 20))
        s += "G04 nothing here*\n";
    return s;
}

// `n` members of a line each, named m0, m1, ...; `last` ends them when given.
std::vector<std::pair<std::string, std::string>>
many_members(size_t n, const std::pair<std::string, std::string> &last = {})
{
    std::vector<std::pair<std::string, std::string>> m;
    for (size_t i = 0; i < n; ++i)
        m.emplace_back("m" + std::to_string(i), "a line\n");
    if (!last.first.empty())
        m.back() = last;
    return m;
}

class GbrmetricBadZip : public testing::TestWithParam<BadZip> {};

TEST_P(GbrmetricBadZip, RefusedWholeWithNothingWritten)
{
    const BadZip &b = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("work").c_str(), 0755), 0);
    std::vector<std::pair<std::string, std::string>> members = b.members;
    if (members.empty())
        members.emplace_back("huge.gbr", bomb());
    make_zip(dir.file("work/pkg.zip"), members);
    std::string zip = dir.read("work/pkg.zip");
    if (b.lies) {
        // The uncompressed size, in the local header and the central one.
        size_t central = zip.find("PK\1\2");
        ASSERT_NE(central, std::string::npos);
        for (size_t at : {size_t{22}, central + 24})
            zip.replace(at, 4, std::string("\0\0\x10\0", 4));
        dir.write("work/pkg.zip", zip);
    }
    if (b.encrypted) {
        if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1))
            GTEST_SKIP() << "this libzip cannot encrypt";
        int error = 0;
        zip_t *z = zip_open(dir.file("work/pkg.zip").c_str(), 0, &error);
        ASSERT_NE(z, nullptr) << error;
        ASSERT_EQ(zip_file_set_encryption(z, 0, ZIP_EM_AES_256, "pw"), 0) << zip_strerror(z);
        ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
        zip = dir.read("work/pkg.zip");
    }
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-o", "out.zip", "pkg.zip"},
          std::vector<std::string>{"-d", "out", "pkg.zip"},
          std::vector<std::string>{"-i", "pkg.zip"}}) {
        ProgramResult r = gbrmetric(args, dir.file("work"));
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find(b.message), std::string::npos) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("; nothing written\n"), std::string::npos) << r.err;
        EXPECT_FALSE(dir.exists("work/out.zip"));
        EXPECT_EQ(names_in(dir.file("work/out")), std::vector<std::string>{});
        EXPECT_EQ(dir.read("work/pkg.zip"), zip) << args[0] << " changed the zip";
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"work"});
        EXPECT_TRUE(hidden_files(dir.file("work")).empty());
    }
}

const BadZip bad_zips[] = {
    {"RefusedMember",
     {{"top.gtl", LAYER}, {"bad.gbr", BAD_LAYER}},
     "gbrmetric: pkg.zip: bad.gbr:3: "},
    {"DotDotName",
     {{"top.gtl", LAYER}, {"../evil.gtl", LAYER}},
     "gbrmetric: pkg.zip: ../evil.gtl: has '..' in its name"},
    {"DotDotInside", {{"a/../../evil.gtl", LAYER}}, "has '..' in its name"},
    {"BackslashInName",
     {{"gerber\\top.gtl", LAYER}},
     "gbrmetric: pkg.zip: gerber\\top.gtl: has a backslash in its name"},
    {"AbsoluteName",
     {{"/tmp/evil.gtl", LAYER}},
     "gbrmetric: pkg.zip: /tmp/evil.gtl: has an absolute name"},
    {"DotPartInName",
     {{"top.gtl", LAYER}, {"gerber/./top.gtl", LAYER}},
     "gbrmetric: pkg.zip: gerber/./top.gtl: has an empty or '.' part in its name"},
    // The last part of a directory's name, before its own '/'.
    {"EmptyPartEndingADirectory",
     {{"top.gtl", LAYER}, {"gerber//", ""}},
     "gbrmetric: pkg.zip: gerber//: has an empty or '.' part in its name"},
    // Left unchecked, it would be refused all the same, but for a password.
    {"EncryptedMember",
     {{"top.gtl", LAYER}, {"README", "two layers\n"}},
     "gbrmetric: pkg.zip: top.gtl: is encrypted",
     false,
     true},
    // 66 MiB of comments packed about a thousand times: said by its headers,
    // or found as it expands.
    {"Bomb", {}, "gbrmetric: pkg.zip: huge.gbr: says it expands more than 200 times past 64 MiB"},
    {"LyingBomb", {}, "gbrmetric: pkg.zip: huge.gbr: holds more than its header says", true},
    // More than a zip without its 64-bit extension holds.
    {"TooManyMembers", many_members(65536),
     "gbrmetric: pkg.zip: more than 65535 members: refused as a zip bomb"},
};

INSTANTIATE_TEST_SUITE_P(Zips, GbrmetricBadZip, testing::ValuesIn(bad_zips),
                         [](const testing::TestParamInfo<BadZip> &i) { return i.param.name; });

// As many members as a zip without its 64-bit extension holds are read,
// the last one too.
TEST(GbrmetricZip, AsManyMembersAsAPlainZipHoldsAreRead)
{
    TempDir dir;
    make_zip(dir.file("pkg.zip"), many_members(65535, {"top.gtl", LAYER}));
    ProgramResult c = gbrmetric({"--check", "pkg.zip"}, dir.path());
    EXPECT_EQ(c.status, 1) << c.err;
    const std::string last = "pkg.zip: top.gtl: Gerber, inch\n";
    ASSERT_GE(c.out.size(), last.size());
    EXPECT_EQ(c.out.substr(c.out.size() - last.size()), last);
    ProgramResult r = gbrmetric({"-o", "out.zip", "pkg.zip"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Stored> out = read_zip(dir.file("out.zip"));
    ASSERT_EQ(out.size(), 65535u);
    EXPECT_NE(out.back().data.find("%MOMM*%"), std::string::npos) << out.back().data;
}

// What is not a zip at all, though it starts like one.
// libzip is loaded when the first zip is met: plain files convert without
// it, and a zip without it is refused saying why.
TEST(GbrmetricZip, LibzipIsLoadedOnlyForAZip)
{
    TempDir dir;
    mkdir(dir.file("lib").c_str(), 0755);
    dir.write("lib/libzip.so.4", "not a library\n");
    dir.write("top.gbr", "%FSLAX24Y24*%\n%MOIN*%\nX1Y1D02*\nM02*\n");
    make_zip(dir.file("pkg.zip"), {{"top.gbr", "%FSLAX24Y24*%\n%MOIN*%\nX1Y1D02*\nM02*\n"}});
    auto without_libzip = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv{"/usr/bin/env", "LD_LIBRARY_PATH=" + dir.file("lib"),
                                      GBRMETRIC_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, "", dir.path());
    };
    ProgramResult plain = without_libzip({"-o", "top.mm.gbr", "top.gbr"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(dir.read("top.mm.gbr"), "%FSLAX45Y45*%\n%MOMM*%\nX254Y254D02*\nM02*\n");
    ProgramResult zip = without_libzip({"-o", "out.zip", "pkg.zip"});
    EXPECT_EQ(zip.status, 2);
    EXPECT_EQ(
        zip.err.rfind("gbrmetric: pkg.zip: cannot read zips: " + dir.file("lib/libzip.so.4"), 0),
        0u)
        << zip.err;
    EXPECT_FALSE(dir.exists("out.zip"));
}

TEST(GbrmetricZip, ABrokenZipIsRefused)
{
    TempDir dir;
    dir.write("pkg.zip", std::string("PK\3\4") + std::string(100, 'x'));
    ProgramResult r = gbrmetric({"-o", "out.zip", "pkg.zip"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "gbrmetric: pkg.zip: not a zip that can be read: Not a zip archive\n");
    EXPECT_FALSE(dir.exists("out.zip"));
}

} // namespace

namespace {

// -i --backup[=SUFFIX]: the file as it was is kept under NAME and SUFFIX,
// the very file (its inode, so mode, owner and times too), an older backup
// replaced; nothing kept when nothing is replaced; and only with -i.
struct BackupCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *backup; // the backup's name, or null when none is made
};

class GbrmetricBackup : public testing::TestWithParam<BackupCase> {};

TEST_P(GbrmetricBackup, KeepsTheFileAsItWasOnlyWhenReplaced)
{
    const BackupCase &c = GetParam();
    TempDir dir;
    dir.write("a.gbr", LAYER);
    dir.write("bad.gbr", BAD_LAYER);
    dir.write("a.gbr.orig", "an older backup\n");
    make_zip(dir.file("pkg.zip"), {{"top.gtl", LAYER}, {"README", "two layers\n"}});
    std::string zip = dir.read("pkg.zip");
    struct stat before_a, before_zip;
    ASSERT_EQ(stat(dir.file("a.gbr").c_str(), &before_a), 0);
    ASSERT_EQ(stat(dir.file("pkg.zip").c_str(), &before_zip), 0);
    ProgramResult r = gbrmetric(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(dir.read("bad.gbr"), BAD_LAYER);
    if (!c.backup) {
        EXPECT_FALSE(dir.exists("a.gbr~"));
        EXPECT_FALSE(dir.exists("bad.gbr~"));
        EXPECT_EQ(dir.read("a.gbr.orig"), "an older backup\n");
    } else {
        bool is_zip = std::string(c.backup).find("zip") != std::string::npos;
        struct stat kept;
        ASSERT_EQ(stat(dir.file(c.backup).c_str(), &kept), 0) << r.err;
        EXPECT_EQ(kept.st_ino, (is_zip ? before_zip : before_a).st_ino);
        EXPECT_EQ(dir.read(c.backup), is_zip ? zip : std::string(LAYER));
        EXPECT_NE(dir.read(is_zip ? "pkg.zip" : "a.gbr"), dir.read(c.backup)) << "not converted";
    }
    EXPECT_TRUE(hidden_files(dir.path()).empty());
}

const BackupCase backup_cases[] = {
    {"TildeByDefault", {"-i", "--backup", "a.gbr"}, 0, "a.gbr~"},
    {"SuffixGivenReplacesAnOlderBackup", {"-i", "--backup=.orig", "a.gbr"}, 0, "a.gbr.orig"},
    {"NoneForARefusedFile", {"-i", "--backup", "bad.gbr"}, 2, nullptr},
    {"AZipToo", {"-i", "--backup", "pkg.zip"}, 0, "pkg.zip~"},
    {"OnlyWithInPlace", {"--backup", "-o", "out.gbr", "a.gbr"}, 2, nullptr},
    {"NoSlashInTheSuffix", {"-i", "--backup=/x", "a.gbr"}, 2, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Backups, GbrmetricBackup, testing::ValuesIn(backup_cases),
                         [](const testing::TestParamInfo<BackupCase> &i) { return i.param.name; });

} // namespace

namespace {

// -d takes each name once in a run: a zip's member does not replace a file
// an earlier input wrote there, nor a later input the member's.
TEST(GbrmetricZip, DirectoryTakesEachNameOnce)
{
    TempDir dir;
    dir.write("top.gtl", LAYER);
    make_zip(dir.file("pkg.zip"), {{"top.gtl", "%FSLAX24Y24*%\n%MOMM*%\nM02*\n"}});
    ProgramResult r = gbrmetric({"-d", "out", "top.gtl", "pkg.zip"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "gbrmetric: pkg.zip: top.gtl: out/top.gtl is written from another member "
                     "or file of this run; nothing written\n");
    EXPECT_NE(dir.read("out/top.gtl").find("%MOMM*%\n%ADD10C"), std::string::npos);
    ProgramResult back = gbrmetric({"-d", "back", "pkg.zip", "top.gtl"}, dir.path());
    EXPECT_EQ(back.status, 2);
    EXPECT_EQ(back.err, "gbrmetric: top.gtl: back/top.gtl was written from an earlier file of "
                        "this run; not replaced\n");
    EXPECT_EQ(dir.read("back/top.gtl"), "%FSLAX24Y24*%\n%MOMM*%\nM02*\n");
    // Two files of one name from two folders: the second is not written over the first.
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
    dir.write("a/top.gtl", LAYER);
    dir.write("b/top.gtl", "%FSLAX24Y24*%\n%MOMM*%\nM02*\n");
    ProgramResult two = gbrmetric({"-d", "two", "a/top.gtl", "b/top.gtl"}, dir.path());
    EXPECT_EQ(two.status, 2);
    EXPECT_EQ(two.err, "gbrmetric: b/top.gtl: two/top.gtl was written from an earlier file of "
                       "this run; not replaced\n");
    EXPECT_NE(dir.read("two/top.gtl").find("%MOMM*%\n%ADD10C"), std::string::npos);
}

} // namespace

namespace {

// A metric member converts to its own bytes: kept as stored (here without
// compression), not deflated anew as the converted inch one is.
TEST(GbrmetricZip, MetricMemberIsKeptAsStored)
{
    TempDir dir;
    const std::string metric = "%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,0.25*%\nD10*\nX1Y1D03*\nM02*\n";
    std::string big; // long enough for its compressed size to tell
    for (int i = 0; i < 2000; ++i)
        big += "X" + std::to_string(1000 + i) + "Y" + std::to_string(7 * i) + "D01*\n";
    make_zip(dir.file("pkg.zip"), {{"top.gtl", LAYER}, {"mm.gtl", metric + big}}, 1113846000,
             {"top.gtl", "mm.gtl"});
    ProgramResult r = gbrmetric({"-o", "out.zip", "pkg.zip"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Stored> in = read_zip(dir.file("pkg.zip")), out = read_zip(dir.file("out.zip"));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out[0].data, in[0].data);
    EXPECT_EQ(out[0].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(out[1].data, in[1].data);
    EXPECT_EQ(out[1].method, ZIP_CM_STORE);
    EXPECT_EQ(out[1].comp_size, in[1].comp_size);
    EXPECT_EQ(out[1].crc, in[1].crc);
}

} // namespace

namespace {

// A drill file that states no format, read as the file its CAD tool wrote
// beside it says: the same package as a folder and as a zip gives the same
// outputs, the same --check and -v lines (but for the zip's name before a
// member's) and the same refusals.
struct CompanionPackage {
    const char *name;
    // Path in the folder and member of the zip, in the zip's order; no two
    // with the same last part, since -d puts a folder's files side by side.
    std::vector<std::pair<std::string, std::string>> files;
    int status;       // of --check
    const char *said; // in what --check says, on either stream
    // The drill file, and the same with its format stated for gerbv, or null.
    const char *drill = nullptr;
    const char *stated = nullptr;
};

const char ALLEGRO_BODY[] = "%\nG90\nT01C.035\nX00335059Y00204567\nX01000000Y00250000\nM30\n";
const std::string ALLEGRO = std::string(";LEADER: 12\n") + ALLEGRO_BODY;
const std::string ALLEGRO_STATED = std::string("M48\n;FILE_FORMAT=3:5\nINCH,TZ\n") + ALLEGRO_BODY;
const char NC_PARAM[] = "INTEGER-PLACES         3\nDECIMAL-PLACES         5\n"
                        "OUTPUT-UNITS           ENGLISH\nSUPPRESS-LEAD-ZEROES   NO\n"
                        "SUPPRESS-TRAIL-ZEROES  NO\n";
const char NCDRILL_LOG[] = "(    NC DRILL Log    )\r\n NC PARAMETERS\r\n FORMAT\t\t3.5\r\n"
                           " OUTPUT-UNITS\t\tENGLISH\r\n SUPPRESS-LEAD-ZEROES\tNO\r\n"
                           " SUPPRESS-TRAIL-ZEROES\tNO\r\n";
const char EAGLE[] = "%\nM48\nM72\nT01C0.0236\n%\nT01\nX183020Y46910\nX1342Y1711\nM30\n";
const char EAGLE_INFO[] = "Drill File Info:\n\n Data Mode         : Absolute\n"
                          " Units             : 1/100000 Inch\n";
const char ASSUMED_24[] = "b-1-4.drl:5: cannot read \"X00335059\" in the format 2.4 TZ: 8 digits, "
                          "more than its 6 (format assumed: the file states none)";

// Blank lines up to `size` bytes, for a companion past what is read of one.
std::string blank_lines(size_t size)
{
    std::string s(size, ' ');
    for (size_t at = 59; at < size; at += 60)
        s[at] = '\n';
    s.back() = '\n';
    return s;
}

// 64 KiB ends inside the last line, "FORMAT 2.55", which says nothing; cut
// there it would read as 2.5.
std::string cut_at_the_cap()
{
    const std::string head = NC_PARAM, kept = "FORMAT 2.5";
    return head + blank_lines((64u << 10) - head.size() - kept.size()) + kept + "5\n";
}

void PrintTo(const CompanionPackage &p, std::ostream *os) { *os << p.name; }

class GbrmetricCompanions : public testing::TestWithParam<CompanionPackage> {};

// The zip's messages as the folder's: no zip name before the member, no
// "; nothing written" after a refusal.
std::string as_in_the_folder(std::string s)
{
    for (const char *drop : {"pkg.zip: ", "; nothing written"})
        for (size_t at; (at = s.find(drop)) != std::string::npos;)
            s.erase(at, strlen(drop));
    return s;
}

TEST_P(GbrmetricCompanions, TheSameAsAFolderAndAsAZip)
{
    const CompanionPackage &p = GetParam();
    TempDir dir;
    std::vector<std::string> names;
    for (const auto &f : p.files) {
        size_t slash = f.first.rfind('/');
        mkdir(dir.file("pkg").c_str(), 0755);
        if (slash != std::string::npos)
            mkdir(dir.file("pkg/" + f.first.substr(0, slash)).c_str(), 0755);
        dir.write("pkg/" + f.first, f.second);
        names.push_back(f.first);
    }
    make_zip(dir.file("pkg.zip"), p.files);
    auto folder_run = [&](std::vector<std::string> args) {
        args.insert(args.end(), names.begin(), names.end());
        return gbrmetric(args, dir.file("pkg"));
    };

    ProgramResult fc = folder_run({"--check", "-v"});
    ProgramResult zc = gbrmetric({"--check", "-v", "pkg.zip"}, dir.path());
    EXPECT_EQ(fc.status, p.status) << fc.out << fc.err;
    EXPECT_NE((fc.out + fc.err).find(p.said), std::string::npos) << fc.out << fc.err;
    EXPECT_EQ(zc.status, fc.status) << zc.err;
    EXPECT_EQ(as_in_the_folder(zc.out), fc.out);
    EXPECT_EQ(as_in_the_folder(zc.err), fc.err);

    ASSERT_EQ(mkdir(dir.file("from-folder").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("from-zip").c_str(), 0755), 0);
    ProgramResult fd = folder_run({"-v", "-d", "../from-folder"});
    ProgramResult zd = gbrmetric({"-v", "-d", "from-zip", "pkg.zip"}, dir.path());
    ProgramResult zo = gbrmetric({"-o", "out.zip", "pkg.zip"}, dir.path());
    int status = p.status == 2 ? 2 : 0;
    EXPECT_EQ(fd.status, status) << fd.err;
    EXPECT_EQ(zd.status, status) << zd.err;
    EXPECT_EQ(zo.status, status) << zo.err;
    EXPECT_EQ(as_in_the_folder(zd.err), fd.err);
    if (status != 0) {
        EXPECT_EQ(names_in(dir.file("from-zip")), std::vector<std::string>{});
        EXPECT_FALSE(dir.exists("out.zip"));
        return;
    }
    std::vector<Stored> zipped = read_zip(dir.file("out.zip"));
    ASSERT_EQ(zipped.size(), p.files.size());
    for (size_t i = 0; i < p.files.size(); ++i) {
        const std::string &path = p.files[i].first;
        std::string from_folder = dir.read("from-folder/" + path.substr(path.rfind('/') + 1));
        EXPECT_EQ(dir.read("from-zip/" + path), from_folder) << path;
        EXPECT_EQ(zipped[i].data, from_folder) << path;
    }
    if (!p.stated)
        return;
    if (!have_gerbv())
        GTEST_SKIP() << "gerbv is not installed (Debian package gerbv): not compared";
    // gerbv takes 2.4 for a file that states no format: it is given the
    // input with its format stated.
    dir.write("stated.drl", p.stated);
    bool ok_in = false, ok_out = false;
    std::vector<std::string> a = gerbv_export(dir.file("stated.drl"), "drill", ok_in);
    std::vector<std::string> b =
        gerbv_export(dir.file(std::string("from-zip/") + p.drill), "drill", ok_out);
    ASSERT_TRUE(ok_in && ok_out && a.size() >= 4);
    EXPECT_EQ(exports_differ(a, b), "");
}

const CompanionPackage companion_packages[] = {
    {"AllegroParametersInAFolderOfTheZip",
     {{"art/top.gtl", LAYER}, {"art/nc_param.txt", NC_PARAM}, {"art/b-1-4.drl", ALLEGRO}},
     1,
     "art/b-1-4.drl: Excellon, inch (format from art/nc_param.txt)\n",
     "art/b-1-4.drl",
     ALLEGRO_STATED.c_str()},
    // Found though it comes after the drill file.
    {"AllegroLogAfterTheDrillFile",
     {{"b-1-4.drl", ALLEGRO}, {"ncdrill.log", NCDRILL_LOG}},
     1,
     "b-1-4.drl: Excellon, inch (format from ncdrill.log)\n"},
    {"EagleDrillInfo",
     {{"cam/board.drd", EAGLE}, {"cam/board.dri", EAGLE_INFO}},
     1,
     "cam/board.drd: Excellon, inch (format from cam/board.dri)\n"},
    // Allegro's metric drill files state no unit: the companion's is
    // taken, and the file kept as it is.
    {"AllegroMetric",
     {{"art/m-1-2.drl", ";LEADER: 12\n%\nG90\nT01\nX4890000Y3835000\nM30\n"},
      {"art/nc_param.txt", "FORMAT 2.5\nOUTPUT-UNITS METRIC\n"}},
     0,
     "art/m-1-2.drl: Excellon, mm (format from art/nc_param.txt)\n"},
    // Without its companion Eagle's X183020 reads as 18.3020 in, which 2.4
    // holds: assumed, and said so.
    {"EagleWithoutItsDrillInfo",
     {{"cam/board.drd", EAGLE}, {"board.dri", EAGLE_INFO}},
     1,
     "cam/board.drd: Excellon, inch (format assumed)\n"},
    // Another folder's is not the drill file's.
    {"CompanionOfAnotherFolderIsNotRead",
     {{"nc_param.txt", NC_PARAM}, {"cam/b-1-4.drl", ALLEGRO}},
     2,
     ASSUMED_24},
    {"TwoThatDisagreeRefuse",
     {{"nc_param.txt", NC_PARAM},
      {"ncdrill.log", " FORMAT\t\t2.5\n OUTPUT-UNITS\t\tENGLISH\n"},
      {"b-1-4.drl", ALLEGRO}},
     2,
     "nc_param.txt says 3.5, inch, no zeros left off, ncdrill.log says 2.5, inch"},
    // Only the first 64 KiB of a companion is read.
    {"FormatPastWhatIsRead",
     {{"nc_param.txt", blank_lines(64u << 10) + NC_PARAM}, {"b-1-4.drl", ALLEGRO}},
     2,
     ASSUMED_24},
    {"LineCutWhereTheReadingEndsIsNotRead",
     {{"nc_param.txt", cut_at_the_cap()}, {"b-1-4.drl", ALLEGRO}},
     1,
     "b-1-4.drl: Excellon, inch (format from nc_param.txt)\n"},
    // Nor one whose first line goes past it.
    {"FirstLinePastWhatIsReadIsNotRead",
     {{"nc_param.txt", "FORMAT 2.5" + std::string(64u << 10, ' ') + "\n"}, {"b-1-4.drl", ALLEGRO}},
     2,
     ASSUMED_24},
};

INSTANTIATE_TEST_SUITE_P(Packages, GbrmetricCompanions, testing::ValuesIn(companion_packages),
                         [](const testing::TestParamInfo<CompanionPackage> &i) {
                             return i.param.name;
                         });

} // namespace

namespace {

// The limits against zip bombs stop bombs only: a small member packed
// tighter than 200 times converts, and a zip of as many members as one
// without its 64-bit extension holds is read, one more is refused.
TEST(GbrmetricZip, TheBombLimitsLeaveOrdinaryZipsAlone)
{
    TempDir dir;
    std::string tight = "%FSLAX24Y24*%\n%MOIN*%\n";
    while (tight.size() < (1u << 20))
        tight += "G04 nothing here*\n";
    make_zip(dir.file("tight.zip"), {{"top.gtl", tight + "X1Y1D02*\nM02*\n"}});
    ASSERT_LT(dir.read("tight.zip").size(), (1u << 20) / 200) << "not packed tight enough";
    ProgramResult r = gbrmetric({"-o", "out.zip", "tight.zip"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Stored> out = read_zip(dir.file("out.zip"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].data.find("%MOMM*%"), std::string::npos);

    for (int members : {65535, 65536}) {
        SCOPED_TRACE(members);
        std::vector<std::pair<std::string, std::string>> dirs;
        for (int i = 0; i < members; ++i)
            dirs.emplace_back("d" + std::to_string(i) + "/", "");
        make_zip(dir.file("many.zip"), dirs);
        ProgramResult c = gbrmetric({"--check", "many.zip"}, dir.path());
        EXPECT_EQ(c.out, "");
        if (members == 65535) {
            EXPECT_EQ(c.status, 0);
            EXPECT_EQ(c.err, "");
        } else {
            EXPECT_EQ(c.status, 2);
            EXPECT_EQ(c.err, "gbrmetric: many.zip: more than 65535 members: refused as a zip "
                             "bomb; nothing written\n");
        }
    }
}

// A zip with no member at all (its end record alone) is a zip: copied as
// it is, not refused as binary data.
TEST(GbrmetricZip, AnEmptyZipIsCopied)
{
    TempDir dir;
    const std::string empty = std::string("PK\5\6", 4) + std::string(18, '\0');
    dir.write("empty.zip", empty);
    ProgramResult c = gbrmetric({"--check", "empty.zip"}, dir.path());
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, "");
    ProgramResult r = gbrmetric({"-o", "out.zip", "empty.zip"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("out.zip"), empty);
}

// --check of a zip: its status is 1 when a member has inch lengths, also
// when the member has millimetre ones too.
TEST(GbrmetricZip, CheckStatusCountsAMemberOfBothUnitsAsInch)
{
    TempDir dir;
    make_zip(dir.file("pkg.zip"), {{"mixed.gbr", "%FSLAX24Y24*%\nG70*\nX1Y1D02*\nG71*\nX1Y1D02*\n"},
                                   {"README", "two layers\n"}});
    ProgramResult c = gbrmetric({"--check", "pkg.zip"}, dir.path());
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_EQ(c.out, "pkg.zip: mixed.gbr: Gerber, inch and mm\n"
                     "pkg.zip: README: neither Gerber nor Excellon\n");
}

// -d: a link in the directory where a member's folder would go, planted or
// not, is not followed out of it.
TEST(GbrmetricZip, DirectoryDoesNotFollowALinkOnAMembersPath)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../elsewhere", dir.file("out/gerber").c_str()), 0);
    make_zip(dir.file("pkg.zip"), {{"gerber/top.gtl", LAYER}});
    ProgramResult r = gbrmetric({"-d", "out", "pkg.zip"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "gbrmetric: out/gerber: not a directory (a link is not followed there)\n");
    EXPECT_EQ(names_in(dir.file("elsewhere")), std::vector<std::string>{});
}

// -d: a member's folders are made with the mode the umask leaves, as
// unzip makes them.
TEST(GbrmetricZip, DirectoryMakesAMembersFoldersWithTheUmasksMode)
{
    TempDir dir;
    make_zip(dir.file("pkg.zip"), {{"gerber/top/top.gtl", LAYER}});
    mode_t mask = umask(007);
    ProgramResult r = gbrmetric({"-d", "out", "pkg.zip"}, dir.path());
    umask(mask);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *folder : {"out/gerber", "out/gerber/top"}) {
        struct stat st;
        ASSERT_EQ(stat(dir.file(folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0770u) << folder;
    }
}

// A zip with nothing to convert is copied whole: a copy that cannot be
// written whole (over ulimit -f) fails, the earlier output as it was.
TEST(GbrmetricZip, ACopyThatCannotBeWrittenWholeFails)
{
    TempDir dir;
    std::string text;
    for (unsigned i = 0; text.size() < 100000; ++i)
        text += std::to_string(i * 2654435761u) + " is no length\n";
    make_zip(dir.file("pkg.zip"), {{"README", text}}, 1113846000, {"README"});
    dir.write("out.zip", "earlier\n");
    ProgramResult r =
        run_program({"/bin/sh", "-c", "ulimit -f 8; exec " GBRMETRIC_BIN " -o out.zip pkg.zip"}, "",
                    dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("pkg.zip: cannot copy: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("out.zip"), "earlier\n");
    EXPECT_TRUE(hidden_files(dir.path()).empty());
}

} // namespace

namespace {

// A zip rewritten while it is read is said to have changed. --check's lines
// go to a FIFO the test reads: the run waits there, halfway through the
// members, while the zip is touched.
TEST(GbrmetricZip, ChangedWhileItIsReadIsSaidSo)
{
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 3000; ++i)
        members.emplace_back("notes/" + std::string(60, 'n') + std::to_string(i), "two layers\n");
    make_zip(dir.file("pkg.zip"), members);
    ProgramResult r = run_program({"/bin/sh", "-c",
                                   "mkfifo out && exec 3<>out || exit\n" GBRMETRIC_BIN
                                   " --check pkg.zip >out & pid=$!\n"
                                   "timeout 60 head -c 1 <&3 >/dev/null || { kill $pid; exit; }\n"
                                   "touch -d 2001-01-01 pkg.zip\n"
                                   "exec 4<out 3>&-; cat <&4 >/dev/null\n"
                                   "wait $pid; echo $?"},
                                  "", dir.path());
    EXPECT_EQ(r.out, "2\n");
    EXPECT_EQ(r.err, "gbrmetric: pkg.zip: changed while it was read; nothing written\n");
}

} // namespace
