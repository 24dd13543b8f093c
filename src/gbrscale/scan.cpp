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

// Only a run that ends in 'i' can change, so up to the next 'i' the output is
// the input. And any byte other than a digit or point closes whatever run is
// open, so right after such a byte the rules resume outside a run. That
// gives: copy up to the last such byte before the next 'i' in bulk, and let
// the rules take the digits and points after it, and the 'i' itself.
void Scanner::feed(const char *p, size_t n)
{
    const char *end = p + n;
    while (p < end) {
        if (!bulk_ || state_ == AFTER_I) {
            units_.step(*p);
            step(*p++);
            continue;
        }
        const char *next_i = static_cast<const char *>(memchr(p, 'i', end - p));
        const char *stop = next_i ? next_i + 1 : end;
        const char *tail = next_i ? next_i : end;
        while (tail > p && is_run_char(tail[-1]))
            --tail;
        // No value is reported before the 'n' after this stretch's 'i', so
        // the declarations in it come first, in file order.
        units_.feed(p, static_cast<size_t>(stop - p));
        if (tail > p) {
            if (state_ == IN_RUN)
                write_run(); // it ends within the copied stretch, unchanged
            out_.put(p, static_cast<size_t>(tail - p));
            p = tail;
        }
        while (p < stop)
            step(*p++);
    }
}

void Scanner::finish()
{
    if (state_ != OUTSIDE)
        write_run();
    units_.finish();
}
