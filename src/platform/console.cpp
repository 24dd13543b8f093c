#include "platform/console.h"

#include "platform/dirsearch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The device the console functions write to; null until first use, when the
// terminal is taken.
ConsoleDevice *current = nullptr;

// The terminal console once it exists, for the signal handlers.
std::atomic<TerminalConsole *> terminal{nullptr};
static_assert(std::atomic<TerminalConsole *>::is_always_lock_free);

ConsoleDevice &device()
{
    if (!current)
        current = &TerminalConsole::instance();
    return *current;
}

// SGR codes of the palette numbers: the PC palette orders blue before red.
const int fg_code[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
const int bg_code[8] = {40, 44, 42, 46, 41, 45, 43, 47};

struct Rgb {
    int r, g, b;
};

// The PC's colours as its CGA drew them; the ANSI palette of a desktop
// terminal has its own (its "yellow" is no brown).
constexpr Rgb cga[16] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

// The fixed colours of a 256-colour terminal: 16-231 the 6x6x6 cube with
// levels 0, 95, 135, ..., 255; 232-255 the grey ramp 8, 18, ..., 238.
// (0-15 are the terminal's themable ANSI colours, so never taken.)
constexpr Rgb colour256(int n)
{
    if (n >= 232) {
        int v = 8 + 10 * (n - 232);
        return {v, v, v};
    }
    auto level = [](int i) { return i == 0 ? 0 : 55 + 40 * i; };
    n -= 16;
    return {level(n / 36), level(n / 6 % 6), level(n % 6)};
}

constexpr int squared_distance(Rgb a, Rgb b)
{
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// The nearest fixed colour by squared RGB distance; a tie takes the lower
// number.
constexpr int nearest256(Rgb c)
{
    int best = 16;
    for (int n = 17; n < 256; ++n)
        if (squared_distance(colour256(n), c) < squared_distance(colour256(best), c))
            best = n;
    return best;
}

struct Palette256 {
    int index[16];
};

constexpr Palette256 palette256 = [] {
    Palette256 p{};
    for (int i = 0; i < 16; ++i)
        p.index[i] = nearest256(cga[i]);
    return p;
}();
static_assert(palette256.index[BROWN] == 130);

// The line ends on a terminal. A line feed must keep the column, as on the
// PC screen: return, space, return and line feed, space leaves the same
// screen and survives a terminal's reflow after a resize. A line that
// reached the right edge has wrapped: its return would land on the wrapped
// part and the space blank a character there, so it only goes down a row.
const char line_end_seq[] = "\r \r\n ";
const char wrapped_line_end_seq[] = "\r\n ";

bool ends_with(const char *s, const char *end)
{
    size_t n = strlen(s), m = strlen(end);
    return n >= m && strcmp(s + n - m, end) == 0;
}

// Colours are for a terminal that has a TERM, one that is not dumb, and no
// NO_COLOR (no-color.org) that is set and not empty; as many as the
// terminal says it can show, by COLORTERM and TERM.
Drawing drawing_for(int fd)
{
    const char *term = getenv("TERM");
    if (!isatty(fd) || !term || !*term || strcmp(term, "dumb") == 0)
        return Drawing::plain;
    const char *no_colour = getenv("NO_COLOR");
    if (no_colour && *no_colour)
        return Drawing::terminal;
    const char *colorterm = getenv("COLORTERM");
    if (colorterm && (strcmp(colorterm, "truecolor") == 0 || strcmp(colorterm, "24bit") == 0))
        return Drawing::truecolour;
    return ends_with(term, "-256color") ? Drawing::colour256 : Drawing::colour;
}

// Appends the decimal digits of 0 <= n < 1000; for the signal handlers,
// where snprintf is not safe.
char *put_number(char *at, int n)
{
    if (n >= 100)
        *at++ = static_cast<char>('0' + n / 100);
    if (n >= 10)
        *at++ = static_cast<char>('0' + n / 10 % 10);
    *at++ = static_cast<char>('0' + n % 10);
    return at;
}

char *put_text(char *at, const char *s)
{
    while (*s)
        *at++ = *s++;
    return at;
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
    if (TerminalConsole *t = terminal)
        t->reset_from_signal();
}

void console_resume_from_signal()
{
    if (TerminalConsole *t = terminal)
        t->resume_from_signal();
}

bool console_writes_into(const std::string &path)
{
    // A device (a terminal, /dev/null) can take both streams without harm.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode) && device().writes_into(st);
}

bool console_shows(int fd) { return device().shows(fd); }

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
        return new TerminalConsole(fd, drawing_for(fd), own);
    }();
    terminal = console;
    return *console;
}

TerminalConsole::TerminalConsole(int fd, Drawing drawing, bool close_fd)
    : fd_(fd), drawing_(drawing), cursor_(drawing != Drawing::plain),
      colour_(drawing != Drawing::plain && drawing != Drawing::terminal), close_fd_(close_fd)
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
    if (!s.empty())
        start_colours();
    size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, 3, LINE_END) == 0) {
            if (cursor_)
                line_end();
            else
                put("\n");
            i += 3;
            continue;
        }
        size_t j = s.find('\r', i + 1);
        if (j == std::string_view::npos)
            j = s.size();
        std::string_view piece = s.substr(i, j - i);
        put(piece);
        for (char c : piece) {
            if (c == '\r' || c == '\n') {
                column_ = 1;
                if (c == '\n')
                    row_end_ = 1;
            } else if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) { // not a UTF-8 continuation
                row_end_ = std::max(row_end_, ++column_);
            }
        }
        at_line_start_ = 0;
        i = j;
    }
}

