// The scan at the heart of the pass: a stream-to-stream step that copies
// bytes, gathers number runs and hands runs ending in "in" to met_convert.
// It knows nothing of files; the pass feeds it and drains its output.
#pragma once

#include "gbrscale/units.h"

#include <cstddef>
#include <cstring>

// The scan's output: a fixed buffer, drained into a file by the pass or into
// memory by tests. After a failed drain everything else is dropped.
class OutBuffer {
public:
    virtual ~OutBuffer() = default;

    void put(const char *p, size_t n)
    {
        if (n > sizeof buf_ - len_) {
            put_large(p, n);
            return;
        }
        memcpy(buf_ + len_, p, n);
        len_ += n;
    }
    void put(char c)
    {
        if (len_ == sizeof buf_)
            flush();
        buf_[len_++] = c;
    }
    // Drains what is buffered; false once any drain has failed.
    bool flush();
    bool failed() const { return failed_; }

protected:
    // Takes all `n` bytes or reports failure.
    virtual bool drain(const char *p, size_t n) = 0;

private:
    // More than the buffer has room for: drained, or kept when it fits.
    void put_large(const char *p, size_t n);

    bool failed_ = false;
    size_t len_ = 0;
    char buf_[1 << 16];
};

// The scan's state between two chunks of input.
class Scanner {
public:
    // How the input goes through: unchanged stretches copied whole, or every
    // byte through the rules one at a time (the reference the tests compare
    // with). The output is the same.
    enum class Copying { bulk, byte_by_byte };

    explicit Scanner(OutBuffer &out, Copying copying = Copying::bulk)
        : out_(out), bulk_(copying == Copying::bulk)
    {
    }

    // Scans the next `n` bytes of the input.
    void feed(const char *p, size_t n);
    // The input has ended: a run still being gathered goes out as it is.
    void finish();

private:
    void step(char c);
    void write_run();

    enum State {
        OUTSIDE, // the next byte gets a fresh look
        IN_RUN,  // gathering a number run into nstring
        AFTER_I, // the run ended in 'i': the next byte joins it
    };
    OutBuffer &out_;
    bool bulk_;
    State state_ = OUTSIDE;
    UnitWatch units_; // the declarations, looked for in the same bytes
};
