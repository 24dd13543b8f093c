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

std::string capture(const std::string &cmd)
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

// Runs gbrscale with `args` in `dir` inside a tmux window of the given size
// and returns the screen once the shell has printed DONE after it.
std::vector<Row> screen_after(const std::string &dir, const std::string &args, int height = 40,
                              const std::string &env = "", int interrupt_after_ms = -1)
{
    setenv("TERM", "xterm", 0); // tmux itself needs one; inside it sets its own
    std::string sock = "gbrscale-test-" + std::to_string(getpid());
    std::string tmux = "tmux -L " + sock + " -f /dev/null ";
    // The trap keeps the shell alive through a Ctrl-C; gbrscale gets the
    // default action back, as from any interactive shell.
    std::string inner = "trap true INT; cd " + shell_quote(dir) + " && " + env + " " GBRSCALE_BIN " " + args +
                        "; printf DONE; sleep 60";
    std::string start = tmux + "new-session -d -x 80 -y " + std::to_string(height) + " " +
                        shell_quote(inner);
    EXPECT_EQ(system(start.c_str()), 0) << "tmux could not start";
    if (interrupt_after_ms >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(interrupt_after_ms));
        EXPECT_EQ(system((tmux + "send-keys -t 0 C-c").c_str()), 0);
    }
    std::string shown;
    for (int tries = 0; tries < 200; ++tries) {
        shown = capture(tmux + "capture-pane -p -e -N -t 0");
        if (shown.find("DONE") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (system((tmux + "kill-server 2>/dev/null").c_str()) != 0) {
    }
    return parse(shown);
}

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

TEST(Screen, TitleBoxThenHelpText)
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
    expect_grey_line(s[7], "This Program converts the imperial (inches) data in a Gerber file into");
    expect_grey_line(s[10], "");
    expect_grey_line(s[13], "The inches data MUST be in the format   X.XXXin    (gerber standard)");
    expect_grey_line(s[17], "conversion later. ");
    // After the program the shell writes in the terminal's own colours, from column 1.
    ASSERT_FALSE(s[18].empty());
    EXPECT_EQ(text_of(s[18]), "DONE");
    EXPECT_EQ(s[18][0].fg, -1);
    EXPECT_EQ(s[18][0].bg, -1);
}

TEST(Screen, ScrollsAtTheBottomKeepingColumnTwo)
{
    TempDir dir;
    std::vector<Row> s = screen_after(dir.path(), "", 8);
    ASSERT_GE(s.size(), 8u);
    expect_grey_line(s[5], "Any data that cannot be converted will be mentioned and left for manual ");
    expect_grey_line(s[6], "conversion later. ");
    EXPECT_EQ(text_of(s[7]), "DONE");
}

TEST(Screen, SummaryInCyanThenTerminalColours)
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

TEST(Screen, ReportsAndYellowOutcomeWhenValuesAreLeft)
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

TEST(Screen, RedirectedOutputCapturesNothingTheTerminalShowsAll)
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

TEST(Screen, CtrlCMidRunGivesTheTerminalItsColoursBack)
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

TEST(Screen, DumbTerminalGetsPlainText)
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

} // namespace