void TerminalConsole::line_end()
{
    int width = screen_width();
    paint_row_end(width);
    put(column_ > width ? wrapped_line_end_seq : line_end_seq);
    column_ = row_end_ = 2;
    at_line_start_ = 1;
}

void TerminalConsole::paint_row_end(int width)
{
    // The PC's screen was the current background from edge to edge; a
    // terminal erases to the end of the row in it. Not after a return within
    // the row, which would erase the row's own text, and not from the right
    // edge, where the terminal waits to wrap and would erase the last
    // character.
    if (colour_ && column_ == row_end_ && (column_ == 1 || (column_ - 1) % width != 0))
        put("\033[K");
}

int TerminalConsole::screen_width() const
{
    winsize ws;
    return ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
}

bool TerminalConsole::writes_into(const struct stat &st) const
{
    struct stat mine;
    return fstat(fd_, &mine) == 0 && same_file(mine, st);
}

bool TerminalConsole::shows(int fd) const
{
    if (!isatty(fd))
        return false;
    struct stat mine, other;
    if (fstat(fd_, &mine) == 0 && fstat(fd, &other) == 0 && same_file(mine, other))
        return true;
    // Opened as /dev/tty, which is no terminal of its own: the same one when
    // both are this session's controlling terminal.
    pid_t session = tcgetsid(fd);
    return session != -1 && tcgetsid(fd_) == session;
}

void TerminalConsole::foreground(int colour)
{
    fg_ = colour & 15;
    sgr(fg_, false);
}

void TerminalConsole::background(int colour)
{
    bg_ = colour & 7;
    sgr(bg_, true);
}

bool TerminalConsole::start_colours()
{
    // The terminal's colours are not the program's until it says so, and
    // the first row is the program's too: the whole attribute at the start.
    if (!colour_ || coloured_)
        return false;
    char seq[48];
    put(std::string_view(seq, attribute_sequence(seq)));
    coloured_ = 1;
    return true;
}

void TerminalConsole::sgr(int colour, bool background)
{
    if (!colour_ || start_colours())
        return;
    char seq[24], *at = put_text(seq, "\033[");
    at = put_colour(at, colour, background);
    *at++ = 'm';
    put(std::string_view(seq, static_cast<size_t>(at - seq)));
    coloured_ = 1;
}

char *TerminalConsole::put_colour(char *at, int colour, bool background) const
{
    switch (drawing_) {
    case Drawing::truecolour: {
        const Rgb &c = cga[colour & 15];
        at = put_text(at, background ? "48;2;" : "38;2;");
        at = put_number(at, c.r);
        *at++ = ';';
        at = put_number(at, c.g);
        *at++ = ';';
        return put_number(at, c.b);
    }
    case Drawing::colour256:
        at = put_text(at, background ? "48;5;" : "38;5;");
        return put_number(at, palette256.index[colour & 15]);
    default:
        return put_number(at, background ? bg_code[colour & 7] : fg_code[colour & 15]);
    }
}

size_t TerminalConsole::attribute_sequence(char *seq) const
{
    char *at = put_text(seq, "\033[");
    at = put_colour(at, fg_, false);
    *at++ = ';';
    at = put_colour(at, bg_, true);
    *at++ = 'm';
    return static_cast<size_t>(at - seq);
}

void TerminalConsole::pause(unsigned milliseconds)
{
    flush();
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

size_t TerminalConsole::tidy_sequence(char *seq, bool at_line_start) const
{
    char *at = seq;
    if (coloured_)
        for (char c : {'\033', '[', '0', 'm'})
            *at++ = c;
    // The prompt's row, cleared in the terminal's own colours: a row that
    // scrolled in was filled with black. Text after the last line end stays.
    *at++ = '\r';
    if (!at_line_start)
        *at++ = '\n';
    for (char c : {'\033', '[', 'K'})
        *at++ = c;
    return static_cast<size_t>(at - seq);
}

void TerminalConsole::finish()
{
    if (!at_line_start_)
        paint_row_end(screen_width());
    if (cursor_ && drawn_) {
        char seq[16];
        put(std::string_view(seq, tidy_sequence(seq, at_line_start_)));
        coloured_ = 0;
    }
    flush();
}

void TerminalConsole::reset_from_signal()
{
    char seq[16];
    if (cursor_ && drawn_ && !broken_ &&
        write(fd_, seq, tidy_sequence(seq, shown_at_line_start_)) < 0)
        broken_ = true;
}

void TerminalConsole::resume_from_signal()
{
    if (!cursor_ || !drawn_ || broken_)
        return;
    char seq[64], *at = seq;
    if (coloured_)
        at += attribute_sequence(seq);
    // The shell has moved the cursor; a line goes on from column 2.
    if (shown_at_line_start_) {
        *at++ = '\r';
        *at++ = ' ';
    }
    if (at > seq && write(fd_, seq, static_cast<size_t>(at - seq)) < 0)
        broken_ = true;
}

void TerminalConsole::put(std::string_view s)
{
    drawn_ = true;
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
    if (len_ == 0)
        return;
    // While this goes out a handler may find the screen before or after it:
    // at a line start only if both are (the usual case, whole rows).
    const sig_atomic_t after = at_line_start_;
    shown_at_line_start_ = shown_at_line_start_ && after;
    size_t done = 0;
    while (done < len_ && !broken_) {
        ssize_t n = write(fd_, buf_ + done, len_ - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            if (done < len_)
                shown_at_line_start_ = 0; // cut anywhere
        } else if (n < 0 && errno == EINTR)
            continue;
        else
            broken_ = true; // nobody can read the console; the conversion matters more
    }
    len_ = 0;
    shown_at_line_start_ = after;
}
