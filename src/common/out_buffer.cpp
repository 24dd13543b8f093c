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
    flush();
    if (n >= sizeof buf_) {
        if (!failed_)
            failed_ = !drain(p, n);
        return;
    }
    memcpy(buf_, p, n);
    len_ = n;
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
