#include "gbrmetric/files.h"

#include "common/output_file.h"
#include "gbrmetric/companion.h"
#include "gbrmetric/others.h"
#include "gbrmetric/quote.h"
#include "gbrmetric/sniff.h"
#include "platform/file_identity.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --check converts into nothing, to learn the unit and any refusal.
class DiscardOut : public OutBuffer {
    bool drain(const char *, size_t) override { return true; }
};

// The read buffer, one for the whole run: fixed memory whatever the input.
char chunk[1 << 16];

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

// Reads from `in` until `n` bytes or its end; -1 on an error. `ended` says
// whether the end was seen, so that a terminal's one Ctrl-D ends the input
// rather than being read past.
ssize_t read_up_to(Stream &in, char *p, size_t n, bool &ended)
{
    size_t got = 0;
    ended = false;
    while (got < n) {
        ssize_t r = in.read(p + got, n - got);
        if (r < 0)
            return -1;
        if (r == 0) {
            ended = true;
            break;
        }
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// One input, opened by the caller, to its output.
class Job {
public:
    Job(const CliOptions &options, const Input &input, bool several)
        : options_(options), input_(input.name), shown_(input.shown), in_(input.fd),
          in_st_(input.st), several_(several)
    {
    }
    Outcome run(Unit &unit);

private:
    Outcome convert(OutBuffer &out, Unit &unit, bool copy_others = true);
    Outcome to_stdout(Unit &unit);
    Outcome to_file(const std::string &name, Unit &unit);
    std::string output_name() const;
    bool is_neither_kind() const;

    const CliOptions &options_;
    std::string input_;
    std::string shown_; // the input's name in messages
    int in_ = -1;
    struct stat in_st_ {};
    bool several_; // one of several inputs: files of neither kind are not refused
    Converted got_;
    // " (format assumed)" when coordinates were read in a default format,
    // " (format from FILE)" when in a companion file's.
    std::string assumed_;
    std::string spool_; // where standard output's conversion waits, in messages
};

Outcome Job::convert(OutBuffer &out, Unit &unit, bool copy_others)
{
    FdStream in(in_);
    ConvertOptions how = options_.convert;
    // A drill file's format may be in a file beside it, unless the command
    // line gives all of it.
    if (S_ISREG(in_st_.st_mode) && in_ != STDIN_FILENO && companion_wanted(how))
        find_companion(input_, in_st_, how.companion);
    Outcome done = convert_stream(
        in, out, how, input_, shown_,
        several_ ? (copy_others ? Others::copied : Others::skipped) : Others::refused, got_);
    // Rewritten while it was read (an editor saved): neither version's
    // conversion, nor a fault of the file's at the line where the two met.
    const char *changed = ": changed while it was read; nothing written";
    bool regular = S_ISREG(in_st_.st_mode);
    if (done == Outcome::refused) {
        complain(regular && !unchanged_since(in_, in_st_) ? shown_ + changed
                                                          : refusal_message(shown_, got_));
        return done;
    }
    if (done == Outcome::failed)
        return done;
    if (!out.flush()) {
        complain(
            system_error(options_.check ? shown_ : quoted_name(output_name()), "cannot write"));
        return Outcome::failed;
    }
    bool read_all = done == Outcome::converted || copy_others;
    // A shrink shows as an early end where the size is real: sysfs reports
    // 4096 and no blocks, whatever a file holds.
    bool cut_short = in_st_.st_blocks > 0 && in.total() < in_st_.st_size;
    if (regular && read_all && (cut_short || !unchanged_since(in_, in_st_))) {
        complain(shown_ + changed);
        return Outcome::failed;
    }
    if (done == Outcome::other)
        return done;
    unit = got_.report.unit;
    const Report &r = got_.report;
    assumed_ = assumed_note(r);
    if (options_.verbose)
        complain(shown_ + ": " + kind_name(got_.kind) + ", " + unit_name(unit) + assumed_ + ": " +
                 got_.report.details);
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

} // namespace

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

namespace {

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
        complain(system_error(STDOUT_SHOWN, "cannot write"));
        return Outcome::failed;
    }
    std::string dir = spool_directory();
    spool_ = "standard output's spool in " + dir;
    int fd = open_spool(dir);
    if (fd < 0) {
        complain(system_error(spool_, "cannot create"));
        return Outcome::failed;
    }
    FdOut out(fd, OUTPUT_BLOCK);
    Outcome done = convert(out, unit);
    if (done == Outcome::converted) {
        if (lseek(fd, 0, SEEK_SET) != 0) {
            complain(system_error(spool_, "cannot read"));
            done = Outcome::failed;
        }
        FdOut stdout_out(STDOUT_FILENO, OUTPUT_BLOCK);
        for (ssize_t n; done == Outcome::converted && (n = read_full(fd, chunk, sizeof chunk));) {
            if (n < 0) {
                complain(system_error(spool_, "cannot read"));
                done = Outcome::failed;
            } else {
                stdout_out.put(chunk, static_cast<size_t>(n));
            }
        }
        if (done == Outcome::converted && !stdout_out.flush()) {
            complain(system_error(STDOUT_SHOWN, "cannot write"));
            done = Outcome::failed;
        }
    }
    close(fd);
    return done;
}

Outcome Job::to_file(const std::string &name, Unit &unit)
{
    OutputFile file("gbrmetric");
    if (!open_output(file, options_, shown_, in_st_, name))
        return Outcome::failed;
    FdOut out(file.fd(), OUTPUT_BLOCK);
    Outcome done = convert(out, unit);
    if (done != Outcome::converted && done != Outcome::other) {
        file.discard();
        return done;
    }
    if (!options_.backup.empty() && !keep_backup(in_, input_, options_.backup)) {
        file.discard();
        return Outcome::failed;
    }
    if (!file.commit()) {
        complain(quoted_name(name) + ": cannot write: " + file.reason());
        return Outcome::failed;
    }
    return done;
}

// The start of a regular input, read without moving its offset, to tell
// whether -i has anything to do with it.
bool Job::is_neither_kind() const
{
    size_t n = 0;
    while (n < SNIFF_SIZE) {
        ssize_t r = pread(in_, chunk + n, SNIFF_SIZE - n, static_cast<off_t>(n));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        n += static_cast<size_t>(r);
    }
    return neither_kind(sniff(chunk, n), chunk, n);
}

Outcome Job::run(Unit &unit)
{
    Outcome done;
    const char *left = "copied unchanged";
    if (options_.check) {
        DiscardOut out;
        done = convert(out, unit, false);
        left = "left as it is";
        if (done == Outcome::converted)
            printf("%s: %s, %s%s\n", shown_.c_str(), kind_name(got_.kind), unit_name(unit),
                   assumed_.c_str());
        else if (done == Outcome::other)
            printf("%s: neither Gerber nor Excellon\n", shown_.c_str());
    } else if (options_.output.empty() && options_.directory.empty() && !options_.in_place) {
        done = to_stdout(unit);
    } else if (options_.in_place && several_ && S_ISREG(in_st_.st_mode) && is_neither_kind()) {
        // Nothing to convert: the file is not even opened for writing.
        DiscardOut out;
        done = convert(out, unit, false);
        left = "left as it is";
    } else {
        done = to_file(output_name(), unit);
    }
    if (done == Outcome::other) {
        if (options_.verbose)
            complain(shown_ + ": neither Gerber nor Excellon, " + left);
        if (!got_.inches_left.empty())
            complain(shown_ + ": warning: " + left + ": " + got_.inches_left);
    }
    return done;
}

} // namespace

