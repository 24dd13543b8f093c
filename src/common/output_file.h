// Where the pass writes: a temporary file beside the output, renamed over it
// once everything is whole, so a failure or an interrupt leaves the earlier
// output as it was. Links and devices are written in place.
#pragma once

#include <string>
#include <sys/stat.h>

// One output being written. The pass opens it, writes to fd(), and then
// either commits or discards it.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    enum class Opened { ok, failed, is_input };

    // Prepares `name` for the input described by `input`. Nothing that
    // exists is changed unless the result is `ok`; `is_input` means the
    // name turned out to be the input itself once open.
    Opened open(const std::string &name, const struct stat &input);

    int fd() const { return fd_; }

    // Closes the output and puts it in place. False when that failed; the
    // output is then discarded.
    bool commit();

    // Throws away what was written: the temporary file is removed, an
    // output written in place is emptied (and removed when it is a plain
    // file of its own).
    void discard();

private:
    bool open_in_place();

    int fd_ = -1;
    std::string name_;   // the output as named
    std::string target_; // what the temporary file replaces: name_ or a link's target
    std::string temp_;   // the temporary file; empty when writing in place
};

// From a signal handler: discards the output under way, if any.
// Async-signal-safe.
void discard_output_from_signal();
