// An Excellon file's output, gathered and put out in large pieces, and how
// far the current line's bytes have been put.
#pragma once

#include "gbrmetric/converter.h"

#include <cstring>
#include <string>

namespace excellon {

class Stage {
public:
    explicit Stage(OutBuffer &out) : out_(out) {}

    // Most lines are a few short pieces, and one call to the output per
    // piece would cost more than the conversion.
    void put(const char *p, size_t n)
    {
        if (n > sizeof stage_ - staged_) {
            drain();
            if (n > sizeof stage_) {
                out_.put(p, n);
                return;
            }
        }
        char *d = stage_ + staged_;
        staged_ += n;
        if (n > 8) {
            memcpy(d, p, n);
            return;
        }
        while (n-- > 0)
            *d++ = *p++;
    }
    void put(const std::string &s) { put(s.data(), s.size()); }
    // Room for `n` bytes written in place; wrote() says how many were used.
    char *room(size_t n)
    {
        if (n > sizeof stage_ - staged_)
            drain();
        return stage_ + staged_;
    }
    void wrote(size_t n) { staged_ += n; }
    void drain()
    {
        out_.put(stage_, staged_);
        staged_ = 0;
    }
    // The output itself, with everything staged put before.
    OutBuffer &drained()
    {
        drain();
        return out_;
    }

    // The current line, put from `p` on as the rules go.
    void begin(const char *p) { from_ = p; }
    const char *from() const { return from_; }
    // The line's bytes from the last one put up to `p`, then `s`.
    void replace(const char *p, const char *resume, const char *s, size_t n)
    {
        put(from_, static_cast<size_t>(p - from_));
        put(s, n);
        from_ = resume;
    }
    // The rest of the line, up to `end`.
    void put_rest(const char *end) { put(from_, static_cast<size_t>(end - from_)); }

private:
    OutBuffer &out_;
    char stage_[4096];
    size_t staged_ = 0;
    // Where the current line's bytes have been put up to.
    const char *from_ = nullptr;
};

} // namespace excellon
