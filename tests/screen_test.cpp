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

// One character cell with its colours; -1 is the terminal's default, 0-15
// an ANSI colour, 256 + n colour n of 256, RGB + 0xrrggbb a 24-bit one.
struct Cell {
    char ch = ' ';
    int fg = -1;
    int bg = -1;
};
using Row = std::vector<Cell>;

constexpr int RGB = 0x1000000;

// The PC colours that the screens use, by their PC numbers.
enum Pc { BLACK = 0, BLUE = 1, CYAN = 3, BROWN = 6, GREY = 7, YELLOW = 14, WHITE = 15 };

// How many colours the terminal says it can show, and what its cells then
// hold for a PC colour.
enum class Mode { ansi16, cube256, rgb };

struct Colours {
    const char *name;
    const char *colorterm, *term; // the environment that asks for them
    Mode mode;

    std::string env(const char *other_term = nullptr) const
    {
        return std::string("COLORTERM=") + colorterm + " TERM=" + (other_term ? other_term : term);
    }
    // The cell colour of PC colour `pc`: the ANSI colour of the same name,
    // the nearest fixed colour of 256, or the CGA's own RGB.
    int operator()(int pc) const
    {
        struct Shown {
            int pc, ansi, n256, rgb;
        };
        static const Shown shown[] = {
            {BLACK, 0, 16, 0x000000},   {BLUE, 4, 19, 0x0000aa},  {CYAN, 6, 37, 0x00aaaa},
            {BROWN, 3, 130, 0xaa5500},  {GREY, 7, 248, 0xaaaaaa}, {YELLOW, 11, 227, 0xffff55},
            {WHITE, 15, 231, 0xffffff},
        };
        for (const Shown &c : shown)
            if (c.pc == pc)
                return mode == Mode::ansi16    ? c.ansi
                       : mode == Mode::cube256 ? 256 + c.n256
                                               : RGB + c.rgb;
        ADD_FAILURE() << "no colour " << pc;
        return -2;
    }
};

void PrintTo(const Colours &c, std::ostream *os) { *os << c.name; }

// COLORTERM decides over TERM; without it a 256-colour TERM, else 16.
const Colours all_colours[] = {
    {"truecolor", "truecolor", "xterm-256color", Mode::rgb},
    {"24bit", "24bit", "xterm", Mode::rgb},
    {"256", "", "xterm-256color", Mode::cube256},
    {"16", "", "xterm", Mode::ansi16},
};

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
            std::vector<int> v;
            for (size_t at = 0;; ++at) {
                v.push_back(atoi(params.c_str() + at));
                if ((at = params.find(';', at)) == std::string::npos)
                    break;
            }
            for (size_t k = 0; k < v.size(); ++k) {
                int p = v[k];
                if (p == 0)
                    fg = bg = -1;
                else if (p >= 30 && p <= 37)
                    fg = p - 30;
                else if (p >= 90 && p <= 97)
                    fg = p - 90 + 8;
                else if (p >= 40 && p <= 47)
                    bg = p - 40;
                else if (p >= 100 && p <= 107)
                    bg = p - 100 + 8;
                else if (p == 39)
                    fg = -1;
                else if (p == 49)
                    bg = -1;
                else if ((p == 38 || p == 48) && k + 2 < v.size() && v[k + 1] == 5)
                    (p == 38 ? fg : bg) = 256 + v[k + 2], k += 2;
                else if ((p == 38 || p == 48) && k + 4 < v.size() && v[k + 1] == 2)
                    (p == 38 ? fg : bg) = RGB + (v[k + 2] << 16 | v[k + 3] << 8 | v[k + 4]), k += 4;
            }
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
            // Told that it can show RGB, it draws 24-bit colours as they are.
            std::string attach = "TERM=screen-256color " + tmux() + "-T RGB attach -t 0";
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
std::string run_in(const std::string &dir, const std::string &args, const std::string &env)
{
    return "trap true INT; cd " + shell_quote(dir) + " && " + env + " " GBRSCALE_BIN " " + args +
           "; printf DONE; sleep 60";
}

