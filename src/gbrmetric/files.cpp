#include "gbrmetric/files.h"

#include "common/output_file.h"
#include "gbrmetric/sniff.h"
#include "platform/file_identity.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --check converts into nothing, to learn the unit and any refusal.
class DiscardOut : public OutBuffer {
    bool drain(const char *, size_t) override { return true; }
};

const char STDIN_NAME[] = "(standard input)";

// The read buffer, one for the whole run: fixed memory whatever the input.
char chunk[1 << 16];

// How one input went.
enum class Outcome { converted, refused, failed };

std::string system_error(const std::string &name, const char *doing)
{
    return name + ": " + doing + ": " + strerror(errno);
}

// Reads until `n` bytes or the end; -1 on an error.
ssize_t read_full(int fd, char *p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

const char *kind_name(Sniffed k) { return k == Sniffed::excellon ? "Excellon" : "Gerber"; }

const char *unit_name(Unit u)
{
    switch (u) {
    case Unit::inch:
        return "inch";
    case Unit::mm:
        return "mm";
    case Unit::mixed:
        return "inch and mm";
    case Unit::unknown:
        break;
    }
    return "no unit";
}

// One input, from opening to its output in place.
class Job {
public:
    Job(const CliOptions &options, std::string input) : options_(options), input_(std::move(input))
    {
    }
    Outcome run(Unit &unit);

private:
    bool open_input();
    Outcome convert(OutBuffer &out, Unit &unit);
    Outcome to_stdout(Unit &unit);
    Outcome to_file(const std::string &name, Unit &unit);
    std::string output_name() const;

    const CliOptions &options_;
    std::string input_;
    std::string shown_; // the input's name in messages
    int in_ = -1;
    struct stat in_st_ {};
    Sniffed kind_ = Sniffed::gerber;
    // " (format assumed)" when coordinates were read in a default format.
    const char *assumed_ = "";
    std::string spool_; // where standard output's conversion waits, in messages
};

bool Job::open_input()
{
    if (input_ == "-") {
        shown_ = STDIN_NAME;
        in_ = STDIN_FILENO;
    } else {
        shown_ = input_;
        in_ = open(input_.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_ < 0) {
            complain(system_error(shown_, "cannot open"));
            return false;
        }
    }
    if (fstat(in_, &in_st_) != 0) {
        complain(system_error(shown_, "cannot read"));
        return false;
    }
    if (S_ISDIR(in_st_.st_mode)) {
        complain(shown_ + ": is a directory");
        return false;
    }
    return true;
}

Outcome Job::convert(OutBuffer &out, Unit &unit)
{
    ssize_t n = read_full(in_, chunk, SNIFF_SIZE);
    if (n < 0) {
        complain(system_error(shown_, "cannot read"));
        return Outcome::failed;
    }
    long line = 1;
    kind_ = sniff(chunk, static_cast<size_t>(n), &line);
    if (kind_ == Sniffed::binary) {
        complain(shown_ + ":" + std::to_string(line) +
                 ": binary data, not a Gerber or Excellon file");
        return Outcome::refused;
    }
    std::unique_ptr<Converter> conv = kind_ == Sniffed::excellon
                                          ? make_excellon_converter(out, options_.convert)
                                          : make_gerber_converter(out, options_.convert);
    off_t total = n;
    bool ok = conv->feed(chunk, static_cast<size_t>(n));
    while (ok && !out.failed()) {
        ssize_t r = read(in_, chunk, sizeof chunk);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            complain(system_error(shown_, "cannot read"));
            return Outcome::failed;
        }
        if (r == 0)
            break;
        total += r;
        ok = conv->feed(chunk, static_cast<size_t>(r));
    }
    if (ok && !out.failed())
        ok = conv->finish();
    // Rewritten while it was read (an editor saved): neither version's
    // conversion, nor a fault of the file's at the line where the two met.
    const char *changed = ": changed while it was read; nothing written";
    bool regular = S_ISREG(in_st_.st_mode);
    if (!ok) {
        if (regular && !unchanged_since(in_, in_st_)) {
            complain(shown_ + changed);
            return Outcome::failed;
        }
        const Refusal &why = conv->refusal();
        complain(shown_ + ":" + std::to_string(why.line) + ": " + why.what);
        return Outcome::refused;
    }
    if (!out.flush()) {
        complain(system_error(options_.check ? shown_ : output_name(), "cannot write"));
        return Outcome::failed;
    }
    if (regular && (total < in_st_.st_size || !unchanged_since(in_, in_st_))) {
        complain(shown_ + changed);
        return Outcome::failed;
    }
    Report r = conv->report();
    unit = r.unit;
    assumed_ = r.format_assumed ? " (format assumed)" : "";
    if (options_.verbose)
        complain(shown_ + ": " + kind_name(kind_) + ", " + unit_name(r.unit) + assumed_ + ": " +
                 r.details);
    return Outcome::converted;
}

std::string Job::output_name() const
{
    if (!options_.output.empty())
        return options_.output;
    if (options_.in_place)
        return input_;
    if (!options_.directory.empty()) {
        size_t slash = input_.rfind('/');
        return options_.directory + "/" +
               (slash == std::string::npos ? input_ : input_.substr(slash + 1));
    }
    return spool_;
}

// Where standard output's conversion waits until it is whole: $TMPDIR, or
// /tmp when that is unset or empty, as for mktemp(1).
std::string spool_directory()
{
    const char *dir = getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A new file in `dir` with no name, open to write and read back; -1 and
// errno when none can be made. Where the file system has no O_TMPFILE, a
// named one, removed at once.
int open_spool(const std::string &dir)
{
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
    std::string name = dir + "/.gbrmetric-spool-XXXXXX";
    fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd >= 0)
        unlink(name.c_str());
    return fd;
}

