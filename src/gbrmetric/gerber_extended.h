// Gerber % statements and attributes (gerber_extended.cpp,
// gerber_attributes.cpp).
#pragma once

#include <cstddef>

namespace gerber {

// Whether [p, p + n) is a standard attribute whose fields are lengths, and
// the offset of the command in a G04 #@! comment, 0 for none.
bool is_length_attribute(const char *p, size_t n);
size_t comment_attribute(const char *p, size_t n);

} // namespace gerber
