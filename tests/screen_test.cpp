// The screens as a person sees them: gbrscale runs inside tmux, on a real
// pseudo-terminal, and the rendered cells (character and colours) are read
// back with capture-pane.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

// One character cell with its SGR colours; -1 is the terminal's default.
struct Cell {
    char ch = ' ';
    int fg = -1;
    int bg = -1;
};
using Row = std::vector<Cell>;

// SGR numbers of the palette colours that the screens use.
constexpr int FG_BLUE = 34, FG_BLACK = 30, FG_WHITE = 97, FG_GREY = 37, FG_CYAN = 36,
              FG_YELLOW = 93, BG_BROWN = 43, BG_BLACK = 40;

std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string command_output(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Turns capture-pane -e output into rows of cells. tmux carries the colours
// over from one line to the next, so the state does too.
std::vector<Row> parse(const std::string &text)
{
    std::vector<Row> rows(1);
    int fg = -1, bg = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            rows.emplace_back();
        } else if (c == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = text.find('m', i);
            std::string params = text.substr(i + 2, end - i - 2);
            size_t at = 0;
            do {
                int v = atoi(params.c_str() + at);
                if (v == 0)
                    fg = bg = -1;
                else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97))
                    fg = v;
                else if (v == 39)
                    fg = -1;
                else if (v >= 40 && v <= 47)
                    bg = v;
                else if (v == 49)
                    bg = -1;
                at = params.find(';', at);
            } while (at++ != std::string::npos);
            i = end;
        } else {
            rows.back().push_back({c, fg, bg});
        }
    }
    return rows;
}

std::string text_of(const Row &row, size_t from = 0, size_t count = std::string::npos)
{
    std::string s;
    for (size_t i = from; i < row.size() && s.size() < count; ++i)
        s += row[i].ch;
    return s;
}

// A tmux server of its own with one window, for one test.
class Tmux {
public:
    Tmux(int width, int height, const std::string &command) : sock_(sockets_.file("tmux"))
    {
        setenv("TERM", "xterm-256color", 0); // tmux itself needs one
        run("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " " +
            shell_quote(command) + " \\; set -g status off");
    }
    ~Tmux()
    {
        if (!viewer_.empty())
            quiet_system("tmux -S " + viewer_ + " kill-server");
        quiet_system(tmux() + "kill-server");
    }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    void keys(const std::string &k) { run("send-keys -t 0 " + k); }
    void resize(int width, int height)
    {
        run("resize-window -t 0 -x " + std::to_string(width) + " -y " + std::to_string(height));
    }
    // The screen with colours; `joined` puts wrapped lines back together,
    // `history` adds the rows scrolled off the top.
    std::string capture(bool joined = false, bool history = false) const
    {
        return output_of(tmux() + "capture-pane -p -e -N " + (joined ? "-J " : "") +
                         (history ? "-S - " : "") + "-t 0");
    }
    // Polls the screen until `text` shows; false after `ms` milliseconds.
    bool wait_for(const std::string &text, int ms = 20000) const
    {
        for (int waited = 0; waited < ms; waited += 50) {
            if (capture().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // capture-pane leaves out the cells that a scroll filled with colour.
    // A second client, attached from a pane whose TERM lacks bce, has to
    // draw them, so its own pane shows them.
    std::string capture_as_drawn()
    {
        if (viewer_.empty()) {
            viewer_ = sockets_.file("viewer");
            std::string attach = "TERM=screen-256color " + tmux() + "attach -t 0";
            std::string size =
                output_of(tmux() + "display -p -t 0 '#{window_width} #{window_height}'");
            int w = 80, h = 25;
            sscanf(size.c_str(), "%d %d", &w, &h);
            quiet_system("tmux -S " + viewer_ + " -f /dev/null new-session -d -x " +
                         std::to_string(w) + " -y " + std::to_string(h) + " " +
                         shell_quote(attach) + " \\; set -g status off");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return output_of("tmux -S " + viewer_ + " capture-pane -p -e -N -t 0");
    }

private:
    std::string tmux() const { return "tmux -S " + sock_ + " -f /dev/null "; }
    void run(const std::string &args) const
    {
        EXPECT_EQ(system((tmux() + args).c_str()), 0) << "tmux " << args;
    }
    static void quiet_system(const std::string &cmd)
    {
        if (system((cmd + " 2>/dev/null").c_str()) != 0) {}
    }
    static std::string output_of(const std::string &cmd) { return command_output(cmd); }

    TempDir sockets_; // the servers' sockets, apart for each test and removed after it
    std::string sock_;
    std::string viewer_;
};

// The shell command that runs gbrscale with `args` in `dir`, then prints
// DONE. The trap keeps the shell alive through a Ctrl-C; gbrscale gets the
// default action back, as from any interactive shell.
std::string run_in(const std::string &dir, const std::string &args,
                   const std::string &env = "TERM=xterm-256color")
{
    return "trap true INT; cd " + shell_quote(dir) + " && " + env + " " GBRSCALE_BIN " " + args +
           "; printf DONE; sleep 60";
}

// Runs gbrscale with `args` in `dir` inside a tmux window of the given size
// and returns the screen once the shell has printed DONE after it.
std::vector<Row> screen_after(const std::string &dir, const std::string &args, int height = 40,
                              const std::string &env = "TERM=xterm-256color",
                              int interrupt_after_ms = -1)
{
    Tmux t(80, height, run_in(dir, args, env));
    if (interrupt_after_ms >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(interrupt_after_ms));
        t.keys("C-c");
    }
    EXPECT_TRUE(t.wait_for("DONE")) << t.capture();
    return parse(t.capture());
}

bool have_tmux() { return system("command -v tmux >/dev/null 2>&1") == 0; }

// Every screen test needs tmux: without it, one line says so at once.
class Screen : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_tmux())
            GTEST_FAIL() << "tmux is missing: install the Debian package tmux";
    }
};

