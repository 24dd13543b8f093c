#include "gbrscale/pass.h"

#include "gbrscale/run_state.h"
#include "gbrscale/scan.h"
#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The output file behind the scan's buffer.
class FileOut : public OutBuffer {
public:
    explicit FileOut(int fd) : fd_(fd) {}

private:
    bool drain(const char *p, size_t n) override
    {
        while (n > 0) {
            ssize_t done = write(fd_, p, n);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            p += done;
            n -= static_cast<size_t>(done);
        }
        return true;
    }
    int fd_;
};

// The output being written, for the signal handler: its descriptor (-1 when
// no pass is writing) and its name.
volatile int partial_fd = -1;
const char *volatile partial_name = nullptr;

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int abort_pass(const char *message)
{
    cprintf("%s" LINE_END, message);
    delay(2000);
    return EXIT_ERROR;
}

int refuse_overwrite()
{
    return abort_pass("Error! The output file would overwrite the input file, will abort!");
}

int open_failed() { return abort_pass("Error! Could not open file(s), will abort!"); }

// Whether `name` still is the very regular file open on `fd`: only then may a
// half-written output be removed (never a device or a link's target).
bool names_regular_file(int fd, const char *name)
{
    struct stat by_fd, by_name;
    return fstat(fd, &by_fd) == 0 && S_ISREG(by_fd.st_mode) && lstat(name, &by_name) == 0 &&
           same_file(by_fd, by_name);
}

void write_summary()
{
    cprintf(LINE_END);
    cprintf("Input file is: %s      ", printable(infile).c_str());
    cprintf("Output file is: %s " LINE_END, printable(outfile).c_str());
    cprintf("Number of conversions done=  %ld " LINE_END, num_conv);
    cprintf("Number of conversions missed=  %ld " LINE_END, num_missed);
    if (num_missed > 0) {
        textcolor(YELLOW);
        cprintf(num_missed == 1 ? "You must manually edit and convert %ld number."
                                : "You must manually edit and convert %ld numbers.",
                num_missed);
    } else if (num_declared > 0) {
        // Nothing was missed, but the file's own coordinates are inches.
        textcolor(YELLOW);
        cprintf("The coordinates are still in inches, see the notes above.");
    } else {
        textcolor(CYAN);
        cprintf("Entire file was converted to metric.");
    }
    textcolor(LIGHTGRAY);
    cprintf(LINE_END);
}

} // namespace

void remove_partial_output_from_signal()
{
    int fd = partial_fd;
    if (fd >= 0 && names_regular_file(fd, partial_name))
        unlink(partial_name);
}

std::string output_name_for(const std::string &input)
{
    size_t base = input.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    size_t point = input.find('.', base);
    if (point == std::string::npos)
        return input;
    std::string name = input;
    size_t ext = point + 1;
    name.replace(ext, std::min<size_t>(3, name.size() - ext), "MET");
    return name;
}

namespace {

// Opens infile, then outfile, and empties outfile only once it is known not
// to be the input. Returns 0, or the exit status after the message.
int open_both(int *in, int *out)
{
    // The input first: if it cannot be opened, no output is created or emptied.
    *in = open(infile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat in_st, out_st;
    if (*in < 0 || fstat(*in, &in_st) != 0 || !S_ISREG(in_st.st_mode)) {
        if (*in >= 0)
            close(*in);
        return open_failed();
    }
    // Another name for the input (a link, a case-blind file system) is
    // refused before anything is opened for writing...
    if (stat(outfile.c_str(), &out_st) == 0 && same_file(in_st, out_st)) {
        close(*in);
        return refuse_overwrite();
    }
    // ...and checked again once open, before it is emptied, in case the name
    // changed in between. O_NONBLOCK: a FIFO without a reader fails at once.
    *out = open(outfile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (*out < 0) {
        close(*in);
        return open_failed();
    }
    int status = 0;
    if (fstat(*out, &out_st) != 0 || same_file(in_st, out_st))
        status = refuse_overwrite();
    else if ((S_ISREG(out_st.st_mode) && ftruncate(*out, 0) != 0) ||
             fcntl(*out, F_SETFL, fcntl(*out, F_GETFL) & ~O_NONBLOCK) != 0)
        status = open_failed();
    if (status != 0) {
        close(*in);
        close(*out);
    }
    return status;
}

// Streams the input through the scan into the output. Returns the failure
// message, or null when everything was read and written.
const char *copy_through(int in, int out)
{
    FileOut sink(out);
    Scanner scan(sink);
    static char chunk[READ_SIZE];
    for (;;) {
        ssize_t n = read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return "Error! Could not read the input file, will abort!";
        if (n == 0)
            break;
        scan.feed(chunk, static_cast<size_t>(n));
        if (sink.failed())
            break;
    }
    scan.finish();
    return sink.flush() ? nullptr : "Error! Could not write the output file, will abort!";
}

} // namespace

int convert_it()
{
    reset_pass_state();
    outfile = output_name_for(infile);
    if (outfile == infile)
        return refuse_overwrite();

    int in, out;
    if (int status = open_both(&in, &out))
        return status;

    partial_name = outfile.c_str();
    partial_fd = out;
    const char *failure = copy_through(in, out);
    close(in);
    bool removable = names_regular_file(out, outfile.c_str());
    partial_fd = -1;
    // Data can still be lost at close (NFS, quotas): that is a write failure too.
    if (close(out) != 0 && !failure)
        failure = "Error! Could not write the output file, will abort!";
    if (failure) {
        if (removable)
            unlink(outfile.c_str());
        return abort_pass(failure);
    }
    write_summary();
    return num_missed > 0 || num_declared > 0 ? EXIT_MISSED : EXIT_CONVERTED;
}
