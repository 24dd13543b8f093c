// gbrscale: copies a Gerber file to a .MET file with every X.XXXin value
// rewritten in millimetres. main reads the command line and hands over.
#include "common/output_file.h"
#include "common/process.h"
#include "gbrscale/exit_status.h"
#include "gbrscale/pass.h"
#include "gbrscale/run_state.h"
#include "gbrscale/screens.h"
#include "platform/console.h"
#include "platform/dirsearch.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ctrl-C, Ctrl-\, a kill or a closed terminal: no half-written output, the
// terminal's colours back, and then the default end, so the caller sees it.
void on_interrupt(int sig)
{
    discard_output_from_signal();
    console_reset_from_signal();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Ctrl-Z: the terminal's own colours for the shell while the run is stopped.
void on_stop(int sig)
{
    int saved = errno;
    console_reset_from_signal();
    signal(sig, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    raise(sig); // stops here until fg
    signal(sig, on_stop);
    errno = saved;
}

// fg: the run goes on in its own colours.
void on_continue(int)
{
    int saved = errno;
    console_resume_from_signal();
    errno = saved;
}

// Follows each argument error.
void usage_line()
{
    cprintf("Usage: GBRSCALE  <filename>" LINE_END);
    delay(200);
}

bool is_help_switch(const char *arg)
{
    return strcasecmp(arg, "-?") == 0 || strcasecmp(arg, "-h") == 0;
}

// The console's text must never land in the input or the output (standard
// output redirected into one of them, with no terminal): it would be read
// back or mixed in. Says so on stderr, if that is somewhere else.
bool console_is_a_file_of_the_run(const std::string &input)
{
    std::string output = output_name_for(input);
    const std::string *hit = console_writes_into(input)    ? &input
                             : console_writes_into(output) ? &output
                                                           : nullptr;
    if (!hit)
        return false;
    struct stat err;
    auto is_stderr = [&err](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && same_file(st, err);
    };
    if (fstat(STDERR_FILENO, &err) == 0 && !is_stderr(input) && !is_stderr(output)) {
        std::string msg = "gbrscale: the console output goes into " + printable(*hit) +
                          ", nothing was converted\n";
        if (write(STDERR_FILENO, msg.data(), msg.size()) < 0) {
            // Nowhere left to say it; the status tells.
        }
    }
    return true;
}

int run(int argc, char **argv)
{
    if (argc >= 2 && !(argc == 2 && is_help_switch(argv[1])) &&
        console_is_a_file_of_the_run(argv[1]))
        return EXIT_ERROR;

    draw_title();

    if (argc < 2) {
        noargsmessage();
        return EXIT_OK;
    }
    if (argc == 2 && is_help_switch(argv[1])) {
        cprintf("Sorry no Help file!" LINE_END);
        delay(200);
        return EXIT_OK;
    }

    infile = argv[1];
    FoundFile ffblk;
    if (!find_first_file(infile, &ffblk)) {
        cprintf("ERROR! The file %s does not exist!" LINE_END, printable(infile).c_str());
        usage_line();
        return EXIT_ERROR;
    }
    if (argc > 2) {
        cprintf("ERROR! you gave too many arguments!" LINE_END);
        usage_line();
        return EXIT_ERROR;
    }
    return convert_it();
}

} // namespace

int main(int argc, char **argv)
{
    // The console writes to standard output when there is no terminal, and
    // would write into a file that took its place.
    keep_standard_fds_open("gbrscale", EXIT_ERROR);
    // A console pipe whose reader has gone must not stop the conversion.
    signal(SIGPIPE, SIG_IGN);
    // Over `ulimit -f`, a write fails with EFBIG and takes the error path.
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        catch_signal(sig, on_interrupt);
    catch_signal(SIGTSTP, on_stop);
    catch_signal(SIGCONT, on_continue);
    int status = run(argc, argv);
    console_finish();
    return status;
}