void expect_box_row(const Row &row, const std::string &text, int fg)
{
    ASSERT_GE(row.size(), 46u);
    EXPECT_EQ(text_of(row, 1, 45), text);
    EXPECT_EQ(row[0].ch, ' ');
    EXPECT_EQ(row[0].bg, BG_BLACK) << "column 1 is a space on black";
    for (size_t col = 1; col <= 45; ++col) {
        EXPECT_EQ(row[col].bg, BG_BROWN) << text << " column " << col + 1;
        EXPECT_EQ(row[col].fg, fg) << text << " column " << col + 1;
    }
    if (row.size() > 46) {
        EXPECT_NE(row[46].bg, BG_BROWN) << "the box is 45 columns wide";
    }
}

// A line of ordinary text: from column 2, light grey on black.
void expect_grey_line(const Row &row, const std::string &text)
{
    EXPECT_EQ(text_of(row, 1), text);
    for (size_t col = 0; col < row.size(); ++col) {
        EXPECT_EQ(row[col].bg, BG_BLACK) << text << " column " << col + 1;
        if (col > 0) {
            EXPECT_EQ(row[col].fg, FG_GREY) << text << " column " << col + 1;
        }
    }
}

// The outcome line: from column 2, all of it in `fg`.
void expect_outcome_line(const Row &row, const std::string &text, int fg)
{
    EXPECT_EQ(text_of(row, 1), text);
    for (size_t col = 1; col < row.size(); ++col)
        EXPECT_EQ(row[col].fg, fg) << text << " column " << col + 1;
}

TEST_F(Screen, TitleBoxThenHelpText)
{
    TempDir dir;
    std::vector<Row> s = screen_after(dir.path(), "");
    ASSERT_GE(s.size(), 19u);
    expect_box_row(s[1], "    GbrScale v1.0 2004   inch-to-mm for PCBs ", FG_BLUE);
    expect_box_row(s[2], " Written for the bench, where boards meet    ", FG_BLACK);
    expect_box_row(s[3], " metric drawings. Ported to Linux by the     ", FG_BLACK);
    expect_box_row(s[4], " gbrscale developers. Free to use and share. ", FG_BLACK);
    expect_box_row(s[5], " Converts X.XXXin to X.XXXmm in Gerber files ", FG_WHITE);
    expect_box_row(s[6], " Usage:  GBRSCALE <filename>                 ", FG_WHITE);
    expect_grey_line(s[7],
                     "This Program converts the imperial (inches) data in a Gerber file into");
    expect_grey_line(s[10], "");
    expect_grey_line(s[13], "The inches data MUST be in the format   X.XXXin    (gerber standard)");
    expect_grey_line(s[17], "conversion later. ");
    // After the program the shell writes in the terminal's own colours, from column 1.
    ASSERT_FALSE(s[18].empty());
    EXPECT_EQ(text_of(s[18]), "DONE");
    EXPECT_EQ(s[18][0].fg, -1);
    EXPECT_EQ(s[18][0].bg, -1);
}

