#include "gbrscale/rewrite.h"

#include "gbrscale/run_state.h"
#include "platform/console.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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
    char saved[30] = {};
    memcpy(saved, nstring, static_cast<size_t>(nlength));

    if (!has_inch_shape(nstring, nlength)) {
        cprintf("Note! %s is not X.XXXin format, did not convert." LINE_END, saved);
        ++num_missed;
        delay(10);
        return;
    }

    // The digits without the point: thousandths of an inch, 0 to 9999.
    char tstring[30] = {nstring[0], nstring[2], nstring[3], nstring[4]};
    int32_t inch_thou = static_cast<int32_t>(atol(tstring));
    // Thousandths of a millimetre, rounded half up: 0 to 253975.
    int32_t value = (inch_thou * 254 + 5) / 10;

    // One to three digits, the point, three decimals, "mm".
    nlength = snprintf(nstring, NSTRING_SIZE, "%ld.%03ldmm", static_cast<long>(value / 1000),
                       static_cast<long>(value % 1000));
    cprintf("%s    ->    %s " LINE_END, saved, nstring);
    ++num_conv;
    delay(10);
}
