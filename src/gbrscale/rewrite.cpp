#include "gbrscale/rewrite.h"

#include "common/inch_value.h"
#include "gbrscale/run_state.h"
#include "platform/console.h"

#include <cstring>

void met_convert()
{
    char as_read[NSTRING_SIZE] = {};
    memcpy(as_read, nstring, static_cast<size_t>(nlength));

    if (!has_inch_shape(nstring, static_cast<size_t>(nlength))) {
        cprintf("Note! %s is not X.XXXin format, did not convert." LINE_END, as_read);
        ++num_missed;
        delay(10);
        return;
    }

    char mm[MM_TEXT_SIZE];
    nlength = static_cast<int>(inch_to_mm_text(nstring, mm));
    memcpy(nstring, mm, sizeof mm);
    cprintf("%s    ->    %s " LINE_END, as_read, nstring);
    ++num_conv;
    delay(10);
}