// A run's screen once the shell has printed DONE after it: the cells as the
// program wrote them, and as a terminal draws them, where the row ends that
// an erase painted show too.
struct Screenful {
    std::vector<Row> cells, drawn;
};

Screenful screen_after(const std::string &dir, const std::string &args, const std::string &env,
                       int height = 40)
{
    Tmux t(80, height, run_in(dir, args, env));
    EXPECT_TRUE(t.wait_for("DONE")) << t.capture();
    return {parse(t.capture()), parse(t.capture_as_drawn())};
}

bool have_tmux() { return system("command -v tmux >/dev/null 2>&1") == 0; }

// Every screen test needs tmux: without it, one line says so at once. Each
// runs with each way of saying how many colours the terminal can show.
class Screen : public ::testing::TestWithParam<Colours> {
protected:
    void SetUp() override
    {
        if (!have_tmux())
            GTEST_FAIL() << "tmux is missing: install the Debian package tmux";
    }
};

void expect_box_row(const Row &row, const std::string &text, int fg, const Colours &c)
{
    ASSERT_GE(row.size(), 46u);
    EXPECT_EQ(text_of(row, 1, 45), text);
    EXPECT_EQ(row[0].ch, ' ');
    EXPECT_EQ(row[0].bg, c(BLACK)) << "column 1 is a space on black";
    for (size_t col = 1; col <= 45; ++col) {
        EXPECT_EQ(row[col].bg, c(BROWN)) << text << " column " << col + 1;
        EXPECT_EQ(row[col].fg, c(fg)) << text << " column " << col + 1;
    }
    if (row.size() > 46) {
        EXPECT_NE(row[46].bg, c(BROWN)) << "the box is 45 columns wide";
    }
}

// A line of ordinary text: from column 2, light grey on black.
void expect_grey_line(const Row &row, const std::string &text, const Colours &c)
{
    EXPECT_EQ(text_of(row, 1), text);
    for (size_t col = 0; col < row.size(); ++col) {
        EXPECT_EQ(row[col].bg, c(BLACK)) << text << " column " << col + 1;
        if (col > 0) {
            EXPECT_EQ(row[col].fg, c(GREY)) << text << " column " << col + 1;
        }
    }
}

// The outcome line: from column 2, all of it in `fg`.
void expect_outcome_line(const Row &row, const std::string &text, int fg, const Colours &c)
{
    EXPECT_EQ(text_of(row, 1), text);
    for (size_t col = 1; col < row.size(); ++col)
        EXPECT_EQ(row[col].fg, c(fg)) << text << " column " << col + 1;
}

// Rows `first` to `last` of a drawn screen are the program's: black to the
// right edge, as on the PC's screen, brown only under the title box (rows 2-7
// when `box`, columns 2-46).
void expect_painted(const std::vector<Row> &drawn, size_t first, size_t last, size_t width,
                    const Colours &c, bool box = false)
{
    ASSERT_LT(last, drawn.size());
    for (size_t r = first; r <= last; ++r) {
        const Row &row = drawn[r];
        EXPECT_EQ(row.size(), width) << "row " << r + 1 << " is painted to column " << row.size();
        for (size_t col = 0; col < row.size(); ++col) {
            bool in_box = box && r >= 1 && r <= 6 && col >= 1 && col <= 45;
            if (row[col].bg != c(in_box ? BROWN : BLACK)) {
                ADD_FAILURE() << "row " << r + 1 << ", column " << col + 1 << ": background "
                              << row[col].bg << ", not " << c(in_box ? BROWN : BLACK);
                break;
            }
        }
    }
}

// The shell's row after the run: the terminal's own colours, edge to edge.
void expect_terminal_colours(const Row &row, const std::string &what)
{
    for (size_t col = 0; col < row.size(); ++col) {
        EXPECT_EQ(row[col].fg, -1) << what << ", column " << col + 1;
        EXPECT_EQ(row[col].bg, -1) << what << ", column " << col + 1;
    }
}

