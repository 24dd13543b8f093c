// The screen as a person sees it in a real terminal emulator: the bundled
// sample runs in xterm under Xvfb, and the pixels of an xwd screenshot are
// read back, on a light and on a dark theme.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int COLUMNS = 80, ROWS = 30;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream &operator<<(std::ostream &os, const Rgb &c)
{
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// A screenshot: the pixels of a TrueColor window, row by row.
struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Reads what xwd writes for a TrueColor window: a header of 32-bit
// big-endian fields, the window name, the colour map, then a ZPixmap of 24 or
// 32 bits a pixel in the header's byte order. Empty on anything else.
Image read_xwd(const std::string &bytes)
{
    auto field = [&](size_t i) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v = v << 8 | static_cast<unsigned char>(bytes[i * 4 + k]);
        return v;
    };
    if (bytes.size() < 100 || field(1) != 7 || field(2) != 2 || field(13) != 4)
        return {};
    uint32_t header = field(0), width = field(4), height = field(5), lsb_first = field(7) == 0,
             bits = field(11), line = field(12), ncolours = field(19);
    uint32_t masks[3] = {field(14), field(15), field(16)};
    size_t data = header + static_cast<size_t>(ncolours) * 12;
    if ((bits != 32 && bits != 24) || bytes.size() < data + static_cast<size_t>(line) * height)
        return {};
    Image img;
    img.width = static_cast<int>(width);
    img.height = static_cast<int>(height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const char *p = bytes.data() + data + static_cast<size_t>(y) * line + x * bits / 8;
            uint32_t v = 0;
            for (uint32_t k = 0; k < bits / 8; ++k) {
                uint32_t byte = static_cast<unsigned char>(p[k]);
                v |= lsb_first ? byte << (8 * k) : byte << (bits - 8 - 8 * k);
            }
            int c[3];
            for (int i = 0; i < 3; ++i) {
                uint32_t m = masks[i], shift = 0;
                while (m && !(m & 1))
                    m >>= 1, ++shift;
                c[i] = static_cast<int>((v >> shift) & m);
            }
            img.pixels.push_back({c[0], c[1], c[2]});
        }
    return img;
}

bool have(const char *tool)
{
    return system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts `argv` with `fd_to_keep` open in it; its process id.
pid_t start(const std::vector<std::string> &argv, int fd_to_keep = -1)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (int fd = 3; fd < 256; ++fd)
            if (fd != fd_to_keep)
                close(fd);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// An X server of its own on a free display, for one test.
class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24",
                      "-nolisten", "tcp"},
                     fds[1]);
        close(fds[1]);
        // It writes the display number once it takes connections.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    ~Xvfb() { stop(pid_); }
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct Theme {
    const char *name;
    const char *bg, *fg; // xterm's own colours
    Rgb background, foreground;
    const char *env;               // what the terminal says it can show
    Rgb brown, grey, blue, yellow; // how the program's colours come out then
};

void PrintTo(const Theme &t, std::ostream *os) { *os << t.name; }

constexpr Rgb BLACK{0, 0, 0}, WHITE{255, 255, 255};
constexpr Rgb CGA_BROWN{170, 85, 0}, CGA_GREY{170, 170, 170}, CGA_BLUE{0, 0, 170},
    CGA_YELLOW{255, 255, 85};
// xterm's colours 130, 248, 19 and 227 of 256.
constexpr Rgb XTERM_130{175, 95, 0}, XTERM_248{168, 168, 168}, XTERM_19{0, 0, 175},
    XTERM_227{255, 255, 95};

const Theme themes[] = {
    {"light_truecolor", "white", "black", WHITE, BLACK, "COLORTERM=truecolor TERM=xterm-256color",
     CGA_BROWN, CGA_GREY, CGA_BLUE, CGA_YELLOW},
    {"dark_truecolor", "black", "white", BLACK, WHITE, "COLORTERM=truecolor TERM=xterm-256color",
     CGA_BROWN, CGA_GREY, CGA_BLUE, CGA_YELLOW},
    {"light_256", "white", "black", WHITE, BLACK, "COLORTERM= TERM=xterm-256color", XTERM_130,
     XTERM_248, XTERM_19, XTERM_227},
};

class Xterm : public ::testing::TestWithParam<Theme> {
protected:
    void SetUp() override
    {
        for (const char *tool : {"Xvfb", "xterm", "xwd"})
            if (!have(tool))
                GTEST_SKIP() << tool << " is missing: the Debian packages xvfb, xterm and x11-apps";
    }
};

// The pixels of screen row `row` (from 0), columns `from` to `to` (from 0,
// not including `to`), that are not one of `allowed`; and whether `needed`
// is among them at all.
struct Band {
    int strangers = 0;
    Rgb first_stranger{-1, -1, -1};
    bool has_needed = false;
};

Band band(const Image &img, int row, int from, int to, std::vector<Rgb> allowed, Rgb needed)
{
    int cw = img.width / COLUMNS, ch = img.height / ROWS;
    Band b;
    for (int y = row * ch; y < (row + 1) * ch; ++y)
        for (int x = from * cw; x < to * cw; ++x) {
            Rgb p = img.at(x, y);
            b.has_needed = b.has_needed || p == needed;
            bool ok = false;
            for (const Rgb &a : allowed)
                ok = ok || p == a;
            if (!ok && b.strangers++ == 0)
                b.first_stranger = p;
        }
    return b;
}

