// ExtendedStatements' attributes and comments: the standard attributes with
// lengths, in % statements or G04 #@! comments, and X.XXXin values in plain
// comments.
#include "common/ascii.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/gerber_bytes.h"
#include "gbrmetric/gerber_extended.h"
#include "gbrmetric/macro.h"
#include "gbrmetric/sniff.h"

namespace gerber {

// The standard attributes whose values are lengths in the file's unit
// (Gerber Layer Format Specification, .DrillTolerance and .Cxxx): every
// field after the name.
bool is_length_attribute(const char *p, size_t n)
{
    for (const char *name : {"TA.DrillTolerance,", "TO.CHgt,"}) {
        size_t k = strlen(name);
        if (n > k && memcmp(p, name, k) == 0)
            return true;
    }
    return false;
}

// A comment that is an attribute ("G04 #@! TA..." means what "%TA...*%"
// means): the offset of its command in the comment text, or 0.
size_t comment_attribute(const char *p, size_t n)
{
    size_t i = 0;
    while (i < n && p[i] == ' ')
        ++i;
    if (n - i < 4 || memcmp(p + i, "#@! ", 4) != 0)
        return 0;
    return i + 4;
}

// An attribute whose fields after the name are lengths, into scratch_.
bool ExtendedStatements::attribute_lengths(const char *p, size_t n, const char *stmt)
{
    const char *f = static_cast<const char *>(memchr(p, ',', n)) + 1, *end = p + n;
    scratch_.append(p, f);
    while (true) {
        const char *comma = static_cast<const char *>(memchr(f, ',', end - f));
        const char *stop = comma ? comma : end;
        if (!append_length(f, static_cast<size_t>(stop - f), f, stmt))
            return false;
        if (!comma)
            break;
        scratch_ += ',';
        f = comma + 1;
    }
    ++counts_.other;
    return true;
}

// A comment's text, when the file is being converted: an attribute in
// comment form with its lengths converted, KiCad's format comment made true
// of the output, X.XXXin values in millimetres.
bool ExtendedStatements::comment(const char *p, size_t n, const char *stmt)
{
    if (!context_.converting()) {
        out_.put(p, n);
        return true;
    }
    size_t a = comment_attribute(p, n);
    if (a && is_length_attribute(p + a, n - a)) {
        scratch_.clear();
        if (!attribute_lengths(p + a, n - a, stmt))
            return false;
        out_.put(p, a);
        out_.put(scratch_.data(), scratch_.size());
        return true;
    }
    std::string text(p, n);
    format_.kicad_comment(text);
    scratch_.clear();
    counts_.other += convert_inch_comment(text.data(), text.size(), scratch_);
    out_.put(scratch_.data(), scratch_.size());
    return true;
}

} // namespace gerber
