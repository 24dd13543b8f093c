// Aperture macro bodies (%AM...%) from inches to millimetres. Whether a
// value is a length depends only on the place it has in a primitive, so the
// change is made at each length place; variable definitions stay as written.
#pragma once

#include <cstddef>
#include <string>

// What became of one macro body.
struct MacroResult {
    bool ok = false;
    // When !ok: what is wrong, and how many line ends into the body.
    std::string why;
    long line_offset = 0;
};

// Converts the blocks of a macro body (the bytes after "AM<name>*" up to,
// not including, the closing '%'), appending the result to `out`.
MacroResult convert_macro_body(const char *p, size_t n, std::string &out);

// Appends `n` bytes of comment text to `out` with every X.XXXin value
// written in millimetres, as gbrscale writes them. Returns how many changed.
long convert_inch_comment(const char *p, size_t n, std::string &out);
