// The output side of a stream-to-stream step: the step puts bytes, the
// buffer drains them in large writes.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

// A converter's output: a fixed buffer, drained into a file (FdOut) or into
// memory by tests. After a failed drain everything else is dropped.
class OutBuffer {
public:
    // Drains go out in whole blocks, each starting and ending on a multiple
    // of the block in the file: the page cache takes writes that cut its
    // large folios dearly (bench/: a third more kernel time, a tenth of the
    // whole). 64 KiB measured slower than 128 KiB.
    static constexpr size_t BLOCK = 1 << 17;
    // What a block's drain may leave behind: the largest room() asked for.
    static constexpr size_t SPARE = 1 << 13;

    explicit OutBuffer(size_t block = BLOCK) : block_(block), buf_(new char[block + SPARE]) {}
    OutBuffer(const OutBuffer &) = delete;
    OutBuffer &operator=(const OutBuffer &) = delete;
    virtual ~OutBuffer() = default;

    // All the buffer holds: a block and the spare room.
    size_t capacity() const { return block_ + SPARE; }

    void put(const char *p, size_t n)
    {
        if (n > room_left()) {
            put_large(p, n);
            return;
        }
        memcpy(buf_.get() + len_, p, n);
        len_ += n;
    }
    void put(char c)
    {
        if (len_ == capacity())
            drain_blocks();
        buf_[len_++] = c;
    }
    // Room for up to `n` bytes (a few) written in place, then wrote() with
    // how many: a number formatted straight into the buffer, not copied.
    char *room(size_t n)
    {
        if (n > room_left()) {
            drain_blocks();
            if (n > room_left())
                flush();
        }
        return buf_.get() + len_;
    }
    void wrote(size_t k) { len_ += k; }
    // All the room there is now, at least `n` after room(n): a loop that
    // checks its own end may use it all and leave less often.
    size_t room_left() const { return capacity() - len_; }
    // Drains all that is buffered, a last block cut short perhaps; false
    // once any drain has failed.
    bool flush();
    bool failed() const { return failed_; }

protected:
    // Takes all `n` bytes or reports failure.
    virtual bool drain(const char *p, size_t n) = 0;

private:
    // More than the buffer has room for: drained, or kept when it fits.
    void put_large(const char *p, size_t n);
    // The whole blocks buffered drained, the rest kept.
    void drain_blocks();

    size_t block_;
    std::unique_ptr<char[]> buf_;
    bool failed_ = false;
    size_t len_ = 0;
};

// The buffer drained into a file descriptor, every write checked.
class FdOut : public OutBuffer {
public:
    explicit FdOut(int fd, size_t block = BLOCK) : OutBuffer(block), fd_(fd) {}
    // The errno of the write that failed, for the message; 0 before.
    int error() const { return error_; }

private:
    bool drain(const char *p, size_t n) override;
    int fd_;
    int error_ = 0;
};
