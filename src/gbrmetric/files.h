// gbrmetric's file handling: the read loop that feeds a converter from a
// stream, and one input file's way to its output, with what is said about
// it. Which inputs there are and where they go is the jobs layer's
// (jobs.h).
#pragma once

#include "gbrmetric/converter.h"
#include "gbrmetric/sniff.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// The standard streams where a file's name would stand in messages and
// --check lines: in parentheses, as grep names standard input, so neither
// reads as a file of that name.
constexpr char STDIN_SHOWN[] = "(standard input)";
constexpr char STDOUT_SHOWN[] = "(standard output)";

// The block gbrmetric's outputs are written in: 2% less CPU than
// OutBuffer's 128 KiB on 64 MB files (bench/).
constexpr size_t OUTPUT_BLOCK = 1 << 18;

// Exit statuses.
constexpr int EXIT_CONVERTED = 0; // every file converted or already metric; --check: none in inches
constexpr int EXIT_INCH = 1;      // --check: some file is in inches
constexpr int EXIT_FAILED = 2;    // a file refused or failed, or a usage error

// What the command line asks for, as main parsed it.
struct CliOptions {
    std::string output;     // -o
    std::string directory;  // -d
    bool in_place = false;  // -i
    std::string backup;     // --backup: the suffix; empty for none
    bool check = false;     // --check
    bool verbose = false;   // -v
    ConvertOptions convert; // --format, --zeros
};

// How one input (a file, or a member of a zip) went.
enum class Outcome {
    converted,
    other, // neither Gerber nor Excellon, in a run of several: copied or left alone
    refused,
    failed
};

// Where a conversion reads from: a file, or a zip's member.
class Stream {
public:
    virtual ~Stream() = default;
    // Up to `n` bytes; 0 at the end; -1 on an error, with errno set.
    virtual ssize_t read(char *p, size_t n) = 0;
};

// A descriptor as a stream, counting what it gave.
class FdStream : public Stream {
public:
    explicit FdStream(int fd) : fd_(fd) {}
    ssize_t read(char *p, size_t n) override;
    off_t total() const { return total_; }

private:
    int fd_;
    off_t total_ = 0;
};

// What a stream turned out to be.
struct Converted {
    Sniffed kind = Sniffed::gerber;
    Report report;
    // Of a file of neither kind: why it still holds inches ("a drill
    // report"), or empty.
    std::string inches_left;
    // Why it was refused.
    Refusal refusal;
};

// A file of neither kind: refused (an input given alone), copied to the
// output unchanged, or skipped unread.
enum class Others { refused, copied, skipped };

// Reads `in` to its end through the converter its content asks for, into
// `out` (not flushed). `name` is what the stream is called (for the
// companion check), `shown` how messages name it. Read errors are reported
// here; a refusal is left in `got` for the caller, who may know better
// (the input changed while it was read).
Outcome convert_stream(Stream &in, OutBuffer &out, const ConvertOptions &options,
                       const std::string &name, const std::string &shown, Others others,
                       Converted &got);

// An input the jobs layer opened: its name, as messages show it, its
// descriptor and what fstat said of it.
struct Input {
    std::string name, shown;
    int fd = -1;
    struct stat st {};
};

// Converts one opened input to where the options send it; `several` when
// it is one of several inputs, where files of neither kind are not refused.
// `unit` gets the unit its coordinates were in.
Outcome convert_file(const CliOptions &options, const Input &input, bool several, Unit &unit);

// Where a conversion waits until it is whole (standard output's, a zip's
// members): $TMPDIR, or /tmp when that is unset or empty, as for mktemp(1).
std::string spool_directory();

// A new file in `dir` with no name, open to write and read back; -1 and
// errno when none can be made.
int open_spool(const std::string &dir);

class OutputFile;

// Opens `name` for the conversion of the input shown as `shown` (`in_st`
// what fstat said of it), with the rules -o, -d or -i ask for; false, said
// why, when it cannot be.
bool open_output(OutputFile &file, const CliOptions &options, const std::string &shown,
                 const struct stat &in_st, const std::string &name);

// --backup: the opened input `fd`, named `name`, is also given the name
// NAME plus the suffix, in place of any file there, just before -i replaces
// it: the backup is the very file, its mode, owner and times kept. False,
// said why, when it cannot be.
bool keep_backup(int fd, const std::string &name, const std::string &suffix);

// "SHOWN:LINE: what is wrong" for a refused stream.
std::string refusal_message(const std::string &shown, const Converted &got);

// What --check and -v add after the unit: " (format from FILE)",
// " (format assumed)" and the like, or "".
std::string assumed_note(const Report &r);

// "inch", "mm", "inch and mm" or "no unit".
const char *unit_name(Unit u);

// "Gerber" or "Excellon".
const char *kind_name(Sniffed k);

// For messages: "gbrmetric: " followed by `what` and a line end, on stderr.
void complain(const std::string &what);

// "NAME: DOING: the system's reason", from errno.
std::string system_error(const std::string &name, const char *doing);