// The rows above `prompt` are the program's, painted to the edge (the box
// under the title when `box`), the first one too; after it the shell writes
// in the terminal's own colours, from column 1.
void expect_program_then_prompt(const Screenful &s, size_t prompt, const Colours &c,
                                bool box = true)
{
    ASSERT_LT(prompt, s.cells.size());
    EXPECT_EQ(text_of(s.cells[prompt]), "DONE");
    expect_painted(s.drawn, 0, prompt - 1, 80, c, box);
    ASSERT_LT(prompt, s.drawn.size());
    expect_terminal_colours(s.drawn[prompt], "prompt row");
}

const std::string title_text = "    GbrScale v1.0 2004   inch-to-mm for PCBs ";

TEST_P(Screen, TitleBoxThenHelpText)
{
    const Colours &c = GetParam();
    TempDir dir;
    Screenful s = screen_after(dir.path(), "", c.env());
    ASSERT_GE(s.cells.size(), 19u);
    expect_box_row(s.cells[1], title_text, BLUE, c);
    expect_box_row(s.cells[2], " Written for the bench, where boards meet    ", BLACK, c);
    expect_box_row(s.cells[3], " metric drawings. Ported to Linux by the     ", BLACK, c);
    expect_box_row(s.cells[4], " gbrscale developers. Free to use and share. ", BLACK, c);
    expect_box_row(s.cells[5], " Converts X.XXXin to X.XXXmm in Gerber files ", WHITE, c);
    expect_box_row(s.cells[6], " Usage:  GBRSCALE <filename>                 ", WHITE, c);
    expect_grey_line(s.cells[7],
                     "This Program converts the imperial (inches) data in a Gerber file into", c);
    expect_grey_line(s.cells[10], "", c);
    expect_grey_line(s.cells[13],
                     "The inches data MUST be in the format   X.XXXin    (gerber standard)", c);
    expect_grey_line(s.cells[17], "conversion later. ", c);
    expect_program_then_prompt(s, 18, c);
}

TEST_P(Screen, ScrollsAtTheBottomKeepingColumnTwo)
{
    const Colours &c = GetParam();
    TempDir dir;
    Screenful s = screen_after(dir.path(), "", c.env(), 8);
    ASSERT_GE(s.cells.size(), 8u);
    expect_grey_line(s.cells[5],
                     "Any data that cannot be converted will be mentioned and left for manual ", c);
    expect_grey_line(s.cells[6], "conversion later. ", c);
    expect_program_then_prompt(s, 7, c, false);
}

TEST_P(Screen, ReportsSummaryAndOutcomeInItsColourThenTerminalColours)
{
    // Cyan when everything was converted, yellow when something is left;
    // the rest light grey.
    const struct {
        std::string input;
        std::vector<std::pair<size_t, std::string>> grey_rows;
        size_t outcome_row;
        std::string outcome;
        int outcome_colour;
    } cases[] = {
        {"X1Y1D01*\n",
         {{8, "Input file is: board.gbr      Output file is: board.MET "},
          {9, "Number of conversions done=  0 "},
          {10, "Number of conversions missed=  0 "}},
         11,
         "Entire file was converted to metric.",
         CYAN},
        {"X1.000inY12.000in*\n",
         {{7, "1.000in    ->    25.400mm "},
          {8, "Note! 12.000in is not X.XXXin format, did not convert."}},
         13,
         "You must manually edit and convert 1 number.",
         YELLOW},
    };
    const Colours &c = GetParam();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.input);
        TempDir dir;
        dir.write("board.gbr", k.input);
        Screenful s = screen_after(dir.path(), "board.gbr", c.env());
        ASSERT_GT(s.cells.size(), k.outcome_row + 1);
        for (const auto &[row, text] : k.grey_rows)
            expect_grey_line(s.cells[row], text, c);
        expect_outcome_line(s.cells[k.outcome_row], k.outcome, k.outcome_colour, c);
        expect_program_then_prompt(s, k.outcome_row + 1, c);
    }
}

