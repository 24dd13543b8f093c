// Valid inch Gerber and Excellon files made from a seed, with a length in
// every place one lives (Gerber: coordinates and arc offsets in each format
// and notation, aperture sizes and holes, every macro primitive with
// numbers, variables and expressions, step and repeat, offsets, polarity,
// regions; Excellon: tool sizes in the header and the body, holes with and
// without a point, both zero omissions, incremental steps, slots, repeats),
// for comparing what the readers make of gbrmetric's input and output. The
// same seed makes the same file.
#pragma once

#include <cstdint>
#include <string>

struct SeededFile {
    std::string bytes;
    // What a reader is known to miss in it, or null: gerbv 2.9.6 cannot
    // export step and repeat; tracespace rounds the ends of a rotated line
    // (a vector or centre line, a moire's crosshair) to 1e-8 of the file's
    // unit before it works out the corners, which in inches puts a corner of
    // a short thick or long thin line some nm off (gerbv's am-test example
    // shows it too).
    const char *gerbv_cannot = nullptr;
    const char *tracespace_cannot = nullptr;
};

SeededFile seeded_gerber(uint32_t seed);
SeededFile seeded_drill(uint32_t seed);
