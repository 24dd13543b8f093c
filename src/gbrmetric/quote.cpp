#include "gbrmetric/quote.h"

namespace {

// The length of the UTF-8 sequence at `i` that is printable text, or 0 for
// a control character (C0, DEL, C1) or a byte outside UTF-8.
size_t printable_at(const std::string &s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return c >= 0x20 && c != 0x7f ? 1 : 0;
    size_t k = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    if (k == 0 || i + k > s.size())
        return 0;
    for (size_t j = 1; j < k; ++j)
        if ((static_cast<unsigned char>(s[i + j]) & 0xc0) != 0x80)
            return 0;
    // U+0080 to U+009F are the C1 controls, which a terminal may obey.
    if (c == 0xc2 && static_cast<unsigned char>(s[i + 1]) < 0xa0)
        return 0;
    return k;
}

void escape(std::string &out, unsigned char c)
{
    static const char named[] = "\a\b\t\n\v\f\r";
    static const char letters[] = "abtnvfr";
    out += '\\';
    for (int j = 0; named[j]; ++j)
        if (named[j] == static_cast<char>(c)) {
            out += letters[j];
            return;
        }
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
}

} // namespace

std::string quoted_name(const std::string &name)
{
    bool plain = true;
    for (size_t i = 0, k; plain && i < name.size(); i += k)
        plain = (k = printable_at(name, i)) != 0;
    if (plain)
        return name;
    // Printable runs in '...', each unprintable run in $'...'.
    std::string out;
    bool in_dollar = false;
    out += '\'';
    for (size_t i = 0; i < name.size();) {
        size_t k = printable_at(name, i);
        if (k == 0) {
            if (!in_dollar)
                out += "'$'";
            in_dollar = true;
            escape(out, static_cast<unsigned char>(name[i]));
            ++i;
            continue;
        }
        if (in_dollar)
            out += "''";
        in_dollar = false;
        if (name[i] == '\'')
            out += "'\\''";
        else
            out.append(name, i, k);
        i += k;
    }
    out += '\'';
    return out;
}