TEST_P(Screen, RedirectedOutputCapturesNothingTheTerminalShowsAll)
{
    const Colours &c = GetParam();
    TempDir dir;
    dir.write("board.gbr", "X1.000in*\n");
    Screenful s = screen_after(dir.path(), "board.gbr >captured.txt", c.env());
    ASSERT_GE(s.cells.size(), 13u);
    expect_grey_line(s.cells[7], "1.000in    ->    25.400mm ", c);
    expect_outcome_line(s.cells[12], "Entire file was converted to metric.", CYAN, c);
    EXPECT_EQ(dir.read("captured.txt"), "");
    EXPECT_EQ(dir.read("board.MET"), "X25.400mm*\n");
}

// The reason for a failure goes to standard error only when that is not
// the screen, which keeps the original's text.
TEST_P(Screen, OpenFailureSaysWhyOnRedirectedStderrOnly)
{
    const Colours &c = GetParam();
    TempDir dir;
    dir.write("board.gbr", "X1Y1D01*\n");
    // Also with no controlling terminal (setsid): the console is then
    // standard output, the same terminal as standard error.
    for (const char *session : {"", " setsid -w"})
        for (const char *redirect : {"", " 2>err.log"}) {
            SCOPED_TRACE(std::string(session) + redirect);
            Screenful s =
                screen_after(dir.path(), std::string("'b*.gbr'") + redirect, c.env() + session);
            ASSERT_GE(s.cells.size(), 9u);
            expect_grey_line(s.cells[7], "Error! Could not open file(s), will abort!", c);
            EXPECT_EQ(text_of(s.cells[8]), "DONE");
            if (*redirect) {
                EXPECT_EQ(dir.read("err.log"), "gbrscale: b*.gbr: No such file or directory\n");
                unlink(dir.file("err.log").c_str());
            }
        }
}

TEST_P(Screen, CtrlCMidRunKeepsWhatWasDrawnAndGivesTheTerminalItsColoursBack)
{
    const Colours &c = GetParam();
    TempDir dir;
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "X1.000in*\n";
    dir.write("slow.gbr", many);
    // The interrupt comes once the first value shows, however slow the
    // start: rows held back in the buffer would show as a box scrolled away
    // or a broken row. 70 rows keep the box on the screen meanwhile.
    Tmux t(80, 70, run_in(dir.path(), "slow.gbr", c.env()));
    ASSERT_TRUE(t.wait_for(" 1.000in    ->    25.400mm")) << t.capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("DONE")) << t.capture();
    EXPECT_FALSE(dir.exists("slow.MET"));
    std::vector<Row> s = parse(t.capture());
    ASSERT_GE(s.size(), 8u);
    // What was drawn before the interrupt is on the screen: the box, and the
    // values listed so far, each whole, right up to the prompt's row.
    expect_box_row(s[1], title_text, BLUE, c);
    size_t r = 7;
    while (r < s.size() && text_of(s[r]) == " 1.000in    ->    25.400mm ")
        ++r;
    EXPECT_GT(r, 7u) << "no value listed before the interrupt is on the screen\n" << t.capture();
    ASSERT_LT(r, s.size());
    size_t at = text_of(s[r]).find("DONE");
    ASSERT_NE(at, std::string::npos) << "row " << r + 1 << ": " << text_of(s[r]);
    EXPECT_EQ(s[r][at].fg, -1);
    EXPECT_EQ(s[r][at].bg, -1);
    std::vector<Row> drawn = parse(t.capture_as_drawn());
    expect_painted(drawn, 0, r - 1, 80, c, true);
    ASSERT_LT(r, drawn.size());
    expect_terminal_colours(drawn[r], "prompt row");
}

