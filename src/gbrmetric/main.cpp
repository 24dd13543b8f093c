// gbrmetric: converts inch Gerber and Excellon files to millimetres,
// exactly. main reads the command line and hands the files over.
#include "common/output_file.h"
#include "common/process.h"
#include "gbrmetric/jobs.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef GBRMETRIC_VERSION
#define GBRMETRIC_VERSION "unknown"
#endif

namespace {

const char usage_text[] =
    "Usage: gbrmetric [OPTION]... [FILE]...\n"
    "Converts inch Gerber (RS-274X) and Excellon drill files to millimetres, exactly.\n"
    "With no FILE, or FILE -, reads standard input; one FILE goes to standard output.\n"
    "Among several FILEs, one that is neither Gerber nor Excellon (a README, a PDF,\n"
    "a report) is copied by -d, listed by --check and left alone by -i. A zip FILE\n"
    "is such a package: -o writes a new zip, -d its members, -i replaces it.\n"
    "\n"
    "  -o, --output=OUT       write the converted FILE to OUT\n"
    "  -d, --directory=DIR    write each FILE under its own name into DIR (made when\n"
    "                         missing)\n"
    "  -i, --in-place         replace each FILE with its conversion\n"
    "      --backup[=SUFFIX]  with -i: keep each FILE as it was under FILE and SUFFIX\n"
    "                         (~ when not given)\n"
    "      --check            write nothing; print each FILE's kind and unit\n"
    "      --format=I.D       drill files: digits of an implied-format coordinate\n"
    "      --zeros=LZ|TZ      drill files: which zeros such a coordinate keeps\n"
    "  -v, --verbose          say on standard error what was converted, per file\n"
    "  -h, --help             print this help and exit\n"
    "      --version          print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  every file converted or already metric, or (among several) neither kind,\n"
    "     copied or left alone; with --check, no file is in inches\n"
    "  1  with --check: a Gerber or Excellon file is in inches\n"
    "  2  a file was refused or could not be read or written (the others are still\n"
    "     done), or the command line is wrong\n"
    "  128+N  ended by signal N; the output being written is not made or replaced\n";

// GNU's form: name, package and version; copyright; licence; warranty.
const char version_text[] = "gbrmetric (gbrscale) " GBRMETRIC_VERSION "\n"
                            "Copyright (C) 2026 the gbrscale developers.\n"
                            "License MIT: <https://opensource.org/licenses/MIT>.\n"
                            "This is free software: you are free to change and redistribute it.\n"
                            "There is NO WARRANTY, to the extent permitted by law.\n";

// Ctrl-C, a kill or a closed terminal: no half-written output, then the
// default end, so the caller sees it.
void on_interrupt(int sig)
{
    discard_output_from_signal();
    signal(sig, SIG_DFL);
    raise(sig);
}

int usage_error(const std::string &what)
{
    complain(what);
    fputs("Try 'gbrmetric --help' for more information.\n", stderr);
    return EXIT_FAILED;
}

// --help and --version: the text, or why it could not be written.
int print(const char *text)
{
    if (fputs(text, stdout) >= 0 && fflush(stdout) == 0)
        return EXIT_CONVERTED;
    complain(system_error(STDOUT_SHOWN, "cannot write"));
    return EXIT_FAILED;
}

bool parse_format(const char *arg, ConvertOptions &c)
{
    int i = 0, d = 0, used = 0;
    if (sscanf(arg, "%d.%d%n", &i, &d, &used) != 2 || arg[used] != '\0' || i < 0 || d < 0 ||
        i > 6 || d > 6 || i + d == 0)
        return false;
    c.integer_digits = i;
    c.decimal_digits = d;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    keep_standard_fds_open("gbrmetric", EXIT_FAILED, true);
    // Over `ulimit -f`, a write fails with EFBIG and takes the error path,
    // which removes the temporary file; the signal would leave it behind.
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        catch_signal(sig, on_interrupt);

    enum { CHECK = 256, VERSION, FORMAT, ZEROS, BACKUP };
    static const option long_options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"directory", required_argument, nullptr, 'd'},
        {"in-place", no_argument, nullptr, 'i'},
        {"backup", optional_argument, nullptr, BACKUP},
        {"check", no_argument, nullptr, CHECK},
        {"format", required_argument, nullptr, FORMAT},
        {"zeros", required_argument, nullptr, ZEROS},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, VERSION},
        {nullptr, 0, nullptr, 0},
    };
    CliOptions o;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":o:d:ivh", long_options, nullptr)) != -1;) {
        switch (c) {
        case 'o':
            o.output = optarg;
            break;
        case 'd':
            o.directory = optarg;
            break;
        case 'i':
            o.in_place = true;
            break;
        case CHECK:
            o.check = true;
            break;
        case BACKUP:
            o.backup = optarg ? optarg : "~";
            if (o.backup.empty() || o.backup.find('/') != std::string::npos)
                return usage_error("--backup wants a suffix without '/', such as ~ or .orig");
            break;
        case FORMAT:
            if (!parse_format(optarg, o.convert))
                return usage_error(std::string("--format wants I.D, such as 2.4, each 0 to 6: ") +
                                   optarg);
            break;
        case ZEROS:
            if (strcmp(optarg, "LZ") == 0)
                o.convert.zeros = ConvertOptions::Zeros::leading_kept;
            else if (strcmp(optarg, "TZ") == 0)
                o.convert.zeros = ConvertOptions::Zeros::trailing_kept;
            else
                return usage_error(std::string("--zeros wants LZ or TZ: ") + optarg);
            break;
        case 'v':
            o.verbose = true;
            break;
        case 'h':
            return print(usage_text);
        case VERSION:
            return print(version_text);
        case ':':
            return usage_error(std::string("option ") + argv[optind - 1] + " needs a value");
        default:
            return usage_error(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    std::vector<std::string> inputs(argv + optind, argv + argc);
    if (inputs.empty())
        inputs.push_back("-");

    int places = !o.output.empty() + !o.directory.empty() + o.in_place + o.check;
    if (places > 1)
        return usage_error("-o, -d, -i and --check exclude each other");
    if (!o.backup.empty() && !o.in_place)
        return usage_error("--backup keeps what -i replaces: it goes with -i");
    if (inputs.size() > 1 && !o.check && o.directory.empty() && !o.in_place)
        return usage_error("several files need -d DIR or -i");
    return run_files(o, inputs);
}