TEST_F(Screen, ScrollsAtTheBottomKeepingColumnTwo)
{
    TempDir dir;
    std::vector<Row> s = screen_after(dir.path(), "", 8);
    ASSERT_GE(s.size(), 8u);
    expect_grey_line(s[5],
                     "Any data that cannot be converted will be mentioned and left for manual ");
    expect_grey_line(s[6], "conversion later. ");
    EXPECT_EQ(text_of(s[7]), "DONE");
}

TEST_F(Screen, SummaryInCyanThenTerminalColours)
{
    TempDir dir;
    dir.write("board.gbr", "X1Y1D01*\n");
    std::vector<Row> s = screen_after(dir.path(), "board.gbr");
    ASSERT_GE(s.size(), 13u);
    expect_grey_line(s[8], "Input file is: board.gbr      Output file is: board.MET ");
    expect_grey_line(s[9], "Number of conversions done=  0 ");
    expect_grey_line(s[10], "Number of conversions missed=  0 ");
    expect_outcome_line(s[11], "Entire file was converted to metric.", FG_CYAN);
    EXPECT_EQ(text_of(s[12]), "DONE");
    EXPECT_EQ(s[12][0].fg, -1);
}

TEST_F(Screen, ReportsAndYellowOutcomeWhenValuesAreLeft)
{
    TempDir dir;
    dir.write("board.gbr", "X1.000inY12.000in*\n");
    std::vector<Row> s = screen_after(dir.path(), "board.gbr");
    ASSERT_GE(s.size(), 15u);
    expect_grey_line(s[7], "1.000in    ->    25.400mm ");
    expect_grey_line(s[8], "Note! 12.000in is not X.XXXin format, did not convert.");
    expect_outcome_line(s[13], "You must manually edit and convert 1 number.", FG_YELLOW);
    EXPECT_EQ(text_of(s[14]), "DONE");
}

TEST_F(Screen, RedirectedOutputCapturesNothingTheTerminalShowsAll)
{
    TempDir dir;
    dir.write("board.gbr", "X1.000in*\n");
    std::vector<Row> s = screen_after(dir.path(), "board.gbr >captured.txt");
    ASSERT_GE(s.size(), 13u);
    expect_grey_line(s[7], "1.000in    ->    25.400mm ");
    expect_outcome_line(s[12], "Entire file was converted to metric.", FG_CYAN);
    EXPECT_EQ(dir.read("captured.txt"), "");
    EXPECT_EQ(dir.read("board.MET"), "X25.400mm*\n");
}

// The reason for a failure goes to standard error only when that is not
// the screen, which keeps the original's text.
TEST_F(Screen, OpenFailureSaysWhyOnRedirectedStderrOnly)
{
    TempDir dir;
    dir.write("board.gbr", "X1Y1D01*\n");
    for (const char *redirect : {"", " 2>err.log"}) {
        std::vector<Row> s = screen_after(dir.path(), std::string("'b*.gbr'") + redirect);
        ASSERT_GE(s.size(), 9u) << redirect;
        expect_grey_line(s[7], "Error! Could not open file(s), will abort!");
        EXPECT_EQ(text_of(s[8]), "DONE") << redirect;
    }
    EXPECT_EQ(dir.read("err.log"), "gbrscale: b*.gbr: No such file or directory\n");
}

TEST_F(Screen, CtrlCMidRunGivesTheTerminalItsColoursBack)
{
    TempDir dir;
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "X1.000in*\n";
    dir.write("slow.gbr", many);
    std::vector<Row> s = screen_after(dir.path(), "slow.gbr", 40, "", 600);
    EXPECT_FALSE(dir.exists("slow.MET"));
    for (const Row &row : s) {
        size_t at = text_of(row).find("DONE");
        if (at != std::string::npos) {
            EXPECT_EQ(row[at].fg, -1);
            EXPECT_EQ(row[at].bg, -1);
            return;
        }
    }
    ADD_FAILURE() << "the shell never went on after the interrupt";
}

