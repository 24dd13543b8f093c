#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The device the console functions write to; null until first use, when the
// terminal is taken.
ConsoleDevice *current = nullptr;

// The terminal console once it exists, for the signal handler.
TerminalConsole *volatile terminal = nullptr;

ConsoleDevice &device()
{
    if (!current)
        current = &TerminalConsole::instance();
    return *current;
}

// SGR codes of the palette numbers: the PC palette orders blue before red.
const int fg_code[16] = {30, 34, 32, 36, 31, 35, 33, 37,
                         90, 94, 92, 96, 91, 95, 93, 97};
const int bg_code[8] = {40, 44, 42, 46, 41, 45, 43, 47};

// ESC D (index): down one row in the same column, scrolling at the bottom.
// That is what a line feed does on the PC screen; a Unix terminal's "\n"
// would also return to column 1.
const char ansi_line_feed[] = "\033D";

bool wants_colour(int fd)
{
    const char *term = getenv("TERM");
    return isatty(fd) && term && *term && strcmp(term, "dumb") != 0;
}

} // namespace

int cprintf(const char *format, ...)
{
    char small[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0)
        return n;
    if (static_cast<size_t>(n) < sizeof small) {
        device().text(std::string_view(small, n));
        return n;
    }
    // A long file name: format again into a buffer that fits.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, format);
    vsnprintf(&big[0], big.size(), format, ap);
    va_end(ap);
    big.resize(n);
    device().text(big);
    return n;
}

void textcolor(int colour) { device().foreground(colour & 15); }
void textbackground(int colour) { device().background(colour & 7); }
void delay(unsigned milliseconds) { device().pause(milliseconds); }
void console_finish() { device().finish(); }
void console_attach(ConsoleDevice *d) { current = d; }

void console_reset_from_signal()
{
    if (terminal)
        terminal->reset_from_signal();
}

std::string printable(std::string_view name)
{
    std::string shown(name);
    for (char &c : shown) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    return shown;
}

TerminalConsole &TerminalConsole::instance()
{
    static TerminalConsole *console = [] {
        int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        bool own = fd >= 0;
        if (!own)
            fd = STDOUT_FILENO;
        return new TerminalConsole(fd, wants_colour(fd), own);
    }();
    terminal = console;
    return *console;
}

TerminalConsole::TerminalConsole(int fd, bool ansi, bool close_fd)
    : fd_(fd), ansi_(ansi), close_fd_(close_fd)
{
}

TerminalConsole::~TerminalConsole()
{
    flush();
    if (close_fd_)
        close(fd_);
}

void TerminalConsole::text(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        if (!ansi_ && s.compare(i, 3, LINE_END) == 0) {
            put("\n");
            i += 3;
        } else if (ansi_ && s[i] == '\n') {
            put(ansi_line_feed);
            ++i;
        } else {
            size_t j = i + 1;
            while (j < s.size() && s[j] != '\n' && s[j] != '\r')
                ++j;
            put(s.substr(i, j - i));
            i = j;
        }
    }
}

void TerminalConsole::foreground(int colour) { sgr(fg_code[colour & 15]); }
void TerminalConsole::background(int colour) { sgr(bg_code[colour & 7]); }

void TerminalConsole::sgr(int code)
{
    if (!ansi_)
        return;
    char seq[16];
    int n = snprintf(seq, sizeof seq, "\033[%dm", code);
    put(std::string_view(seq, n));
    coloured_ = true;
}

void TerminalConsole::pause(unsigned milliseconds)
{
    flush();
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void TerminalConsole::finish()
{
    if (ansi_ && coloured_) {
        // The terminal's own colours, and the prompt back in column 1.
        put("\033[0m\r");
        coloured_ = false;
    }
    flush();
}

void TerminalConsole::reset_from_signal()
{
    static const char reset[] = "\033[0m\r \n";
    if (ansi_ && coloured_ && !broken_ && write(fd_, reset, sizeof reset - 1) < 0)
        broken_ = true;
}

void TerminalConsole::put(std::string_view s)
{
    while (!s.empty()) {
        if (len_ == sizeof buf_)
            flush();
        size_t n = std::min(s.size(), sizeof buf_ - len_);
        memcpy(buf_ + len_, s.data(), n);
        len_ += n;
        s.remove_prefix(n);
    }
}

void TerminalConsole::flush()
{
    size_t done = 0;
    while (done < len_ && !broken_) {
        ssize_t n = write(fd_, buf_ + done, len_ - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            broken_ = true; // nobody can read the console; the conversion matters more
    }
    len_ = 0;
}
