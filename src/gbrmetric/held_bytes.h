// Bytes held until a file's unit is known, up to a limit, with the line they
// began on: shared by the Gerber and Excellon converters.
#pragma once

#include <cstddef>
#include <string>

class HeldBytes {
public:
    explicit HeldBytes(size_t limit) : limit_(limit) {}
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    // How many more bytes fit (none once a caller has gone past the limit).
    size_t room() const { return bytes_.size() < limit_ ? limit_ - bytes_.size() : 0; }
    bool fits(size_t n) const { return n <= room(); }
    // Holds `n` bytes from input line `line`: the caller has checked fits().
    void add(const char *p, size_t n, long line)
    {
        if (bytes_.empty())
            from_ = line;
        bytes_.append(p, n);
    }
    // The line the held bytes begin on.
    long from() const { return from_; }
    // Everything held, leaving nothing.
    std::string take()
    {
        std::string held;
        held.swap(bytes_);
        return held;
    }

private:
    size_t limit_;
    std::string bytes_;
    long from_ = 0;
};