TEST_F(Screen, DumbTerminalGetsPlainText)
{
    TempDir dir;
    std::vector<Row> s = screen_after(dir.path(), "-h", 40, "TERM=dumb");
    ASSERT_GE(s.size(), 9u);
    // Plain newlines: every line starts in column 1, nothing is coloured.
    EXPECT_EQ(text_of(s[1]), "    GbrScale v1.0 2004   inch-to-mm for PCBs ");
    EXPECT_EQ(text_of(s[7]), "Sorry no Help file!");
    for (size_t r = 0; r < 8; ++r)
        for (const Cell &c : s[r]) {
            EXPECT_EQ(c.fg, -1) << "row " << r;
            EXPECT_EQ(c.bg, -1) << "row " << r;
        }
}

// The edges of a real terminal, at two window sizes.
struct Size {
    int width, height;
};

void PrintTo(const Size &z, std::ostream *os) { *os << z.width << "x" << z.height; }

class Edge : public ::testing::TestWithParam<Size> {
protected:
    void SetUp() override
    {
        if (!have_tmux())
            GTEST_FAIL() << "tmux is missing: install the Debian package tmux";
    }
};

std::string slow_input(int values)
{
    std::string many;
    for (int i = 0; i < values; ++i)
        many += "X1.000in*\n"; // 10 ms each
    return many;
}

const Row *row_with(const std::vector<Row> &rows, const std::string &text)
{
    for (const Row &row : rows)
        if (text_of(row).find(text) != std::string::npos)
            return &row;
    return nullptr;
}

TEST_P(Edge, PromptRowAfterARunThatScrolledIsInTheTerminalsOwnColours)
{
    Size z = GetParam();
    TempDir dir;
    dir.write("board.gbr", slow_input(z.height)); // enough lines to scroll
    Tmux t(z.width, z.height, run_in(dir.path(), "board.gbr"));
    ASSERT_TRUE(t.wait_for("DONE")) << t.capture();
    std::vector<Row> drawn = parse(t.capture_as_drawn());
    const Row *prompt = row_with(drawn, "DONE");
    ASSERT_NE(prompt, nullptr) << t.capture_as_drawn();
    size_t at = text_of(*prompt).find("DONE");
    for (size_t col = 0; col < prompt->size(); ++col)
        EXPECT_EQ((*prompt)[col].bg, -1) << "prompt row, column " << col + 1;
    EXPECT_EQ((*prompt)[at].fg, -1);
}

TEST_P(Edge, ResizeDuringARunDropsNoCharacter)
{
    Size z = GetParam();
    TempDir dir;
    dir.write("board.gbr", slow_input(100));
    Tmux t(z.width, z.height, run_in(dir.path(), "board.gbr"));
    // While the cursor is still mid-screen: there the terminal's reflow put
    // it back in column 1 of an empty row.
    ASSERT_TRUE(t.wait_for("25.400mm")) << t.capture();
    t.resize(z.width - 10, z.height);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    t.resize(z.width, z.height);
    ASSERT_TRUE(t.wait_for("DONE")) << t.capture();
    int values = 0;
    for (const Row &row : parse(t.capture(false, true))) {
        std::string text = text_of(row);
        if (text.find("->") == std::string::npos)
            continue;
        ++values;
        EXPECT_EQ(text, " 1.000in    ->    25.400mm ");
    }
    EXPECT_EQ(values, 100);
    EXPECT_TRUE(t.capture().find("Number of conversions done=  100 ") != std::string::npos);
}

