#include "gbrscale/units.h"

#include "gbrscale/run_state.h"
#include "platform/console.h"

#include <cstring>

namespace {

// One declaration: its bytes, where it may start, and the bytes that must
// follow it for it to count (null: it is complete with its last byte;
// otherwise the end of the file counts as well).
struct Declaration {
    const char *text;
    size_t length;
    enum Start { ANYWHERE, BLOCK_START, LINE_START } start;
    const char *followed_by;
};

const Declaration declarations[] = {
    {"%MOIN*%", 7, Declaration::ANYWHERE, nullptr},
    {"G70*", 4, Declaration::BLOCK_START, nullptr},
    {"INCH", 4, Declaration::LINE_START, ",\r\n"},
    {"M72", 3, Declaration::LINE_START, "\r\n"},
};
constexpr int KINDS = sizeof declarations / sizeof declarations[0];

// Whether `d` may start at a byte with this line context.
bool may_start(const Declaration &d, bool line_start, bool block_start)
{
    return d.start == Declaration::ANYWHERE ||
           (d.start == Declaration::BLOCK_START && block_start) ||
           (d.start == Declaration::LINE_START && line_start);
}

void report(const Declaration &d)
{
    cprintf("Note! %s declares inch units, its coordinates were not converted." LINE_END, d.text);
    ++num_declared;
    delay(10);
}

} // namespace

int UnitWatch::starting(char c) const
{
    for (int k = 0; k < KINDS; ++k)
        if (c == declarations[k].text[0] && may_start(declarations[k], line_start_, block_start_))
            return k;
    return -1;
}

void UnitWatch::after(char c)
{
    line_start_ = c == '\r' || c == '\n';
    block_start_ = line_start_ || c == '*';
}

void UnitWatch::step(char c)
{
    if (candidate_ >= 0) {
        const Declaration &d = declarations[candidate_];
        if (matched_ < d.length && c == d.text[matched_]) {
            if (++matched_ < d.length || d.followed_by) {
                after(c);
                return;
            }
            report(d); // its last byte may start the next one: "%MOIN*%MOIN*%"
        } else if (matched_ == d.length && c != '\0' && strchr(d.followed_by, c)) {
            report(d);
        }
        candidate_ = -1;
    }
    // None of a declaration's inner bytes can start one, so a byte that
    // ends a candidate is the only one that needs this fresh look.
    candidate_ = starting(c);
    matched_ = 1;
    after(c);
}

// The first byte at or after `p` that starts declaration `k` where it
// stands, or `end`. At `p` itself the watch's own line context applies.
const char *UnitWatch::next_start(int k, const char *p, const char *end) const
{
    const Declaration &d = declarations[k];
    for (const char *from = p; from < end;) {
        const char *at = static_cast<const char *>(memchr(from, d.text[0], end - from));
        if (!at)
            break;
        bool line = at == p ? line_start_ : at[-1] == '\r' || at[-1] == '\n';
        bool block = at == p ? block_start_ : line || at[-1] == '*';
        if (may_start(d, line, block))
            return at;
        from = at + 1;
    }
    return end;
}

void UnitWatch::feed(const char *p, size_t n)
{
    const char *end = p + n;
    // Where each kind can start next (null: not looked for yet); still true
    // while it lies at or after p.
    const char *next[KINDS] = {};
    while (p < end) {
        if (candidate_ >= 0) {
            step(*p++);
            continue;
        }
        // Nothing under way: go to the nearest byte that starts a
        // declaration; the bytes before it only set the line context.
        const char *start = end;
        for (int k = 0; k < KINDS; ++k) {
            if (!next[k] || next[k] < p)
                next[k] = next_start(k, p, end);
            if (next[k] < start)
                start = next[k];
        }
        if (start > p) {
            after(start[-1]);
            p = start;
        }
        if (p < end)
            step(*p++);
    }
}

void UnitWatch::finish()
{
    if (candidate_ >= 0) {
        const Declaration &d = declarations[candidate_];
        if (matched_ == d.length && d.followed_by)
            report(d);
    }
    candidate_ = -1;
    matched_ = 0;
    line_start_ = block_start_ = true;
}