Outcome convert_file(const CliOptions &options, const Input &input, bool several, Unit &unit)
{
    return Job(options, input, several).run(unit);
}

bool open_output(OutputFile &file, const CliOptions &options, const std::string &shown,
                 const struct stat &in_st, const std::string &name)
{
    const std::string out = quoted_name(name);
    if (options.in_place && (!S_ISREG(in_st.st_mode) || in_st.st_nlink > 1)) {
        complain(shown + (S_ISREG(in_st.st_mode)
                              ? ": has other names (hard links), which -i would leave behind"
                              : ": not a regular file, cannot be replaced in place"));
        return false;
    }
    file.on_lock_wait([&out] {
        complain(out + ": waiting for another process's lock on it (at most " +
                 std::to_string(OutputFile::lock_wait_seconds) + " s)");
    });
    // In place, the input is what gets replaced: it is not to be taken for
    // an output that is the input, and it is replaced whole or not at all.
    struct stat as_input = in_st;
    OutputFile::Rules rules;
    if (options.in_place)
        as_input.st_ino = 0, as_input.st_dev = 0, rules.in_place = false;
    else
        rules.named_directory = true;
    OutputFile::Opened opened = file.open(name, as_input, rules);
    if (opened == OutputFile::Opened::is_input) {
        complain(out + ": is the input file; -i replaces an input");
        return false;
    }
    if (opened != OutputFile::Opened::ok) {
        complain(out + ": cannot write: " + file.reason());
        return false;
    }
    return true;
}

