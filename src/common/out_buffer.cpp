#include "common/out_buffer.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

bool OutBuffer::flush()
{
    if (len_ > 0 && !failed_)
        failed_ = !drain(buf_.get(), len_);
    len_ = 0;
    return !failed_;
}

void OutBuffer::drain_blocks()
{
    size_t whole = len_ - len_ % block_;
    if (whole > 0 && !failed_)
        failed_ = !drain(buf_.get(), whole);
    if (failed_) {
        len_ = 0;
        return;
    }
    memmove(buf_.get(), buf_.get() + whole, len_ - whole);
    len_ -= whole;
}

void OutBuffer::put_large(const char *p, size_t n)
{
    while (n > 0) {
        if (len_ == 0 && n >= block_) {
            // A long stretch goes out from where it lies.
            size_t whole = n - n % block_;
            if (!failed_)
                failed_ = !drain(p, whole);
            p += whole;
            n -= whole;
            continue;
        }
        size_t take = std::min(n, room_left());
        memcpy(buf_.get() + len_, p, take);
        len_ += take;
        p += take;
        n -= take;
        if (n > 0)
            drain_blocks();
    }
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
