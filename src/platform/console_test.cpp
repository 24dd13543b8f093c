#include "platform/console.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <type_traits>
#include <unistd.h>

namespace {

// Drives a TerminalConsole into a pipe and returns the bytes it wrote;
// `draw` may take the console.
template <typename Draw>
std::string bytes_of(Drawing drawing, Draw draw)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    {
        TerminalConsole console(fds[1], drawing, true);
        console_attach(&console);
        if constexpr (std::is_invocable_v<Draw, TerminalConsole &>)
            draw(console);
        else
            draw();
        console_finish();
        console_attach(nullptr);
    }
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return out;
}

void sample()
{
    cprintf(LINE_END);
    textbackground(BROWN);
    textcolor(BLUE);
    cprintf("Row %s", "one");
    textbackground(BLACK);
    cprintf(LINE_END);
    textcolor(YELLOW);
    cprintf("warn");
    textcolor(WHITE);
    textcolor(LIGHTGRAY);
    cprintf(LINE_END);
}

TEST(TerminalConsole, ColoursAsTheTerminalCanShowThemAndColumnKeepingLineEnd)
{
    // The whole attribute first; each line end: the rest of the row in the
    // current background, return, space, return and line feed, space; at
    // the end the terminal's colours and a cleared row for the prompt.
    const struct {
        Drawing drawing;
        std::string bytes;
    } cases[] = {
        {Drawing::colour, "\033[37;40m\033[K\r \r\n "
                          "\033[43m\033[34mRow one\033[40m\033[K\r \r\n "
                          "\033[93mwarn\033[97m\033[37m\033[K\r \r\n "
                          "\033[0m\r\033[K"},
        {Drawing::colour256, "\033[38;5;248;48;5;16m\033[K\r \r\n "
                             "\033[48;5;130m\033[38;5;19mRow one\033[48;5;16m\033[K\r \r\n "
                             "\033[38;5;227mwarn\033[38;5;231m\033[38;5;248m\033[K\r \r\n "
                             "\033[0m\r\033[K"},
        {Drawing::truecolour,
         "\033[38;2;170;170;170;48;2;0;0;0m\033[K\r \r\n "
         "\033[48;2;170;85;0m\033[38;2;0;0;170mRow one\033[48;2;0;0;0m\033[K\r \r\n "
         "\033[38;2;255;255;85mwarn\033[38;2;255;255;255m\033[38;2;170;170;170m\033[K\r \r\n "
         "\033[0m\r\033[K"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bytes_of(c.drawing, sample), c.bytes) << static_cast<int>(c.drawing);
}

TEST(TerminalConsole, EveryPcColourInEachColourMode)
{
    // The CGA's RGB; for 256 colours the nearest fixed colour by squared RGB
    // distance, where light and dark grey are nearer the grey ramp than the cube.
    const struct {
        int pc, r, g, b, n256;
    } cases[] = {
        {0, 0, 0, 0, 16},         {1, 0, 0, 170, 19},      {2, 0, 170, 0, 34},
        {3, 0, 170, 170, 37},     {4, 170, 0, 0, 124},     {5, 170, 0, 170, 127},
        {6, 170, 85, 0, 130},     {7, 170, 170, 170, 248}, {8, 85, 85, 85, 240},
        {9, 85, 85, 255, 63},     {10, 85, 255, 85, 83},   {11, 85, 255, 255, 87},
        {12, 255, 85, 85, 203},   {13, 255, 85, 255, 207}, {14, 255, 255, 85, 227},
        {15, 255, 255, 255, 231},
    };
    const int ansi[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
    auto draw = [](int pc) {
        return [pc] {
            textcolor(LIGHTGRAY); // the whole attribute first
            textcolor(pc);
            textbackground(pc);
        };
    };
    auto rgb = [](int r, int g, int b) {
        return std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b);
    };
    for (const auto &c : cases) {
        const auto &bg = cases[c.pc & 7]; // eight backgrounds, as on the PC
        EXPECT_EQ(bytes_of(Drawing::truecolour, draw(c.pc)),
                  "\033[38;2;170;170;170;48;2;0;0;0m\033[38;2;" + rgb(c.r, c.g, c.b) +
                      "m\033[48;2;" + rgb(bg.r, bg.g, bg.b) + "m\033[0m\r\033[K")
            << c.pc;
        EXPECT_EQ(bytes_of(Drawing::colour256, draw(c.pc)),
                  "\033[38;5;248;48;5;16m\033[38;5;" + std::to_string(c.n256) + "m\033[48;5;" +
                      std::to_string(bg.n256) + "m\033[0m\r\033[K")
            << c.pc;
        EXPECT_EQ(bytes_of(Drawing::colour, draw(c.pc)),
                  "\033[37;40m\033[" + std::to_string(ansi[c.pc]) + "m\033[" +
                      std::to_string(ansi[c.pc & 7] + 10) + "m\033[0m\r\033[K")
            << c.pc;
    }
}

TEST(TerminalConsole, GoingOnAfterAStopSetsTheColoursOfTheMode)
{
    // After fg: the current attribute in the terminal's colours, and column 2.
    const struct {
        Drawing drawing;
        std::string resumed;
    } cases[] = {
        {Drawing::colour, "\033[93;43m\r "},
        {Drawing::colour256, "\033[38;5;227;48;5;130m\r "},
        {Drawing::truecolour, "\033[38;2;255;255;85;48;2;170;85;0m\r "},
        {Drawing::terminal, "\r "},
    };
    for (const auto &c : cases) {
        std::string out = bytes_of(c.drawing, [&](TerminalConsole &console) {
            textbackground(BROWN);
            textcolor(YELLOW);
            cprintf("x" LINE_END);
            console.flush();
            console.resume_from_signal();
        });
        std::string drawn = bytes_of(c.drawing, [] {
            textbackground(BROWN);
            textcolor(YELLOW);
            cprintf("x" LINE_END);
        });
        // What the run drew, without its closing sequence, then the resumption.
        std::string closing = c.drawing == Drawing::terminal ? "\r\033[K" : "\033[0m\r\033[K";
        ASSERT_GE(drawn.size(), closing.size());
        EXPECT_EQ(out, drawn.substr(0, drawn.size() - closing.size()) + c.resumed + closing)
            << static_cast<int>(c.drawing);
    }
}

TEST(TerminalConsole, NoColourKeepsTheLayoutWithoutAnyColourSequence)
{
    EXPECT_EQ(bytes_of(Drawing::terminal, sample), "\r \r\n Row one\r \r\n warn\r \r\n \r\033[K");
}

TEST(TerminalConsole, PlainTextHasNoEscapesAndOneNewlinePerLine)
{
    EXPECT_EQ(bytes_of(Drawing::plain, sample), "\nRow one\nwarn\n");
}

TEST(TerminalConsole, LineThatReachedTheEdgeGoesDownWithoutBlanking)
{
    // A pipe has no width: 80 columns. Text from column 2 reaches the edge
    // at 79 characters; a wrapped line's return would land on its second row.
    std::string fits(78, 'f'), reaches(79, 'r'), wraps(100, 'w');
    EXPECT_EQ(bytes_of(Drawing::terminal,
                       [&] {
                           cprintf(LINE_END);
                           cprintf("%s" LINE_END, fits.c_str());
                           cprintf("%s", reaches.c_str());
                           cprintf(LINE_END);
                           cprintf("%s" LINE_END, wraps.c_str());
                           cprintf("caf\xc3\xa9" LINE_END);
                       }),
              "\r \r\n " + fits + "\r \r\n " + reaches + "\r\n " + wraps +
                  "\r\n caf\xc3\xa9\r \r\n \r\033[K");
}

TEST(TerminalConsole, RowEndsArePaintedExceptFromTheEdge)
{
    // A pipe has no width: 80 columns. At the right edge the terminal waits
    // to wrap, and an erase there would take the last character; after a
    // return within the row it would take the row's own text.
    std::string fits(78, 'f'), reaches(79, 'r'), wraps(100, 'w'), two_rows(159, 't');
    const struct {
        std::string text, bytes;
    } cases[] = {
        {fits, fits + "\033[K\r \r\n "}, {reaches, reaches + "\r\n "},
        {wraps, wraps + "\033[K\r\n "},  {two_rows, two_rows + "\r\n "},
        {"abc\rX", "abc\rX\r \r\n "},    {"", "\033[K\r \r\n "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bytes_of(Drawing::colour,
                           [&] {
                               cprintf(LINE_END);
                               cprintf("%s" LINE_END, c.text.c_str());
                           }),
                  "\033[37;40m\033[K\r \r\n " + c.bytes + "\033[0m\r\033[K")
            << c.text;
}

TEST(TerminalConsole, AnInterruptTidiesTheScreenAsFlushedNotAsBuffered)
{
    // A row ended and reached the terminal; the next is half in the buffer,
    // which the handler drops. The prompt gets the row the cursor is on (the
    // terminal's echoed ^C is cleared), not one more.
    std::string drawn = bytes_of(Drawing::colour, [] { cprintf("x" LINE_END); });
    const std::string closing = "\033[0m\r\033[K";
    ASSERT_GE(drawn.size(), closing.size());
    std::string flushed = drawn.substr(0, drawn.size() - closing.size());
    std::string out = bytes_of(Drawing::colour, [](TerminalConsole &console) {
        cprintf("x" LINE_END);
        console.flush();
        cprintf("half");
        console.reset_from_signal();
    });
    EXPECT_EQ(out.substr(0, flushed.size() + closing.size()), flushed + closing);
}

TEST(TerminalConsole, EndingMidLineKeepsTheTextAndGivesThePromptTheNextRow)
{
    EXPECT_EQ(bytes_of(Drawing::colour,
                       [] {
                           textcolor(YELLOW);
                           cprintf("half");
                       }),
              "\033[93;40mhalf\033[K\033[0m\r\n\033[K");
}

TEST(TerminalConsole, FormattedTextIsWholeAtEveryLength)
{
    // Around the size of cprintf's own buffer (512 with its NUL) and of the
    // console's (4096): each line whole, and the next one after it.
    for (size_t length : {509, 510, 511, 512, 513, 514, 4093, 4094, 4095, 4096, 4097, 5000}) {
        std::string name(length - 3, 'n'); // and the line end
        EXPECT_EQ(bytes_of(Drawing::plain,
                           [&] {
                               cprintf("%s" LINE_END, name.c_str());
                               cprintf("next" LINE_END);
                           }),
                  name + "\nnext\n")
            << length;
    }
}

// A terminal of its own for the test: the opened terminal side, or -1.
int new_terminal(int *master)
{
    *master = posix_openpt(O_RDWR | O_NOCTTY);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0)
        return -1;
    return open(ptsname(*master), O_RDWR | O_NOCTTY);
}

// Standard error is not written where the console's text shows: the same
// terminal, opened again, is; another terminal or a pipe is not.
TEST(TerminalConsole, ShowsWhatGoesToItsOwnTerminalOnly)
{
    int master, other_master, fds[2];
    int tty = new_terminal(&master), other = new_terminal(&other_master);
    if (tty < 0 || other < 0)
        GTEST_SKIP() << "no pseudo-terminal to be had here";
    ASSERT_EQ(pipe(fds), 0);
    int again = open(ptsname(master), O_RDWR | O_NOCTTY);
    {
        TerminalConsole console(tty, Drawing::plain, false);
        EXPECT_TRUE(console.shows(again));
        EXPECT_FALSE(console.shows(other));
        EXPECT_FALSE(console.shows(fds[1]));
    }
    for (int fd : {tty, other, again, master, other_master, fds[0], fds[1]})
        close(fd);
}

TEST(TerminalConsole, UnwritableConsoleIsDroppedQuietly)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]); // nobody reads: every write fails with EPIPE
    signal(SIGPIPE, SIG_IGN);
    TerminalConsole console(fds[1], Drawing::colour, true);
    console.text(std::string(10000, 'x'));
    console.pause(0);
    console.finish();
    SUCCEED();
}

TEST(Printable, ControlsBecomeQuestionMarksAndTextStays)
{
    const struct {
        std::string name, shown;
    } cases[] = {
        {"board.gbr", "board.gbr"},
        {std::string("a\033[2J\n\r\x7f\x01z\xe9", 11),
         "a?[2J????z\xe9"}, // C0, DEL; lone 0xE9 stays
        {"\xc2\x9b"
         "2J.gbr",
         "?2J.gbr"}, // U+009B, a control-sequence introducer
        {"a\xc2\x80"
         "b\xc2\x9f"
         "c",
         "a?b?c"}, // the ends of the C1 range
        {"\x9b"
         "2J\x85",
         "?2J?"},                                        // lone C1 bytes outside UTF-8
        {"\xc2\xa0\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80", // NBSP, e-acute, em dash, emoji
         "\xc2\xa0\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80"},
        {"\xe2\x80", "\xe2?"}, // a cut sequence: its 0x80 stands alone
    };
    for (const auto &c : cases)
        EXPECT_EQ(printable(c.name), c.shown) << c.name;
}

} // namespace
