// Text console in the manner of a PC colour text screen: one current
// attribute (foreground 0-15, background 0-7), "\r \n" line ends and
// millisecond pauses. The program writes all of its messages through here.
#pragma once

#include <csignal>
#include <string>
#include <string_view>
#include <sys/stat.h>

// Numbers of the 16-colour PC text palette that the screens use.
enum Colour {
    BLACK = 0,
    BLUE = 1,
    CYAN = 3,
    BROWN = 6,
    LIGHTGRAY = 7,
    YELLOW = 14,
    WHITE = 15,
};

// Every console line ends with this: carriage return, a space, line feed,
// where the line feed keeps the column. It is a macro so that it can close a
// literal format.
#define LINE_END "\r \n"

int cprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void textcolor(int colour);
void textbackground(int colour);
void delay(unsigned milliseconds);

// Writes what is still buffered and gives the terminal its own colours back.
// Called once, as the program ends.
void console_finish();

// From a signal handler: gives the terminal its own colours back at once,
// dropping what is still buffered, and leaves the prompt a clean row.
// Async-signal-safe; also used when the program is stopped (Ctrl-Z).
void console_reset_from_signal();

// From a signal handler, when a stopped run goes on: the current colours
// again, and the cursor back in column 2. Async-signal-safe.
void console_resume_from_signal();

// Whether the console's text would land in the file at `path` (the same
// device and inode): standard output redirected into it, say.
bool console_writes_into(const std::string &path);

// Whether what is written to `fd` shows on the console's own terminal, as
// standard error does in an interactive run.
bool console_shows(int fd);

// The text of a file name as it may be shown: C0 controls, DEL and C1
// controls (U+0080-U+009F, or such a byte outside valid UTF-8) become '?', so
// that a name cannot drive the terminal. Other text, UTF-8 included, stays.
std::string printable(std::string_view name);

// Where the console's text, colours and pauses end up. The program uses the
// terminal; tests put a recorder in its place so that nothing sleeps.
class ConsoleDevice {
public:
    virtual ~ConsoleDevice() = default;
    // Text in the current attribute; line ends arrive as "\r \n".
    virtual void text(std::string_view s) = 0;
    virtual void foreground(int colour) = 0;
    virtual void background(int colour) = 0;
    virtual void pause(unsigned milliseconds) = 0;
    virtual void finish() {}
    // Whether this device writes into the file `st` describes.
    virtual bool writes_into(const struct stat &) const { return false; }
    // Whether `fd` is the terminal this device draws on.
    virtual bool shows(int) const { return false; }
};

// Makes `device` the console; nullptr goes back to the terminal.
void console_attach(ConsoleDevice *device);

// How the real console draws: plain text (a file, a pipe, TERM=dumb), a
// terminal whose cursor it steers (NO_COLOR), or that and colours: the 16
// ANSI ones, the nearest of a 256-colour terminal's fixed ones, or the PC's
// own as 24-bit RGB.
enum class Drawing { plain, terminal, colour, colour256, truecolour };

// The real console: a terminal driven by ECMA-48 sequences, or plain text
// when the output is not a terminal that understands them.
class TerminalConsole : public ConsoleDevice {
public:
    // Opens the controlling terminal; without one, standard output.
    static TerminalConsole &instance();

    // `fd` is written to and, when `close_fd`, closed at the end.
    TerminalConsole(int fd, Drawing drawing, bool close_fd);
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole &) = delete;
    TerminalConsole &operator=(const TerminalConsole &) = delete;

    void text(std::string_view s) override;
    void foreground(int colour) override;
    void background(int colour) override;
    void pause(unsigned milliseconds) override;
    void finish() override;
    bool writes_into(const struct stat &st) const override;
    bool shows(int fd) const override;

    void flush();
    // From signal handlers: the terminal's own colours back (dropping what
    // is buffered) at an interrupt or a stop, and the current ones again
    // when the run goes on.
    void reset_from_signal();
    void resume_from_signal();

private:
    void put(std::string_view s);
    void sgr(int colour, bool background);
    // Sets the whole current attribute if no colour was set yet; whether it did.
    bool start_colours();
    // The rest of the cursor's row in the current background.
    void paint_row_end(int width);
    void line_end();
    // "ESC[<fg>;<bg>m" for the current attribute, into `seq` (48 bytes);
    // returns its length. Async-signal-safe.
    size_t attribute_sequence(char *seq) const;
    // Appends the SGR parameters of PC colour `colour` in this terminal's
    // colours. Async-signal-safe.
    char *put_colour(char *at, int colour, bool background) const;
    // The terminal's own colours and a clean row for the prompt, into `seq`
    // (16 bytes); returns its length. Async-signal-safe.
    size_t tidy_sequence(char *seq, bool at_line_start) const;
    int screen_width() const;

    int fd_;
    Drawing drawing_;
    bool cursor_; // steer the cursor: the column-keeping line end
    bool colour_; // and draw colours
    bool close_fd_;
    bool broken_ = false; // a write failed: the rest is dropped, the run goes on
    bool drawn_ = false;  // anything was written: only then is there a row to tidy
    int column_ = 1;      // where the text since the last line end has brought the cursor
    int row_end_ = 1;     // and the column after the row's last character
    // Also read by the signal handlers.
    volatile sig_atomic_t fg_ = LIGHTGRAY, bg_ = BLACK; // the current attribute
    volatile sig_atomic_t coloured_ = 0;      // a colour was set, so the end must reset it
    volatile sig_atomic_t at_line_start_ = 1; // nothing written since the last line end
    // The same of what has reached the terminal: a signal handler drops the
    // buffer, so the screen it tidies is the one last flushed.
    volatile sig_atomic_t shown_at_line_start_ = 1;
    size_t len_ = 0;
    char buf_[4096];
};
