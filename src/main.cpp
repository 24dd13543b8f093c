// gbrscale: copies a Gerber file to a .MET file with every X.XXXin value
// rewritten in millimetres. main reads the command line and hands over.
#include "gbrscale/pass.h"
#include "gbrscale/run_state.h"
#include "gbrscale/screens.h"
#include "platform/console.h"
#include "platform/dirsearch.h"

#include <csignal>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {

// A file opened later must never land on fd 0-2: the console writes to
// standard output when there is no terminal, and would write into it.
void keep_standard_fds_open()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd)
            _exit(EXIT_ERROR);
}

// Ctrl-C or a kill: no half-written output, the terminal's colours back, and
// then the default end, so the caller sees the signal.
void on_interrupt(int sig)
{
    remove_partial_output_from_signal();
    console_reset_from_signal();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Follows each argument error.
void usage_line()
{
    cprintf("Usage: GBRSCALE  <filename>" LINE_END);
    delay(200);
}

int run(int argc, char **argv)
{
    draw_title();

    if (argc < 2) {
        noargsmessage();
        return EXIT_CONVERTED;
    }
    if (argc == 2 && (strcasecmp(argv[1], "-?") == 0 || strcasecmp(argv[1], "-h") == 0)) {
        cprintf("Sorry no Help file!" LINE_END);
        delay(200);
        return EXIT_CONVERTED;
    }

    infile = argv[1];
    outfile = argv[1];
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
    keep_standard_fds_open();
    // A console pipe whose reader has gone must not stop the conversion.
    signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (signal(sig, on_interrupt) == SIG_IGN)
            signal(sig, SIG_IGN); // nohup and the like keep theirs
    int status = run(argc, argv);
    console_finish();
    return status;
}
