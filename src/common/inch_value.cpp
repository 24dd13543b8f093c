#include "common/inch_value.h"

#include "common/ascii.h"

size_t inch_to_mm_text(const char *run, char (&mm)[MM_TEXT_SIZE])
{
    // The digits without the point: thousandths of an inch, 0 to 9999.
    int inch_thou =
        (run[0] - '0') * 1000 + (run[2] - '0') * 100 + (run[3] - '0') * 10 + (run[4] - '0');
    // Thousandths of a millimetre, rounded half up: 0 to 253975.
    int micrometres = (inch_thou * 254 + 5) / 10;
    // Written digit by digit, not with snprintf: gbrmetric meets these in
    // the comments of large files.
    int whole = micrometres / 1000, thousandths = micrometres % 1000;
    char *o = mm;
    if (whole >= 100)
        *o++ = static_cast<char>('0' + whole / 100);
    if (whole >= 10)
        *o++ = static_cast<char>('0' + whole / 10 % 10);
    *o++ = static_cast<char>('0' + whole % 10);
    *o++ = '.';
    *o++ = static_cast<char>('0' + thousandths / 100);
    *o++ = static_cast<char>('0' + thousandths / 10 % 10);
    *o++ = static_cast<char>('0' + thousandths % 10);
    *o++ = 'm';
    *o++ = 'm';
    *o = '\0';
    return static_cast<size_t>(o - mm);
}
