#include "gbrmetric/jobs.h"

#include "gbrmetric/quote.h"
#include "gbrmetric/zip_package.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// -d DIR: made when missing (one level, as mkdir does, the mode from the
// umask); anything else there than a directory is one error before any
// input is read.
bool prepare_directory(const std::string &dir, bool verbose)
{
    if (mkdir(dir.c_str(), 0777) == 0) {
        if (verbose)
            complain("created directory " + quoted_name(dir));
        return true;
    }
    if (errno != EEXIST) {
        complain(system_error(quoted_name(dir), "cannot create the directory"));
        return false;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        complain(system_error(quoted_name(dir), "cannot use the directory"));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        complain(quoted_name(dir) + ": not a directory, so -d cannot write into it");
        return false;
    }
    return true;
}

// `in_place`: opened without waiting, since -i refuses whatever is not a
// regular file and a FIFO with no writer would otherwise hang the run.
bool open_input(const std::string &name, bool in_place, Input &in)
{
    in.name = name;
    if (name == "-") {
        in.shown = STDIN_SHOWN;
        in.fd = STDIN_FILENO;
    } else {
        in.shown = quoted_name(name);
        in.fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | (in_place ? O_NONBLOCK : 0));
        if (in.fd < 0) {
            complain(system_error(in.shown, "cannot open"));
            return false;
        }
    }
    if (fstat(in.fd, &in.st) != 0) {
        complain(system_error(in.shown, "cannot read"));
        return false;
    }
    if (in_place && S_ISREG(in.st.st_mode) && fcntl(in.fd, F_SETFL, O_RDONLY) != 0) {
        complain(system_error(in.shown, "cannot read"));
        return false;
    }
    if (S_ISDIR(in.st.st_mode)) {
        complain(in.shown + ": is a directory");
        return false;
    }
    return true;
}

} // namespace

int run_files(const CliOptions &options, const std::vector<std::string> &inputs)
{
    if (!options.directory.empty() && !prepare_directory(options.directory, options.verbose))
        return EXIT_FAILED;
    bool failed = false, inch = false;
    bool several = inputs.size() > 1;
    std::set<std::string> written; // -d: each output name once
    for (const std::string &name : inputs) {
        if (!options.directory.empty() && name == "-") {
            complain("standard input cannot go to a directory: use -o");
            failed = true;
            continue;
        }
        if (options.in_place && name == "-") {
            complain("standard input cannot be replaced in place");
            failed = true;
            continue;
        }
        if (!options.directory.empty()) {
            size_t slash = name.rfind('/');
            std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
            if (!written.insert(base).second) {
                complain(quoted_name(name) + ": " + quoted_name(options.directory + "/" + base) +
                         " was written from an earlier file of this run; not replaced");
                failed = true;
                continue;
            }
        }
        Input in;
        Unit unit = Unit::unknown;
        Outcome done = !open_input(name, options.in_place, in) ? Outcome::failed
                       : is_zip(in) ? convert_zip(options, in, unit, written)
                                    : convert_file(options, in, several, unit);
        if (in.fd > STDIN_FILENO)
            close(in.fd);
        if (done == Outcome::refused || done == Outcome::failed)
            failed = true;
        else if (unit == Unit::inch || unit == Unit::mixed)
            inch = true;
    }
    // Data can still be lost at close (NFS, quotas): that is a write failure.
    if (fflush(stdout) != 0 || ferror(stdout) || (close(STDOUT_FILENO) != 0 && errno != EBADF)) {
        complain(system_error(STDOUT_SHOWN, "cannot write"));
        failed = true;
    }
    if (failed)
        return EXIT_FAILED;
    return options.check && inch ? EXIT_INCH : EXIT_CONVERTED;
}
