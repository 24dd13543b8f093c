#include "gbrscale/pass.h"

#include "common/output_file.h"
#include "gbrscale/exit_status.h"
#include "gbrscale/run_state.h"
#include "gbrscale/scan.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/file_identity.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

const char open_error[] = "Error! Could not open file(s), will abort!";
const char read_error[] = "Error! Could not read the input file, will abort!";
const char write_error[] = "Error! Could not write the output file, will abort!";

// A failed open, read or write: the console's message, and for standard
// error the file it concerns and why.
struct Failure {
    const char *message;
    const std::string *name;
    std::string reason;
};

Failure failure(const char *message, const std::string &name, int error)
{
    return {message, &name, strerror(error)};
}

// A line for a script reading standard error (a file or a pipe); the
// screen stays the original's.
void tell_stderr(const std::string &name, const std::string &what)
{
    // On the console's own terminal it would say twice what the screen has
    // just said.
    if (console_shows(STDERR_FILENO))
        return;
    std::string line = "gbrscale: " + printable(name) + ": " + what + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Nowhere left to say it; the status tells.
    }
}

// Standard error learns the file and the reason.
int report(const Failure &f)
{
    tell_stderr(*f.name, f.reason);
    return abort_pass(f.message);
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

// Whether `name` is there and is the file `input` describes (a link to it)
// or another spelling of its name. Opened with O_PATH, which reads and
// writes nothing, so a FIFO or a device there is not opened for real.
bool names_the_input(const std::string &name, const struct stat &input)
{
    int fd = open(name.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool there = fstat(fd, &st) == 0;
    close(fd);
    return there && (same_file(input, st) || !listed_exactly(name));
}

// Opens infile, then outfile, refusing an output that is the input before
// anything is created. False, with the exit status in `status`, after the
// message.
bool open_both(int *in, struct stat *in_st, OutputFile *out, int *status)
{
    // The input first: if it cannot be opened, no output is created, and a
    // wildcard that names no file gets this failure, not the refusal below.
    *in = open(infile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    bool opened_in = *in >= 0 && fstat(*in, in_st) == 0;
    if (!opened_in || !S_ISREG(in_st->st_mode)) {
        Failure f = failure(open_error, infile, errno);
        if (opened_in) // a wildcard's literal name that is not a file
            f.reason = S_ISDIR(in_st->st_mode) ? strerror(EISDIR) : "not a regular file";
        if (*in >= 0)
            close(*in);
        *status = report(f);
        return false;
    }
    // The name itself (no point, or a .MET input), or another name for the
    // input: told here from the descriptors, even when the output could not
    // be opened for writing (OutputFile finds it again in what it opens);
    // or another spelling of a name on a case-blind file system, where
    // inode numbers may not tell.
    if (outfile == infile || names_the_input(outfile, *in_st)) {
        close(*in);
        *status = refuse_overwrite();
        return false;
    }
    out->on_lock_wait([] {
        tell_stderr(outfile, "waiting for another process's lock on it (at most " +
                                 std::to_string(OutputFile::lock_wait_seconds) + " s)");
    });
    OutputFile::Opened opened = out->open(outfile, *in_st);
    if (opened != OutputFile::Opened::ok) {
        close(*in);
        *status = opened == OutputFile::Opened::is_input
                      ? refuse_overwrite()
                      : report(Failure{open_error, &outfile, out->reason()});
        return false;
    }
    return true;
}

// Streams the input through the scan into the output. Returns the failure,
// or nothing when everything was read and written and the input did not
// change meanwhile.
std::optional<Failure> copy_through(int in, const struct stat &in_st, int out)
{
    FdOut sink(out);
    Scanner scan(sink);
    static char chunk[READ_SIZE];
    off_t total = 0;
    for (;;) {
        ssize_t n = read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failure(read_error, infile, errno);
        if (n == 0)
            break;
        total += n;
        scan.feed(chunk, static_cast<size_t>(n));
        if (sink.failed())
            break;
    }
    scan.finish();
    if (!sink.flush())
        return failure(write_error, outfile, sink.error());
    // Rewritten while it was read (an editor saved): neither version's
    // conversion. A shrink shows as an early end, where the size is real:
    // sysfs and procfs report 4096 or 0 and no blocks, whatever they hold.
    bool size_is_real = in_st.st_blocks > 0;
    if ((size_is_real && total < in_st.st_size) || !unchanged_since(in, in_st))
        return Failure{read_error, &infile, "changed while it was read"};
    return std::nullopt;
}

} // namespace

int convert_it()
{
    reset_pass_state();
    outfile = output_name_for(infile);

    int in;
    struct stat in_st;
    OutputFile out("gbrscale");
    int status;
    if (!open_both(&in, &in_st, &out, &status))
        return status;

    std::optional<Failure> failed = copy_through(in, in_st, out.fd());
    close(in);
    if (failed)
        out.discard();
    else if (!out.commit())
        failed = Failure{write_error, &outfile, out.reason()};
    if (failed)
        return report(*failed);
    write_summary();
    return num_missed > 0 || num_declared > 0 ? EXIT_MISSED : EXIT_OK;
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
