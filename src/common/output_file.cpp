#include "common/output_file.h"

#include "platform/file_identity.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// What a signal handler must undo: the descriptor being written (-1 when
// none), the directory it lives in, and either the temporary file's name or
// the in-place output's (null when its name must stay). Changed only with
// the signals held, so the handler never sees half of it.
std::atomic<int> live_fd{-1};
std::atomic<int> live_dir{-1};
std::atomic<const char *> live_temp{nullptr};
std::atomic<const char *> live_in_place{nullptr};
static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<const char *>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

// Holds every signal off while something the handler must undo comes into
// being or goes, and while the record of it changes.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t old_;
};

void record(int fd, int dir, const char *temp, const char *in_place)
{
    live_temp = temp;
    live_in_place = in_place;
    live_dir = dir;
    live_fd = fd;
}

void forget() { record(-1, -1, nullptr, nullptr); }

// The umask, read once: a new output gets the input's mode less it.
mode_t current_umask()
{
    static const mode_t mask = [] {
        mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

// An output written in place cannot be taken back: at least leave no part
// of it, and remove `name` (in `dir`) when given and it is still this plain
// file with no other name.
void undo_in_place(int fd, int dir, const char *name)
{
    struct stat by_fd, by_name;
    if (fstat(fd, &by_fd) != 0 || !S_ISREG(by_fd.st_mode))
        return;
    if (ftruncate(fd, 0) != 0) {
        // Nothing more can be done for it.
    }
    if (name && by_fd.st_nlink == 1 && fstatat(dir, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(by_fd, by_name))
        unlinkat(dir, name, 0);
}

// Whether someone other than this user (and root) may add or move names in
// the directory: any name there may then have been planted, or moved in
// from elsewhere in it, which ownership alone cannot tell.
bool others_can_write(const struct stat &dir)
{
    return (dir.st_mode & (S_IWGRP | S_IWOTH)) || (dir.st_uid != geteuid() && dir.st_uid != 0);
}

// What an existing name in `dir` is that is not to be written, or null. In
// a directory others can write, a name that leads elsewhere (a link, a
// FIFO, a device, a second name of a file) or that belongs to someone who
// could not have been asked is refused, whatever the kernel's protected_*
// settings: the kernel's own rules cover only sticky world-writable ones.
const char *planted(const struct stat &dir, const struct stat &entry)
{
    if (!others_can_write(dir) || S_ISDIR(entry.st_mode))
        return nullptr;
    if (S_ISLNK(entry.st_mode))
        return "a symbolic link";
    if (S_ISFIFO(entry.st_mode))
        return "a FIFO";
    if (S_ISCHR(entry.st_mode) || S_ISBLK(entry.st_mode))
        return "a device";
    if (!S_ISREG(entry.st_mode))
        return "a special file";
    if (entry.st_nlink > 1)
        return "a file with other names (hard links)";
    if (entry.st_uid != geteuid() && entry.st_uid != dir.st_uid)
        return "another user's file";
    return nullptr;
}

const char shared_dir[] = " in a directory others can write";

// The sticky bit lets only the file's owner, the directory's owner or root
// rename over a file: known now, not after the whole conversion.
bool sticky_forbids_replace(const struct stat &dir, const struct stat &entry)
{
    return (dir.st_mode & S_ISVTX) && geteuid() != 0 && entry.st_uid != geteuid() &&
           dir.st_uid != geteuid();
}

// Whether the name `base` in `dir` is still the file `st` (not followed).
bool still_there(int dir, const std::string &base, const struct stat &st)
{
    struct stat now;
    return fstatat(dir, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, st);
}

int open_directory(const std::string &path)
{
    return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int open_directory_at(int dir, const std::string &name, int flags)
{
    return openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
}

// The directory part of `path` ("." when none) and its last component.
void split(const std::string &path, std::string *dir, std::string *base)
{
    size_t slash = path.rfind('/');
    *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// The directory and name of a file opened through a link. The kernel's own
// name for the descriptor is only a candidate: it is believed once that
// directory, opened, holds this very file under that name. Never the link's
// text, which is what a user-space walk would follow past the kernel's
// checks.
bool locate(int fd, const struct stat &st, int *dir, std::string *base)
{
    char proc[40];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    std::string path(PATH_MAX, '\0');
    ssize_t n = readlink(proc, &path[0], path.size());
    if (n <= 0 || n >= PATH_MAX || path[0] != '/')
        return false;
    path.resize(static_cast<size_t>(n));
    std::string dir_path;
    split(path, &dir_path, base);
    *dir = open_directory(dir_path);
    if (*dir >= 0 && still_there(*dir, *base, st))
        return true;
    if (*dir >= 0)
        close(*dir);
    *dir = -1;
    errno = ESTALE;
    return false;
}

// ".board.MET.PROGRAM-XXXXXX" beside the output, or ".PROGRAM-XXXXXX"
// where the longer name does not fit: hidden, and its name says what it is
// and who left it if a power cut leaves it behind.
int create_temporary(int dir, const std::string &base, const char *program, std::string *temp)
{
    const std::string suffix = std::string(".") + program + "-";
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static uint64_t counter;
    bool long_form = 1 + base.size() + suffix.size() + 6 <= NAME_MAX;
    for (int tries = 0; tries < 100; ++tries) {
        // Unpredictable enough: O_EXCL makes any clash harmless, and a
        // name taken just means another try.
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t x = (static_cast<uint64_t>(now.tv_nsec) << 20) ^
                     static_cast<uint64_t>(now.tv_sec) ^ (static_cast<uint64_t>(getpid()) << 40) ^
                     (++counter * 0x9e3779b97f4a7c15ull);
        std::string name = (long_form ? "." + base : std::string()) + suffix;
        for (int i = 0; i < 6; ++i, x /= 62)
            name += letters[x % 62];
        int fd =
            openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *temp = name;
            return fd;
        }
        if (errno == ENAMETOOLONG && long_form) {
            long_form = false; // a file system with shorter names
            continue;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Only a directory that refuses a new file, or its name, lets the output be
// written in place; lack of space, inodes or descriptors is an error that
// leaves the earlier output alone.
bool write_in_place_instead(int err)
{
    return err == EACCES || err == EPERM || err == ENAMETOOLONG;
}

const int open_flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

} // namespace

OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        discard();
    release();
}

void OutputFile::release()
{
    if (fd_ >= 0 && live_fd == fd_) {
        SignalsHeld held;
        forget();
    }
    if (fd_ >= 0)
        close(fd_);
    if (dir_ >= 0)
        close(dir_);
    fd_ = dir_ = -1;
    base_.clear();
    temp_.clear();
    replaces_ = removable_ = false;
}

OutputFile::Opened OutputFile::fail()
{
    error_ = errno;
    release();
    errno = error_;
    return Opened::failed;
}

OutputFile::Opened OutputFile::refuse(const std::string &why, int err)
{
    refusal_ = why + "; nothing written";
    errno = err;
    return fail();
}

std::string OutputFile::reason() const { return refusal_.empty() ? strerror(error_) : refusal_; }

// Opens the directory `name` is to be written in, into dir_, and sets
// `base` to the name in it. A directory the caller named is opened from its
// parent, so that a link there is judged by its owner before it is
// followed, and the same link is still there once it has been.
OutputFile::Opened OutputFile::open_directory_of(const std::string &name, std::string *base)
{
    std::string dir_path;
    split(name, &dir_path, base);
    if (!rules_.named_directory) {
        dir_ = open_directory(dir_path);
        return dir_ < 0 ? fail() : Opened::ok;
    }
    while (dir_path.size() > 1 && dir_path.back() == '/')
        dir_path.pop_back();
    std::string parent_path, last;
    split(dir_path, &parent_path, &last);
    if (last.empty()) { // the root directory
        dir_ = open_directory(dir_path);
        return dir_ < 0 ? fail() : Opened::ok;
    }
    int parent = open_directory(parent_path);
    struct stat link_st;
    if (parent < 0)
        return fail();
    if (fstatat(parent, last.c_str(), &link_st, AT_SYMLINK_NOFOLLOW) != 0) {
        int err = errno;
        close(parent);
        errno = err;
        return fail();
    }
    bool link = S_ISLNK(link_st.st_mode);
    if (link && ((link_st.st_uid != geteuid() && link_st.st_uid != 0) || link_st.st_nlink > 1)) {
        close(parent);
        return refuse("its directory " + dir_path +
                          " is a symbolic link another user made or linked",
                      EACCES);
    }
    dir_ = open_directory_at(parent, last, 0);
    struct stat dir_st;
    bool same = dir_ >= 0 && (link ? still_there(parent, last, link_st)
                                   : fstat(dir_, &dir_st) == 0 && same_file(dir_st, link_st));
    int err = errno;
    close(parent);
    if (dir_ < 0)
        return errno = err, fail();
    if (!same)
        return errno = EBUSY, fail();
    if (fstat(dir_, &dir_st) != 0)
        return fail();
    if (dir_st.st_uid != geteuid() && dir_st.st_uid != 0 && (dir_st.st_mode & (S_IWGRP | S_IWOTH)))
        return refuse("its directory " + dir_path + " is another user's, and others can write it",
                      EACCES);
    return Opened::ok;
}

OutputFile::Opened OutputFile::open(const std::string &name, const struct stat &input, Rules rules)
{
    if (fd_ >= 0)
        discard();
    release();
    error_ = 0;
    refusal_.clear();
    rules_ = rules;
    std::string base;
    if (open_directory_of(name, &base) != Opened::ok)
        return Opened::failed;
    int dir = dir_; // closed with the rest from here on
    struct stat dir_st, st;
    if (fstat(dir, &dir_st) != 0)
        return fail();

    // What is there is judged before it is opened, so that a planted FIFO
    // or device is not even opened, and again once it is.
    struct stat entry;
    if (fstatat(dir, base.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
        if (same_file(input, entry)) {
            release();
            return Opened::is_input;
        }
        if (const char *what = planted(dir_st, entry))
            return refuse(std::string("is ") + what + shared_dir, EACCES);
    } else if (errno != ENOENT) {
        return fail();
    }

    // The existing output, opened for writing but not emptied: that keeps
    // the refusal of one that cannot be written, and O_NONBLOCK makes a
    // FIFO without a reader fail at once.
    int fd = openat(dir, base.c_str(), open_flags | O_NOFOLLOW);
    if (fd >= 0) {
        fd_ = fd;
        if (fstat(fd, &st) != 0)
            return fail();
        if (same_file(input, st)) {
            release();
            return Opened::is_input;
        }
        if (const char *what = planted(dir_st, st))
            return refuse(std::string("is ") + what + shared_dir, EACCES);
        if (!still_there(dir, base, st))
            return errno = EBUSY, fail();
        return open_existing(fd, st, dir, base, true);
    }
    if (errno == ENOENT) {
        // A new output: nothing there to keep, so no mode but the input's.
        return open_temporary(dir, base, nullptr, input.st_mode & 0777 & ~current_umask());
    }
    if (errno != ELOOP)
        return fail();

    // A symbolic link, in a directory only this user can change: the
    // kernel follows it, its own link protections applying.
    struct stat link_st;
    if (fstatat(dir, base.c_str(), &link_st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail();
    if (!S_ISLNK(link_st.st_mode))
        return errno = EBUSY, fail();
    if (const char *what = planted(dir_st, link_st))
        return refuse(std::string("is ") + what + shared_dir, EACCES);
    bool dangling = false;
    {
        SignalsHeld held;
        fd = openat(dir, base.c_str(), open_flags);
        if (fd < 0 && errno == ENOENT) {
            // Dangling: written through, creating its target; until it is
            // located, a signal can at least empty it.
            dangling = true;
            fd = openat(dir, base.c_str(), open_flags | O_CREAT,
                        input.st_mode & 0777 & ~current_umask());
            if (fd >= 0)
                record(fd, -1, nullptr, nullptr);
        }
        fd_ = fd;
    }
    if (fd < 0)
        return fail();
    if (fstat(fd, &st) != 0)
        return fail();
    if (same_file(input, st)) {
        release();
        return Opened::is_input;
    }
    // The link must still be the one that passed, now that it has been
    // followed.
    if (!still_there(dir, base, link_st))
        return errno = EBUSY, fail();
    close(dir);
    dir_ = -1;
    // Made by this run if it is an empty file of this user's: then it goes
    // again on failure.
    bool made = dangling && st.st_size == 0 && st.st_uid == geteuid();
    int target_dir;
    std::string target;
    bool located = locate(fd, st, &target_dir, &target);
    if (located) {
        // Where the link leads is judged as a name given there would be.
        dir_ = target_dir;
        struct stat target_dir_st;
        if (fstat(target_dir, &target_dir_st) != 0)
            return fail();
        if (const char *what = planted(target_dir_st, st)) {
            if (made)
                undo_in_place(fd, target_dir, target.c_str());
            return refuse(std::string("leads to ") + what + shared_dir, EACCES);
        }
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || !located) {
        if (!located && !dangling && S_ISREG(st.st_mode) && st.st_nlink == 1)
            return fail(); // a file to replace, but not where it lives
        if (located)
            close(target_dir);
        dir_ = -1;
        if (!rules_.in_place)
            return refuse("cannot be replaced whole", EPERM);
        return open_in_place(fd, -1, std::string(), false); // not removed again
    }
    if (dangling)
        return open_in_place(fd, target_dir, target, made);
    return open_existing(fd, st, target_dir, target, false);
}

// The existing output `st`, open as `fd`, named `base` in `dir`; `named`
// when that is the name the caller gave, not a link's target.
OutputFile::Opened OutputFile::open_existing(int fd, const struct stat &st, int dir,
                                             const std::string &base, bool named)
{
    // Devices, FIFOs and hard links keep working: written in place.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
        if (!rules_.in_place)
            return refuse("cannot be replaced whole", EPERM);
        return open_in_place(fd, dir, base, named);
    }
    struct stat dir_st;
    if (fstat(dir, &dir_st) != 0)
        return fail();
    if (sticky_forbids_replace(dir_st, st))
        return errno = EPERM, fail();
    Opened opened = open_temporary(dir, base, &st, st.st_mode & 0777);
    if (opened != Opened::failed || !write_in_place_instead(error_))
        return opened;
    if (!rules_.in_place) {
        // Left as it was: emptying it now would lose what is still to be
        // read from it.
        int err = error_;
        return refuse(std::string("no temporary file can be made beside it (") + strerror(err) +
                          "), and it is replaced whole or not at all",
                      err);
    }
    // No temporary file can stand in: written in place, as a plain open
    // would. The record of the failed try is gone; this descriptor is kept.
    dir_ = dir;
    fd_ = fd;
    error_ = 0;
    return open_in_place(fd, dir, base, named);
}

// A temporary file in `dir`, to be renamed over `base` (`replaced`, or
// nothing when new), with `replaced`'s owner and group where allowed.
OutputFile::Opened OutputFile::open_temporary(int dir, const std::string &base,
                                              const struct stat *replaced, mode_t mode)
{
    int kept = fd_, fd;
    {
        SignalsHeld held;
        fd = create_temporary(dir, base, program_, &temp_);
        if (fd >= 0) {
            dir_ = dir;
            base_ = base;
            fd_ = fd;
            record(fd, dir, temp_.c_str(), nullptr);
        }
    }
    if (fd < 0) {
        int err = errno;
        error_ = err;
        if (replaced && write_in_place_instead(err)) {
            // The caller writes in place through `kept` instead.
            errno = err;
            return Opened::failed;
        }
        if (!replaced && write_in_place_instead(err) && rules_.in_place) {
            // A new output in a directory that refuses a temporary file:
            // created in place, by this run, so removed again on failure.
            SignalsHeld held;
            fd = openat(dir, base.c_str(), open_flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
            if (fd < 0)
                return fail();
            fd_ = fd;
            dir_ = dir;
            base_ = base;
            removable_ = true;
            record(fd, dir, nullptr, base_.c_str());
        } else {
            fd_ = kept;
            return fail();
        }
        error_ = 0;
        return open_in_place(fd, dir, base, true);
    }
    if (kept >= 0 && kept != fd)
        close(kept);
    if (replaced) {
        replaced_ = *replaced;
        replaces_ = true;
        // Root gives the file back to its owner; anyone keeps its group
        // where allowed. Failures leave it this user's, the safe side.
        if (fchown(fd, geteuid() == 0 ? replaced->st_uid : static_cast<uid_t>(-1),
                   replaced->st_gid) != 0) {}
    }
    if (fchmod(fd, mode) != 0) {
        // Left private (0600), the safe side.
    }
    return Opened::ok;
}

// Written in place through `fd`: locked for the run, so a second run waits
// for this one instead of writing over it, then emptied. `removable` when
// `base` in `dir` may go again on failure.
OutputFile::Opened OutputFile::open_in_place(int fd, int dir, const std::string &base,
                                             bool removable)
{
    fd_ = fd;
    dir_ = dir;
    base_ = base;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail();
    if (S_ISREG(st.st_mode) && !lock(fd))
        return refuse("is locked by another process (waited " + std::to_string(lock_wait_seconds) +
                          " s for it)",
                      EWOULDBLOCK);
    SignalsHeld held;
    removable_ = removable && dir >= 0;
    bool ok = (!S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0) &&
              fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    if (!ok) {
        int err = errno;
        if (removable_)
            undo_in_place(fd, dir, base_.c_str());
        forget();
        errno = err;
        return fail();
    }
    record(fd, dir, nullptr, removable_ ? base_.c_str() : nullptr);
    return Opened::ok;
}

// An exclusive lock on `fd`, waited for a bounded time: anyone who can read
// the file can hold a shared lock on it for ever. Where the file system
// cannot lock, the run goes on unlocked.
bool OutputFile::lock(int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR))
        return true;
    if (waiting_)
        waiting_();
    timespec start, now, pause = {0, 20 * 1000 * 1000};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        nanosleep(&pause, nullptr);
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR))
            return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long waited_ms =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited_ms >= lock_wait_seconds * 1000LL)
            return false;
    }
}

bool OutputFile::commit()
{
    SignalsHeld held;
    error_ = 0;
    refusal_.clear();
    // Written in place and lost at close (NFS, quotas): a copy of the
    // descriptor is kept to undo it.
    int again = temp_.empty() ? dup(fd_) : -1;
    // Data can still be lost at close: that is a write failure.
    bool ok = close(fd_) == 0;
    fd_ = -1;
    if (!temp_.empty()) {
        // What the rename replaces must still be the file opened at the
        // start; else someone put another in its place meanwhile.
        if (ok && replaces_ && !still_there(dir_, base_, replaced_))
            ok = (errno = EBUSY, false);
        if (ok)
            ok = renameat(dir_, temp_.c_str(), dir_, base_.c_str()) == 0;
        if (!ok) {
            error_ = errno;
            unlinkat(dir_, temp_.c_str(), 0);
        }
    } else if (!ok) {
        error_ = errno;
        if (again >= 0)
            undo_in_place(again, dir_, removable_ ? base_.c_str() : nullptr);
    }
    if (again >= 0)
        close(again);
    forget();
    release();
    errno = error_;
    return ok;
}

void OutputFile::discard()
{
    SignalsHeld held;
    if (fd_ >= 0) {
        if (temp_.empty())
            undo_in_place(fd_, dir_, removable_ ? base_.c_str() : nullptr);
        else
            unlinkat(dir_, temp_.c_str(), 0);
    }
    forget();
    release();
}

void discard_output_from_signal()
{
    int fd = live_fd;
    if (fd < 0)
        return;
    if (const char *temp = live_temp)
        unlinkat(live_dir, temp, 0);
    else
        undo_in_place(fd, live_dir, live_in_place);
}