// Standard output gets nothing of a refused file: the conversion goes to an
// unnamed temporary file first, copied out once it is whole.
Outcome Job::to_stdout(Unit &unit)
{
    struct stat out_st;
    if (fstat(STDOUT_FILENO, &out_st) == 0 && S_ISREG(out_st.st_mode) &&
        same_file(out_st, in_st_)) {
        complain(shown_ + ": standard output is the input file; nothing written");
        return Outcome::failed;
    }
    // A closed standard output (`>&-`, read-only in its place) fails an empty
    // write: known before the input is read.
    if (write(STDOUT_FILENO, "", 0) < 0) {
        complain(system_error("standard output", "cannot write"));
        return Outcome::failed;
    }
    std::string dir = spool_directory();
    spool_ = "standard output's spool in " + dir;
    int fd = open_spool(dir);
    if (fd < 0) {
        complain(system_error(spool_, "cannot create"));
        return Outcome::failed;
    }
    FdOut out(fd);
    Outcome done = convert(out, unit);
    if (done == Outcome::converted) {
        if (lseek(fd, 0, SEEK_SET) != 0) {
            complain(system_error(spool_, "cannot read"));
            done = Outcome::failed;
        }
        FdOut stdout_out(STDOUT_FILENO);
        for (ssize_t n; done == Outcome::converted && (n = read_full(fd, chunk, sizeof chunk));) {
            if (n < 0) {
                complain(system_error(spool_, "cannot read"));
                done = Outcome::failed;
            } else {
                stdout_out.put(chunk, static_cast<size_t>(n));
            }
        }
        if (done == Outcome::converted && !stdout_out.flush()) {
            complain(system_error("standard output", "cannot write"));
            done = Outcome::failed;
        }
    }
    close(fd);
    return done;
}

Outcome Job::to_file(const std::string &name, Unit &unit)
{
    if (options_.in_place && (!S_ISREG(in_st_.st_mode) || in_st_.st_nlink > 1)) {
        complain(shown_ + (S_ISREG(in_st_.st_mode)
                               ? ": has other names (hard links), which -i would leave behind"
                               : ": not a regular file, cannot be replaced in place"));
        return Outcome::failed;
    }
    OutputFile file("gbrmetric");
    file.on_lock_wait([&name] {
        complain(name + ": waiting for another process's lock on it (at most " +
                 std::to_string(OutputFile::lock_wait_seconds) + " s)");
    });
    // In place, the input is what gets replaced: it is not to be taken for
    // an output that is the input, and it is replaced whole or not at all.
    struct stat as_input = in_st_;
    OutputFile::Rules rules;
    if (options_.in_place)
        as_input.st_ino = 0, as_input.st_dev = 0, rules.in_place = false;
    else
        rules.named_directory = true;
    OutputFile::Opened opened = file.open(name, as_input, rules);
    if (opened == OutputFile::Opened::is_input) {
        complain(name + ": is the input file; -i replaces an input");
        return Outcome::failed;
    }
    if (opened != OutputFile::Opened::ok) {
        complain(name + ": cannot write: " + file.reason());
        return Outcome::failed;
    }
    FdOut out(file.fd());
    Outcome done = convert(out, unit);
    if (done != Outcome::converted) {
        file.discard();
        return done;
    }
    if (!file.commit()) {
        complain(name + ": cannot write: " + file.reason());
        return Outcome::failed;
    }
    return done;
}

Outcome Job::run(Unit &unit)
{
    if (!open_input())
        return Outcome::failed;
    Outcome done;
    if (options_.check) {
        DiscardOut out;
        done = convert(out, unit);
        if (done == Outcome::converted)
            printf("%s: %s, %s%s\n", shown_.c_str(), kind_name(kind_), unit_name(unit), assumed_);
    } else if (options_.output.empty() && options_.directory.empty() && !options_.in_place) {
        done = to_stdout(unit);
    } else {
        done = to_file(output_name(), unit);
    }
    if (in_ != STDIN_FILENO)
        close(in_);
    return done;
}

} // namespace

void complain(const std::string &what)
{
    // Unbuffered: each message is out before the next file is begun.
    fprintf(stderr, "gbrmetric: %s\n", what.c_str());
}

int run_files(const CliOptions &options, const std::vector<std::string> &inputs)
{
    bool failed = false, inch = false;
    std::set<std::string> written; // -d: each output name once
    for (const std::string &input : inputs) {
        if (!options.directory.empty() && input == "-") {
            complain("standard input cannot go to a directory: use -o");
            failed = true;
            continue;
        }
        if (options.in_place && input == "-") {
            complain("standard input cannot be replaced in place");
            failed = true;
            continue;
        }
        Job job(options, input);
        if (!options.directory.empty()) {
            size_t slash = input.rfind('/');
            std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
            if (!written.insert(base).second) {
                complain(input + ": " + options.directory + "/" + base +
                         " was written from an earlier file of this run; not replaced");
                failed = true;
                continue;
            }
        }
        Unit unit = Unit::unknown;
        if (job.run(unit) != Outcome::converted)
            failed = true;
        else if (unit == Unit::inch || unit == Unit::mixed)
            inch = true;
    }
    // Data can still be lost at close (NFS, quotas): that is a write failure.
    if (fflush(stdout) != 0 || ferror(stdout) || (close(STDOUT_FILENO) != 0 && errno != EBADF)) {
        complain(system_error("standard output", "cannot write"));
        failed = true;
    }
    if (failed)
        return EXIT_FAILED;
    return options.check && inch ? EXIT_INCH : EXIT_CONVERTED;
}
