#include "gbrscale/rewrite.h"

#include "gbrscale/ascii.h"
#include "gbrscale/run_state.h"
#include "platform/console.h"

#include <cstdio>
#include <cstring>

namespace {

// X.XXXin in full: a digit, a point, three digits, "in". Checking the three
// digits matters: a run such as 1..23in would otherwise be read as 1.
bool has_inch_shape(const char *run, int length)
{
    return length == 7 && is_digit(run[0]) && run[1] == '.' && is_digit(run[2]) &&
           is_digit(run[3]) && is_digit(run[4]) && run[5] == 'i' && run[6] == 'n';
}

} // namespace

void met_convert()
{
    char as_read[NSTRING_SIZE] = {};
    memcpy(as_read, nstring, static_cast<size_t>(nlength));

    if (!has_inch_shape(nstring, nlength)) {
        cprintf("Note! %s is not X.XXXin format, did not convert." LINE_END, as_read);
        ++num_missed;
        delay(10);
        return;
    }

    // The digits without the point: thousandths of an inch, 0 to 9999.
    int inch_thou = (nstring[0] - '0') * 1000 + (nstring[2] - '0') * 100 + (nstring[3] - '0') * 10 +
                    (nstring[4] - '0');
    // Thousandths of a millimetre, rounded half up: 0 to 253975.
    int micrometres = (inch_thou * 254 + 5) / 10;

    // One to three digits, the point, three decimals, "mm".
    nlength = snprintf(nstring, NSTRING_SIZE, "%d.%03dmm", micrometres / 1000, micrometres % 1000);
    cprintf("%s    ->    %s " LINE_END, as_read, nstring);
    ++num_conv;
    delay(10);
}
