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

bool console_writes_into(const std::string &path)
{
    // A device (a terminal, /dev/null) can take both streams without harm.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode) && device().writes_into(st);
}

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8_length(std::string_view s)
{
    unsigned char c = static_cast<unsigned char>(s[0]);
    size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
    if (n == 0 || s.size() < n || c > 0xf4)
        return 0;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80)
            return 0;
    unsigned char c1 = static_cast<unsigned char>(s[1]);
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 > 0x9f) || (c == 0xf0 && c1 < 0x90) ||
        (c == 0xf4 && c1 > 0x8f))
        return 0;
    return n;
}

} // namespace

std::string printable(std::string_view name)
{
    std::string shown;
    shown.reserve(name.size());
    while (!name.empty()) {
        unsigned char u = static_cast<unsigned char>(name[0]);
        size_t n = u < 0x80 ? 1 : utf8_length(name);
        bool control = u < 0x20 || u == 0x7f ||
                       (n == 2 && u == 0xc2 && static_cast<unsigned char>(name[1]) < 0xa0) ||
                       (n == 0 && u >= 0x80 && u <= 0x9f);
        if (n == 0)
            n = 1; // a stray byte stands alone
        if (control)
            shown += '?';
        else
            shown.append(name.substr(0, n));
        name.remove_prefix(n);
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

bool TerminalConsole::writes_into(const struct stat &st) const
{
    struct stat mine;
    return fstat(fd_, &mine) == 0 && mine.st_dev == st.st_dev && mine.st_ino == st.st_ino;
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
