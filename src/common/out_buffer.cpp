#include "common/out_buffer.h"

#include <cerrno>
#include <unistd.h>

bool OutBuffer::flush()
{
    if (len_ > 0 && !failed_)
        failed_ = !drain(buf_, len_);
    len_ = 0;
    return !failed_;
}

void OutBuffer::put_large(const char *p, size_t n)
{
    // Whole buffers only: every write but the last starts and ends on a
    // multiple of the buffer size in the file, which the page cache takes
    // fastest, and a long stretch goes out from where it lies.
    size_t room = sizeof buf_ - len_;
    memcpy(buf_ + len_, p, room);
    len_ += room;
    flush();
    p += room;
    n -= room;
    size_t whole = n - n % sizeof buf_;
    if (whole > 0 && !failed_)
        failed_ = !drain(p, whole);
    memcpy(buf_, p + whole, n - whole);
    len_ = n - whole;
}

bool FdOut::drain(const char *p, size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd_, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            error_ = done < 0 ? errno : EIO; // no byte taken, and no reason given
            return false;
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}
