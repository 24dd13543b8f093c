// Where a program writes: a temporary file beside the output, renamed over
// it once everything is whole, so a failure or an interrupt leaves the
// earlier output as it was. Hard links, FIFOs and devices are written in
// place, and so is a file in a directory that takes no new file, except in
// a directory others can write, where such names may have been planted and
// are refused.
//
// Every step works on what one open of the name found, never on the name
// looked up again: the directory is opened once and used through *at()
// calls, a link is followed by the kernel (so its link protections apply),
// and owner, group and mode come from the opened file.
#pragma once

#include <functional>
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
    // `program` names the temporary files (".NAME.program-XXXXXX").
    explicit OutputFile(const char *program) : program_(program) {}
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    enum class Opened { ok, failed, is_input };

    // What a caller asks beyond the defaults.
    struct Rules {
        // False where the output must be replaced whole or not at all (the
        // input itself): no temporary file is then a failure.
        bool in_place = true;
        // The user named the output's directory (not the input's): it must
        // not be reached through another user's link, nor be another
        // user's directory that others can write.
        bool named_directory = false;
    };

    // Called once when an output written in place is locked by someone
    // else, before the bounded wait for it.
    void on_lock_wait(std::function<void()> waiting) { waiting_ = std::move(waiting); }

    // Prepares `name` for the input described by `input`. Nothing that
    // exists is changed unless the result is `ok`; `is_input` means the
    // name turned out to be the input itself once open. On `failed`, errno
    // (and error()) hold the system's reason, and reason() says why.
    Opened open(const std::string &name, const struct stat &input, Rules rules);
    Opened open(const std::string &name, const struct stat &input)
    {
        return open(name, input, Rules());
    }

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

    // Why the last open or commit failed, to follow "NAME: ": the rule that
    // refused the name, or the system's reason.
    std::string reason() const;

    // How long an output written in place waits for another's lock.
    static constexpr int lock_wait_seconds = 5;

private:
    Opened open_directory_of(const std::string &name, std::string *base);
    Opened refuse(const std::string &why, int err);
    bool lock(int fd);
    Opened open_existing(int fd, const struct stat &st, int dir, const std::string &base,
                         bool named);
    Opened open_temporary(int dir, const std::string &base, const struct stat *replaced,
                          mode_t mode);
    Opened open_in_place(int fd, int dir, const std::string &base, bool removable);
    Opened fail();
    void release();

    const char *program_;
    std::function<void()> waiting_;
    Rules rules_;
    int fd_ = -1;
    int dir_ = -1;        // the opened directory of the file written or replaced
    std::string base_;    // that file's name in dir_
    std::string temp_;    // the temporary file's name in dir_; empty when writing in place
    struct stat replaced_ // the file the temporary one replaces, checked again at commit
    {};
    bool replaces_ = false;
    bool removable_ = false; // written in place: its name may go on failure
    int error_ = 0;
    std::string refusal_; // the rule that refused the name, if one did
};

// From a signal handler: discards the output under way, if any.
// Async-signal-safe.
void discard_output_from_signal();
