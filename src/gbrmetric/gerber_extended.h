// Gerber % statements command by command, and the attributes and comments
// whose text holds lengths (gerber_extended.cpp, gerber_attributes.cpp).
#pragma once

#include "common/out_buffer.h"
#include "gbrmetric/gerber_format.h"
#include "gbrmetric/gerber_rules.h"

#include <cstddef>
#include <string>

namespace gerber {

// Whether [p, p + n) is a standard attribute whose fields are lengths, and
// the offset of the command in a G04 #@! comment, 0 for none.
bool is_length_attribute(const char *p, size_t n);
size_t comment_attribute(const char *p, size_t n);

class ExtendedStatements {
public:
    ExtendedStatements(Context &context, OutBuffer &out, Format &format, Counts &counts)
        : context_(context), out_(out), format_(format), counts_(counts)
    {
    }
    // The % statement [p, p + n), from '%' to '%', into the output.
    bool statement(const char *p, size_t n);
    // A G04 comment's text [p, p + n) in the data block `stmt`, into the
    // output.
    bool comment(const char *p, size_t n, const char *stmt);

private:
    bool command(const char *p, size_t n, const char *stmt);
    bool aperture(const char *p, size_t n, const char *stmt);
    bool lengths_after_letters(const char *p, size_t n, const char *letters, const char *stmt);
    bool append_length(const char *p, size_t n, const char *at, const char *stmt);
    bool attribute_lengths(const char *p, size_t n, const char *stmt);

    Context &context_;
    OutBuffer &out_;
    Format &format_;
    Counts &counts_;
    // A command as it goes out.
    std::string scratch_;
};

} // namespace gerber
