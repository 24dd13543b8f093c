// Where a program writes: a temporary file beside the output, renamed over
// it once everything is whole, so a failure or an interrupt leaves the
// earlier output as it was. Hard links, FIFOs and devices are written in
// place, and so is a file in a directory that takes no new file.
//
// Every step works on what one open of the name found, never on the name
// looked up again: the directory is opened once and used through *at()
// calls, a link is followed by the kernel (so its link protections apply),
// and owner, group and mode come from the opened file.
#pragma once

#include <string>
#include <sys/stat.h>

// One output being written. A caller opens it, writes to fd(), and then
// either commits or discards it.
//
// One output at a time may be under way (opened and neither committed nor
// discarded): the signal handler's record holds one. A program writing
// several outputs in sequence opens, writes and commits (or discards) each
// before it opens the next; one object may be opened again after either.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    enum class Opened { ok, failed, is_input };

    // Prepares `name` for the input described by `input`. Nothing that
    // exists is changed unless the result is `ok`; `is_input` means the
    // name turned out to be the input itself once open. On `failed`, errno
    // (and error()) hold the system's reason.
    Opened open(const std::string &name, const struct stat &input);

    int fd() const { return fd_; }

    // Closes the output and puts it in place. False when that failed; the
    // output is then discarded, and errno (and error()) hold the reason.
    bool commit();

    // Throws away what was written: the temporary file is removed, an
    // output written in place is emptied (and removed when it is a plain
    // file of its own, or one the run created).
    void discard();

    // The errno of the last failed open or commit; 0 when none failed.
    int error() const { return error_; }

private:
    Opened open_existing(int fd, const struct stat &st, int dir, const std::string &base,
                         bool named);
    Opened open_temporary(int dir, const std::string &base, const struct stat *replaced,
                          mode_t mode);
    Opened open_in_place(int fd, int dir, const std::string &base, bool removable);
    Opened fail();
    void release();

    int fd_ = -1;
    int dir_ = -1;        // the opened directory of the file written or replaced
    std::string base_;    // that file's name in dir_
    std::string temp_;    // the temporary file's name in dir_; empty when writing in place
    struct stat replaced_ // the file the temporary one replaces, checked again at commit
    {};
    bool replaces_ = false;
    bool removable_ = false; // written in place: its name may go on failure
    int error_ = 0;
};

// From a signal handler: discards the output under way, if any.
// Async-signal-safe.
void discard_output_from_signal();