// Runs gbrscale with `args` in `dir` in an xterm of 80x30 with the theme's
// colours and returns its screenshot once the shell is past the run; empty
// when that fails (a failure is recorded).
Image screen_in_xterm(const Theme &t, const TempDir &dir, const std::string &args)
{
    Xvfb x;
    if (x.display().empty()) {
        ADD_FAILURE() << "Xvfb did not start";
        return {};
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    std::string command = "cd " + dir.path() + " && " + t.env + " " GBRSCALE_BIN " " + args +
                          "; printf DONE; touch ran; sleep 60";
    pid_t xterm = start({"xterm", "-b", "0", "-fn", "fixed", "-geometry",
                         std::to_string(COLUMNS) + "x" + std::to_string(ROWS) + "+0+0", "-bg", t.bg,
                         "-fg", t.fg, "-T", "gbrscale-screen", "-e", "sh", "-c", command});
    for (int waited = 0; waited < 20000 && !dir.exists("ran"); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Until xterm has drawn it all: two screenshots alike.
    std::string shot, last;
    for (int tries = 0; dir.exists("ran") && tries < 20 && (shot.empty() || shot != last);
         ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        last = shot;
        if (system(("xwd -silent -nobdrs -name gbrscale-screen -out " + dir.file("shot.xwd"))
                       .c_str()) == 0)
            shot = dir.read("shot.xwd");
    }
    stop(xterm);
    if (!dir.exists("ran"))
        ADD_FAILURE() << "the run in xterm did not end";
    Image img = read_xwd(shot);
    if (img.width == 0 || img.width % COLUMNS != 0 || img.height % ROWS != 0) {
        ADD_FAILURE() << "not a screenshot of 80x30 cells: " << img.width << "x" << img.height;
        return {};
    }
    return img;
}

// The sample's screen: the title box on rows 2-7, the values on rows 8-16,
// the outcome on row 24 and the shell's DONE on row 25.
TEST_P(Xterm, SampleIsTheDosScreenEdgeToEdgeOnTheTerminalsOwnTheme)
{
    const Theme &t = GetParam();
    TempDir dir;
    dir.write("board.gbr", read_file(GBRSCALE_SOURCE_DIR "/samples/board.gbr"));
    Image img = screen_in_xterm(t, dir, "board.gbr");
    if (img.width == 0)
        return;

    // The row before the box: black from edge to edge.
    Band top = band(img, 0, 0, COLUMNS, {BLACK}, BLACK);
    EXPECT_EQ(top.strangers, 0) << "row 1 has " << top.first_stranger;
    // The box: brown behind its text for 45 columns, black on either side.
    for (int row = 1; row <= 6; ++row) {
        Rgb text = row == 1 ? t.blue : row <= 4 ? BLACK : WHITE;
        Band box = band(img, row, 1, 46, {t.brown, text}, t.brown);
        EXPECT_TRUE(box.has_needed) << "row " << row + 1 << " has no " << t.brown;
        EXPECT_EQ(box.strangers, 0) << "row " << row + 1 << " has " << box.first_stranger;
        Band left = band(img, row, 0, 1, {BLACK}, BLACK);
        Band right = band(img, row, 46, COLUMNS, {BLACK}, BLACK);
        EXPECT_EQ(left.strangers + right.strangers, 0)
            << "row " << row + 1 << " beside the box has "
            << (left.strangers ? left.first_stranger : right.first_stranger);
    }
    // A value row: grey text on black, black to the right edge.
    Band value = band(img, 7, 0, COLUMNS, {BLACK, t.grey}, t.grey);
    EXPECT_TRUE(value.has_needed) << "row 8 has no grey text";
    EXPECT_EQ(value.strangers, 0) << "row 8 has " << value.first_stranger;
    Band value_end = band(img, 7, 28, COLUMNS, {BLACK}, BLACK);
    EXPECT_EQ(value_end.strangers, 0) << "row 8 right of its text has " << value_end.first_stranger;
    // The yellow outcome on black.
    Band outcome = band(img, 23, 0, COLUMNS, {BLACK, t.yellow}, t.yellow);
    EXPECT_TRUE(outcome.has_needed) << "row 24 has no yellow text";
    EXPECT_EQ(outcome.strangers, 0) << "row 24 has " << outcome.first_stranger;
    // The prompt's row: the terminal's own colours (its cursor stands in
    // column 5), and its own background to the edge.
    Band prompt = band(img, 24, 0, 4, {t.background, t.foreground}, t.foreground);
    EXPECT_TRUE(prompt.has_needed) << "row 25 has no DONE in " << t.foreground;
    EXPECT_EQ(prompt.strangers, 0) << "row 25 has " << prompt.first_stranger;
    Band prompt_end = band(img, 24, 6, COLUMNS, {t.background}, t.background);
    EXPECT_EQ(prompt_end.strangers, 0) << "row 25 has " << prompt_end.first_stranger;
}

// xterm, unlike tmux, erases the last character when the erase comes with
// the cursor at the right edge, waiting to wrap.
TEST_P(Xterm, LineReachingTheRightEdgeKeepsItsLastCharacter)
{
    const Theme &t = GetParam();
    TempDir dir;
    // "ERROR! The file NAME does not exist!" from column 2 to column 80.
    Image img = screen_in_xterm(t, dir, std::string(47, 'n'));
    if (img.width == 0)
        return;
    Band last = band(img, 7, COLUMNS - 1, COLUMNS, {BLACK, t.grey}, t.grey);
    EXPECT_TRUE(last.has_needed) << "row 8 lost its '!' in column 80";
    EXPECT_EQ(last.strangers, 0) << "row 8, column 80 has " << last.first_stranger;
}

INSTANTIATE_TEST_SUITE_P(Themes, Xterm, ::testing::ValuesIn(themes),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
