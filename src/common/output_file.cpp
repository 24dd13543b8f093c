#include "common/output_file.h"

#include "platform/file_identity.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What a signal handler must undo: the descriptor being written (-1 when
// none), and either the temporary file's name or the in-place output's.
std::atomic<int> live_fd{-1};
std::atomic<const char *> live_temp{nullptr};
std::atomic<const char *> live_in_place{nullptr};
static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<const char *>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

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
// of it, and remove it when it is a plain file with no other name.
void undo_in_place(int fd, const char *name)
{
    struct stat by_fd, by_name;
    if (fstat(fd, &by_fd) != 0 || !S_ISREG(by_fd.st_mode))
        return;
    if (ftruncate(fd, 0) != 0) {
        // Nothing more can be done for it.
    }
    if (by_fd.st_nlink == 1 && lstat(name, &by_name) == 0 && same_file(by_fd, by_name))
        unlink(name);
}

std::string directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// ".board.MET.gbrscale-XXXXXX" beside `target`: hidden, and its name says
// what it is if a power cut leaves it behind.
std::string temp_template(const std::string &target)
{
    std::string dir = directory_of(target);
    std::string base = target.substr(dir.size());
    std::string suffix = ".gbrscale-XXXXXX";
    if (1 + base.size() + suffix.size() > NAME_MAX)
        return dir + suffix;
    return dir + "." + base + suffix;
}

} // namespace

OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        discard();
}

OutputFile::Opened OutputFile::open(const std::string &name, const struct stat &input)
{
    name_ = name;
    target_ = name;
    mode_t mode = input.st_mode & 0777 & ~current_umask();
    struct stat out_st;
    bool exists = false, dangling = false;

    // The existing output is opened for writing, not emptied: that keeps the
    // refusal of one that cannot be written, and O_NONBLOCK makes a FIFO
    // without a reader fail at once.
    int probe = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (probe >= 0) {
        if (fstat(probe, &out_st) != 0) {
            close(probe);
            return Opened::failed;
        }
        if (same_file(input, out_st)) {
            close(probe);
            return Opened::is_input;
        }
        if (!S_ISREG(out_st.st_mode) || out_st.st_nlink > 1) {
            // Devices, FIFOs and hard links keep working: write in place.
            fd_ = probe;
            return open_in_place() ? Opened::ok : Opened::failed;
        }
        close(probe);
        exists = true;
        mode = out_st.st_mode & 0777;
        struct stat link_st;
        if (lstat(name.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
            // A link stays a link: its target is what gets replaced.
            char *real = realpath(name.c_str(), nullptr);
            if (!real)
                return Opened::failed;
            target_ = real;
            free(real);
        }
    } else if (errno == ENOENT) {
        struct stat link_st;
        dangling = lstat(name.c_str(), &link_st) == 0;
    } else {
        return Opened::failed;
    }

    if (!dangling) {
        std::string temp = temp_template(target_);
        fd_ = mkostemp(&temp[0], O_CLOEXEC);
        if (fd_ >= 0) {
            temp_ = temp;
            live_temp = temp_.c_str();
            live_fd = fd_;
            // Failures here leave the file private (0600), the safe side.
            if (exists && geteuid() == 0 && fchown(fd_, out_st.st_uid, out_st.st_gid) != 0) {}
            if (fchmod(fd_, mode) != 0) {}
            return Opened::ok;
        }
    }
    // No temporary file can stand in (a directory we may not add to, a
    // dangling link): write in place, as a plain open would.
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd_ < 0)
        return Opened::failed;
    if (fstat(fd_, &out_st) != 0 || same_file(input, out_st)) {
        close(fd_);
        fd_ = -1;
        return Opened::is_input;
    }
    return open_in_place() ? Opened::ok : Opened::failed;
}

bool OutputFile::open_in_place()
{
    struct stat st;
    bool ok = fstat(fd_, &st) == 0 && (!S_ISREG(st.st_mode) || ftruncate(fd_, 0) == 0) &&
              fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK) == 0;
    if (!ok) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    live_in_place = name_.c_str();
    live_fd = fd_;
    return true;
}

bool OutputFile::commit()
{
    int fd = fd_;
    live_fd = -1;
    fd_ = -1;
    // Data can still be lost at close (NFS, quotas): that is a write failure.
    bool ok = close(fd) == 0;
    if (ok && !temp_.empty())
        ok = rename(temp_.c_str(), target_.c_str()) == 0;
    if (!ok && !temp_.empty()) {
        unlink(temp_.c_str());
    } else if (!ok) {
        // Written in place and lost at close: open it again to undo it.
        fd_ = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ >= 0)
            discard();
    }
    live_temp = nullptr;
    live_in_place = nullptr;
    return ok;
}

void OutputFile::discard()
{
    live_fd = -1;
    if (temp_.empty())
        undo_in_place(fd_, name_.c_str());
    else
        unlink(temp_.c_str());
    close(fd_);
    fd_ = -1;
    live_temp = nullptr;
    live_in_place = nullptr;
}

void discard_output_from_signal()
{
    int fd = live_fd;
    if (fd < 0)
        return;
    if (const char *temp = live_temp)
        unlink(temp);
    else if (const char *name = live_in_place)
        undo_in_place(fd, name);
}
