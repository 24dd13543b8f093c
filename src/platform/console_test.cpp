#include "platform/console.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Drives a TerminalConsole into a pipe and returns the bytes it wrote.
template <typename Draw>
std::string bytes_of(Drawing drawing, Draw draw)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    {
        TerminalConsole console(fds[1], drawing, true);
        console_attach(&console);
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

TEST(TerminalConsole, AnsiColoursAndColumnKeepingLineEnd)
{
    // Each line end: return, space, return and line feed, space; at the end
    // the terminal's colours and a cleared row for the prompt.
    EXPECT_EQ(bytes_of(Drawing::colour, sample), "\r \r\n "
                                                 "\033[43m\033[34mRow one\033[40m\r \r\n "
                                                 "\033[93mwarn\033[97m\033[37m\r \r\n "
                                                 "\033[0m\r\033[K");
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

TEST(TerminalConsole, EndingMidLineKeepsTheTextAndGivesThePromptTheNextRow)
{
    EXPECT_EQ(bytes_of(Drawing::colour,
                       [] {
                           textcolor(YELLOW);
                           cprintf("half");
                       }),
              "\033[93mhalf\033[0m\r\n\033[K");
}

TEST(TerminalConsole, LongFormattedTextIsWhole)
{
    std::string name(5000, 'n');
    EXPECT_EQ(bytes_of(Drawing::plain, [&] { cprintf("[%s]" LINE_END, name.c_str()); }),
              "[" + name + "]\n");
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