TEST_P(Edge, CtrlZGivesTheShellItsColoursAndFgFinishesTheRun)
{
    Size z = GetParam();
    TempDir dir;
    dir.write("slow.gbr", slow_input(150));
    Tmux t(z.width, z.height, "env PS1='$ ' bash --norc --noprofile -i");
    ASSERT_TRUE(t.wait_for("$ "));
    t.keys(shell_quote("cd " + shell_quote(dir.path())) + " Enter");
    t.keys(shell_quote("TERM=xterm-256color " GBRSCALE_BIN " slow.gbr") + " Enter");
    ASSERT_TRUE(t.wait_for("25.400mm")) << t.capture();
    t.keys("C-z");
    ASSERT_TRUE(t.wait_for("Stopped")) << t.capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<Row> stopped = parse(t.capture());
    const Row *notice = row_with(stopped, "Stopped");
    ASSERT_NE(notice, nullptr);
    for (size_t col = 0; col < notice->size(); ++col) {
        EXPECT_EQ((*notice)[col].fg, -1) << "stop notice, column " << col + 1;
        EXPECT_EQ((*notice)[col].bg, -1) << "stop notice, column " << col + 1;
    }
    // The notice may wrap; the prompt follows it.
    const Row *prompt = notice + 1;
    while (prompt != &stopped.back() && text_of(*prompt).compare(0, 2, "$ ") != 0)
        ++prompt;
    ASSERT_EQ(text_of(*prompt).compare(0, 2, "$ "), 0) << t.capture();
    for (size_t col = 0; col < prompt->size(); ++col) {
        EXPECT_EQ((*prompt)[col].fg, -1) << "prompt row, column " << col + 1;
        EXPECT_EQ((*prompt)[col].bg, -1) << "prompt row, column " << col + 1;
    }

    t.keys("fg Enter");
    ASSERT_TRUE(t.wait_for("Entire file was converted to metric.")) << t.capture();
    EXPECT_EQ(dir.read("slow.MET").size(), 150u * 11);
    std::vector<Row> done = parse(t.capture());
    const Row *outcome = row_with(done, "Entire file was converted to metric.");
    ASSERT_NE(outcome, nullptr) << t.capture();
    expect_outcome_line(*outcome, "Entire file was converted to metric.", FG_CYAN);
    expect_grey_line(*(outcome - 1), "Number of conversions missed=  0 ");
    expect_grey_line(*(outcome - 5), "1.000in    ->    25.400mm ");
}

TEST_P(Edge, LineWiderThanTheScreenKeepsEveryCharacter)
{
    Size z = GetParam();
    TempDir dir;
    const std::string base =
        "the_outline_of_the_board_and_all_of_its_pads_for_the_top_copper_layer";
    dir.write(base + ".gbr", "X1Y1D01*\n");
    Tmux t(z.width, z.height, run_in(dir.path(), base + ".gbr"));
    ASSERT_TRUE(t.wait_for("DONE")) << t.capture();
    std::string joined = t.capture(true);
    EXPECT_NE(
        joined.find(" Input file is: " + base + ".gbr      Output file is: " + base + ".MET "),
        std::string::npos)
        << joined;
    // The lines after it still start in column 2.
    std::vector<Row> rows = parse(t.capture());
    const Row *done = row_with(rows, "Number of conversions done=  0");
    ASSERT_NE(done, nullptr);
    expect_grey_line(*done, "Number of conversions done=  0 ");
}

TEST_P(Edge, NoColorDrawsNoColourAndKeepsTheLayout)
{
    Size z = GetParam();
    TempDir dir;
    dir.write("board.gbr", "X1.000in*\n");
    Tmux t(z.width, z.height, run_in(dir.path(), "board.gbr", "TERM=xterm-256color NO_COLOR=1"));
    ASSERT_TRUE(t.wait_for("DONE")) << t.capture();
    std::vector<Row> s = parse(t.capture_as_drawn());
    ASSERT_GE(s.size(), 13u);
    EXPECT_EQ(text_of(s[1]), "     GbrScale v1.0 2004   inch-to-mm for PCBs ");
    EXPECT_EQ(text_of(s[7]), " 1.000in    ->    25.400mm ");
    EXPECT_EQ(text_of(s[12]), " Entire file was converted to metric.");
    for (size_t r = 0; r < s.size(); ++r)
        for (const Cell &c : s[r]) {
            EXPECT_EQ(c.fg, -1) << "row " << r + 1;
            EXPECT_EQ(c.bg, -1) << "row " << r + 1;
        }

    // An empty NO_COLOR asks for nothing.
    Tmux coloured(z.width, z.height,
                  run_in(dir.path(), "board.gbr", "TERM=xterm-256color NO_COLOR="));
    ASSERT_TRUE(coloured.wait_for("DONE"));
    expect_box_row(parse(coloured.capture())[1], "    GbrScale v1.0 2004   inch-to-mm for PCBs ",
                   FG_BLUE);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Edge, ::testing::Values(Size{80, 25}, Size{100, 40}),
                         [](const auto &info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

} // namespace
