#include "gbrscale/scan.h"

#include "common/ascii.h"
#include "gbrscale/rewrite.h"
#include "gbrscale/run_state.h"

namespace {

// A number run is at most this long, terminator included.
constexpr int MAX_RUN = 20;

bool is_run_char(char c) { return is_digit(c) || c == '.'; }

} // namespace

void Scanner::write_run()
{
    out_.put(nstring, static_cast<size_t>(nlength));
    state_ = OUTSIDE;
}

// The rules for one byte, as read.
void Scanner::step(char c)
{
    switch (state_) {
    case OUTSIDE:
        if (!is_digit(c)) {
            out_.put(c);
            return;
        }
        // A digit starts a run.
        nstring[0] = c;
        nlength = 1;
        state_ = IN_RUN;
        return;

    case IN_RUN:
        nstring[nlength++] = c;
        if (!is_digit(c) && c != '.') {
            // The run is complete with its terminator. The inch-suffix step:
            // after an 'i' one more byte is read into the run.
            if (c == 'i')
                state_ = AFTER_I;
            else
                write_run();
        } else if (nlength == MAX_RUN) {
            // Cut without a terminator; the next byte gets a fresh look.
            write_run();
        }
        return;

    case AFTER_I:
        nstring[nlength++] = c;
        if (c == 'n')
            met_convert();
        // The extra byte goes out with the run and never starts one.
        write_run();
        return;
    }
}

// Only a run that ends in 'i' can change, and only where the 'i' follows a
// digit or a point; a declaration can only start with one of four pairs. So
// up to the next flagged byte the output is the input, except for the run
// that byte may end: the digits and points just before it go through the
// rules, from a known state, since any other byte closes whatever run is
// open. After a flagged byte the rules go on one byte at a time while the
// run's "in" or a declaration is still being matched.
void Scanner::feed(const char *p, size_t n)
{
    const char *begin = p, *end = p + n;
    while (p < end) {
        if (!bulk_ || state_ == AFTER_I || !units_.idle()) {
            units_.step(*p);
            step(*p++);
            continue;
        }
        const char *flag = next_flagged_(begin, p, end);
        const char *tail = flag;
        while (tail > p && is_run_char(tail[-1]))
            --tail;
        units_.skip(p, flag);
        if (tail > p) {
            if (state_ == IN_RUN)
                write_run(); // it ends within the copied stretch, unchanged
            out_.put(p, static_cast<size_t>(tail - p));
        }
        // Digits and points: no report can come from them.
        for (p = tail; p < flag; ++p)
            step(*p);
        if (p < end) {
            units_.step(*p);
            step(*p++);
        }
    }
}

void Scanner::finish()
{
    if (state_ != OUTSIDE)
        write_run();
    units_.finish();
}