bool keep_backup(int fd, const std::string &name, const std::string &suffix)
{
    // Linked from the descriptor, not the name, which someone may have
    // swapped since the open; first under a name of its own, then renamed
    // over the backup's, so an old backup (or a link planted there) is
    // replaced, never written through.
    std::string backup = name + suffix;
    size_t slash = backup.rfind('/');
    std::string dir = slash == std::string::npos ? "" : backup.substr(0, slash + 1);
    std::string from = "/proc/self/fd/" + std::to_string(fd);
    for (unsigned tries = 0; tries < 100; ++tries) {
        char tag[16];
        snprintf(tag, sizeof tag, "%06x", static_cast<unsigned>(random()) & 0xffffff);
        std::string temp = dir + ".backup.gbrmetric-" + tag;
        if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        if (rename(temp.c_str(), backup.c_str()) == 0)
            return true;
        int err = errno;
        unlink(temp.c_str());
        errno = err;
        break;
    }
    complain(system_error(quoted_name(backup), "cannot keep the backup") + "; nothing replaced");
    return false;
}

std::string refusal_message(const std::string &shown, const Converted &got)
{
    return shown + ":" + std::to_string(got.refusal.line) + ": " + got.refusal.what;
}

std::string assumed_note(const Report &r)
{
    return !r.format_from.empty()               ? " (format from " + r.format_from + ")"
           : r.unit_assumed && r.format_assumed ? " (unit and format assumed)"
           : r.unit_assumed                     ? " (unit assumed)"
           : r.format_assumed                   ? " (format assumed)"
                                                : "";
}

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

const char *kind_name(Sniffed k) { return k == Sniffed::excellon ? "Excellon" : "Gerber"; }

std::string system_error(const std::string &name, const char *doing)
{
    return name + ": " + doing + ": " + strerror(errno);
}

void complain(const std::string &what)
{
    // Unbuffered: each message is out before the next file is begun.
    fprintf(stderr, "gbrmetric: %s\n", what.c_str());
}

ssize_t FdStream::read(char *p, size_t n)
{
    ssize_t r;
    do
        r = ::read(fd_, p, n);
    while (r < 0 && errno == EINTR);
    if (r > 0)
        total_ += r;
    return r;
}

Outcome convert_stream(Stream &in, OutBuffer &out, const ConvertOptions &options,
                       const std::string &name, const std::string &shown, Others others,
                       Converted &got)
{
    bool ended = false;
    ssize_t n = read_up_to(in, chunk, SNIFF_SIZE, ended);
    if (n < 0) {
        complain(system_error(shown, "cannot read"));
        return Outcome::failed;
    }
    long line = 1;
    got.kind = sniff(chunk, static_cast<size_t>(n), &line);
    if (others != Others::refused && neither_kind(got.kind, chunk, static_cast<size_t>(n))) {
        got.inches_left =
            inches_left(name, chunk, static_cast<size_t>(n), got.kind == Sniffed::binary);
        if (others == Others::skipped)
            return Outcome::other;
        // Copied as it is, so the package stays whole.
        out.put(chunk, static_cast<size_t>(n));
        while (!ended && !out.failed()) {
            ssize_t r = in.read(chunk, sizeof chunk);
            if (r < 0) {
                complain(system_error(shown, "cannot read"));
                return Outcome::failed;
            }
            ended = r == 0;
            out.put(chunk, static_cast<size_t>(r));
        }
        return Outcome::other;
    }
    if (got.kind == Sniffed::binary) {
        got.refusal = {line, "binary data, not a Gerber or Excellon file"};
        return Outcome::refused;
    }
    if (others == Others::refused && neither_kind(got.kind, chunk, static_cast<size_t>(n))) {
        // Said so, rather than the Gerber reader's complaint about its first
        // bytes; a blank file still converts to itself.
        const char *at = first_statement(chunk, static_cast<size_t>(n)), *end = chunk + n;
        line = 1 + static_cast<long>(std::count(static_cast<const char *>(chunk), at, '\n'));
        if (at < end) {
            const char *eol = static_cast<const char *>(memchr(at, '\n', end - at));
            size_t first = eol ? static_cast<size_t>(eol - at) : static_cast<size_t>(end - at);
            got.refusal = {line, "neither Gerber nor Excellon: it starts with " +
                                     quote_input(at, first - (first > 0 && at[first - 1] == '\r'))};
            return Outcome::refused;
        }
    }
    std::unique_ptr<Converter> conv = got.kind == Sniffed::excellon
                                          ? make_excellon_converter(out, options)
                                          : make_gerber_converter(out, options);
    bool ok = conv->feed(chunk, static_cast<size_t>(n));
    while (ok && !ended && !out.failed()) {
        ssize_t r = in.read(chunk, sizeof chunk);
        if (r < 0) {
            complain(system_error(shown, "cannot read"));
            return Outcome::failed;
        }
        ended = r == 0;
        ok = conv->feed(chunk, static_cast<size_t>(r));
    }
    if (ok && !out.failed())
        ok = conv->finish();
    if (!ok) {
        got.refusal = conv->refusal();
        return Outcome::refused;
    }
    got.report = conv->report();
    return Outcome::converted;
}
