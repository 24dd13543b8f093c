// The Gerber coordinate format: %FS read (its notation too, which G90 and
// G91 change), widened for millimetres, and the tables the fast paths convert
// with (gerber_format.cpp).
#pragma once

#include "gbrmetric/decimal.h"
#include "gbrmetric/gerber_fast.h"

#include <cstdint>
#include <string>

namespace gerber {

struct Format {
    // Reads the %FS command [p, p + n) (without its '*') of a file whose
    // unit is inches when `inch`, and appends the output's command to `out`;
    // "" when read, else why not.
    std::string read(const char *p, size_t n, bool inch, std::string &out);
    // KiCad's "Gerber Fmt 3.5, Leading zero omitted, Abs format (unit
    // inch)" comment text, made true of the output.
    void kicad_comment(std::string &text) const;

    // For X (and I) and Y (and J): the format in and out.
    bool seen = false;
    bool widened = false;
    bool rounds = false;
    // %FSD (PADS): what D says of zeros is not settled, so only coordinates
    // of the format's full width, which read alike either way, are read.
    bool full_width = false;
    ImpliedFormat in[2], out_fmt[2];
    // Coordinates are steps from the last position: the format's I, or G91
    // since.
    bool incremental = false;
    // Units of 10^-7 mm in an inch unit of the input format (fast paths).
    int64_t inch_unit[2] = {0, 0};
    // For fast_blocks, inch coordinates with at most 5 decimals (times 254
    // is then exact in the widened format): per axis, for each count of
    // digits read (0: not readable there), the units a digit stands for;
    // and the bound a converted value must stay under.
    bool fast = false;
    uint64_t scale[2][16] = {};
    uint64_t limit[2] = {};
    gerber_fast::Tables fast_tables; // the same for the common lines' loop
};

} // namespace gerber
