// The X.XXXin rule both programs apply: a digit, a point, three digits and
// "in" is a length in inches, written again in millimetres.
#pragma once

#include "common/ascii.h"

#include <cstddef>

// Room for the longest millimetre text, "253.975mm", and its terminator.
constexpr size_t MM_TEXT_SIZE = 10;

// Whether the `length` bytes at `run` are exactly X.XXXin. Checking the
// three digits matters: a run such as 1..23in would otherwise be read as 1.
// Inline: gbrmetric's comment loop calls it for each point.
inline bool has_inch_shape(const char *run, size_t length)
{
    return length == 7 && is_digit(run[0]) && run[1] == '.' && is_digit(run[2]) &&
           is_digit(run[3]) && is_digit(run[4]) && run[5] == 'i' && run[6] == 'n';
}

// The millimetre text of an X.XXXin run: one to three digits, a point, three
// decimals, "mm", rounded half up to the micrometre. Writes it, terminated,
// to `mm` and returns its length.
size_t inch_to_mm_text(const char *run, char (&mm)[MM_TEXT_SIZE]);