TEST_P(Screen, DumbTerminalGetsPlainText)
{
    TempDir dir;
    Screenful s = screen_after(dir.path(), "-h", GetParam().env("dumb"));
    ASSERT_GE(s.cells.size(), 9u);
    // Plain newlines: every line starts in column 1, nothing is coloured.
    EXPECT_EQ(text_of(s.cells[1]), title_text);
    EXPECT_EQ(text_of(s.cells[7]), "Sorry no Help file!");
    for (size_t r = 0; r < 8; ++r)
        for (const Cell &cell : s.cells[r]) {
            EXPECT_EQ(cell.fg, -1) << "row " << r;
            EXPECT_EQ(cell.bg, -1) << "row " << r;
        }
}

INSTANTIATE_TEST_SUITE_P(Colours, Screen, ::testing::ValuesIn(all_colours),
                         [](const auto &info) { return std::string(info.param.name); });

// The edges of a real terminal, at two window sizes.
struct Size {
    int width, height;
};

void PrintTo(const Size &z, std::ostream *os) { *os << z.width << "x" << z.height; }

class Edge : public ::testing::TestWithParam<std::tuple<Size, Colours>> {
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

const Row *last_row_with(const std::vector<Row> &rows, const std::string &text)
{
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        if (text_of(*row).find(text) != std::string::npos)
            return &*row;
    return nullptr;
}

TEST_P(Edge, PromptRowAfterARunThatScrolledIsInTheTerminalsOwnColours)
{
    auto [z, c] = GetParam();
    TempDir dir;
    dir.write("board.gbr", slow_input(z.height)); // enough lines to scroll
    Tmux t(z.width, z.height, run_in(dir.path(), "board.gbr", c.env()));
    ASSERT_TRUE(t.wait_for("DONE")) << t.capture();
    std::vector<Row> drawn = parse(t.capture_as_drawn());
    const Row *prompt = row_with(drawn, "DONE");
    ASSERT_NE(prompt, nullptr) << t.capture_as_drawn();
    size_t at = text_of(*prompt).find("DONE");
    for (size_t col = 0; col < prompt->size(); ++col)
        EXPECT_EQ((*prompt)[col].bg, -1) << "prompt row, column " << col + 1;
    EXPECT_EQ((*prompt)[at].fg, -1);
    // Every row above it, scrolled in or written, black to the edge.
    size_t prompt_row = static_cast<size_t>(prompt - drawn.data());
    ASSERT_GT(prompt_row, 0u);
    expect_painted(drawn, 0, prompt_row - 1, z.width, c);
}

TEST_P(Edge, ResizeDuringARunDropsNoCharacter)
{
    auto [z, c] = GetParam();
    TempDir dir;
    dir.write("board.gbr", slow_input(100));
    Tmux t(z.width, z.height, run_in(dir.path(), "board.gbr", c.env()));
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

// Polls until `holds`; false after `ms` milliseconds.
template <typename Holds>
bool wait_until(Holds holds, int ms = 20000)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (holds())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_P(Edge, CtrlZGivesTheShellItsColoursEachTimeAndFgFinishesTheRun)
{
    auto [z, c] = GetParam();
    TempDir dir;
    dir.write("slow.gbr", slow_input(300));
    Tmux t(z.width, z.height, "env PS1='$ ' bash --norc --noprofile -i");
    ASSERT_TRUE(t.wait_for("$ "));
    t.keys(shell_quote("cd " + shell_quote(dir.path())) + " Enter");
    t.keys(shell_quote(c.env() + " " GBRSCALE_BIN " slow.gbr") + " Enter");
    ASSERT_TRUE(t.wait_for("25.400mm")) << t.capture();
    // Twice: the handler that gives the shell its colours must be there
    // again for the second stop.
    for (int stop = 1; stop <= 2; ++stop) {
        t.keys("C-z");
        ASSERT_TRUE(wait_until([&] { return count_of(t.capture(false, true), "Stopped") == stop; }))
            << "stop " << stop << "\n"
            << t.capture();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<Row> stopped = parse(t.capture());
        const Row *notice = last_row_with(stopped, "Stopped");
        ASSERT_NE(notice, nullptr);
        expect_terminal_colours(*notice, "stop " + std::to_string(stop) + " notice");
        // The notice may wrap; the prompt follows it.
        const Row *prompt = notice + 1;
        while (prompt != &stopped.back() && text_of(*prompt).compare(0, 2, "$ ") != 0)
            ++prompt;
        ASSERT_EQ(text_of(*prompt).compare(0, 2, "$ "), 0) << t.capture();
        expect_terminal_colours(*prompt, "stop " + std::to_string(stop) + " prompt row");

        int values = count_of(t.capture(false, true), "25.400mm");
        t.keys("fg Enter");
        // The run goes on: a value listed after the fg.
        ASSERT_TRUE(wait_until([&] {
            std::string now = t.capture(false, true);
            return count_of(now, "25.400mm") > values ||
                   now.find("Entire file was converted") != std::string::npos;
        })) << t.capture();
    }
    ASSERT_TRUE(t.wait_for("Entire file was converted to metric.")) << t.capture();
    EXPECT_EQ(dir.read("slow.MET").size(), 300u * 11);
    std::vector<Row> done = parse(t.capture());
    const Row *outcome = row_with(done, "Entire file was converted to metric.");
    ASSERT_NE(outcome, nullptr) << t.capture();
    // In the colours of the mode after each fg.
    expect_outcome_line(*outcome, "Entire file was converted to metric.", CYAN, c);
    expect_grey_line(*(outcome - 1), "Number of conversions missed=  0 ", c);
    expect_grey_line(*(outcome - 5), "1.000in    ->    25.400mm ", c);
}

TEST_P(Edge, LineWiderThanTheScreenKeepsEveryCharacter)
{
    auto [z, c] = GetParam();
    TempDir dir;
    const std::string base =
        "the_outline_of_the_board_and_all_of_its_pads_for_the_top_copper_layer";
    dir.write(base + ".gbr", "X1Y1D01*\n");
    Tmux t(z.width, z.height, run_in(dir.path(), base + ".gbr", c.env()));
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
    expect_grey_line(*done, "Number of conversions done=  0 ", c);
    // The wrapped line's last row is painted to the edge too.
    std::vector<Row> drawn = parse(t.capture_as_drawn());
    const Row *prompt = row_with(drawn, "DONE");
    ASSERT_NE(prompt, nullptr);
    expect_painted(drawn, 0, static_cast<size_t>(prompt - drawn.data()) - 1, z.width, c, true);
}

TEST_P(Edge, NoColorDrawsNoColourAndKeepsTheLayout)
{
    auto [z, c] = GetParam();
    TempDir dir;
    dir.write("board.gbr", "X1.000in*\n");
    Tmux t(z.width, z.height, run_in(dir.path(), "board.gbr", c.env() + " NO_COLOR=1"));
    ASSERT_TRUE(t.wait_for("DONE")) << t.capture();
    std::vector<Row> s = parse(t.capture_as_drawn());
    ASSERT_GE(s.size(), 13u);
    EXPECT_EQ(text_of(s[1]), " " + title_text);
    EXPECT_EQ(text_of(s[7]), " 1.000in    ->    25.400mm ");
    EXPECT_EQ(text_of(s[12]), " Entire file was converted to metric.");
    for (size_t r = 0; r < s.size(); ++r)
        for (const Cell &cell : s[r]) {
            EXPECT_EQ(cell.fg, -1) << "row " << r + 1;
            EXPECT_EQ(cell.bg, -1) << "row " << r + 1;
        }

    // An empty NO_COLOR asks for nothing.
    Tmux coloured(z.width, z.height, run_in(dir.path(), "board.gbr", c.env() + " NO_COLOR="));
    ASSERT_TRUE(coloured.wait_for("DONE"));
    expect_box_row(parse(coloured.capture())[1], title_text, BLUE, c);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Edge,
                         ::testing::Combine(::testing::Values(Size{80, 25}, Size{100, 40}),
                                            ::testing::ValuesIn(all_colours)),
                         [](const auto &info) {
                             const Size &z = std::get<0>(info.param);
                             return std::to_string(z.width) + "x" + std::to_string(z.height) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
