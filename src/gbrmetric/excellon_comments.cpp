// Excellon comments: text copied, format comments read and made true of the
// output.
#include "gbrmetric/excellon_comments.h"
#include "gbrmetric/excellon_text.h"

namespace excellon {

bool Comments::line(const char *p, size_t n, size_t eol, bool inch)
{
    const char *body = p;
    size_t len = n - eol;
    bool format = false;
    auto find = [&](const char *what) -> const char * {
        size_t k = strlen(what);
        for (size_t i = 0; i + k <= len; ++i)
            if (memcmp(body + i, what, k) == 0)
                return body + i + k;
        return nullptr;
    };
    const char *end = body + len;
    int integer, decimal;
    size_t used;
    // A comment's format counts only within what the implied reading takes.
    auto readable = [&](const char *f) {
        return read_digit_pair(f, static_cast<size_t>(end - f), integer, decimal, used) &&
               integer <= 6 && decimal <= 6;
    };
    int said_integer = -1, said_decimal = -1;
    FileZeros said_zeros = FileZeros::unstated;
    if (const char *f = find("FILE_FORMAT=")) {
        format = true;
        if (readable(f)) {
            said_integer = integer;
            said_decimal = decimal;
        }
    } else if (const char *f = find("FORMAT={")) {
        // KiCad's "FORMAT={2:4/ absolute / inch / suppress leading zeros}"
        format = true;
        if (readable(f)) {
            said_integer = integer;
            said_decimal = decimal;
        }
        if (find("suppress leading zeros"))
            said_zeros = FileZeros::trailing_kept;
        else if (find("suppress trailing zeros"))
            said_zeros = FileZeros::leading_kept;
    }
    if (!format) {
        stage_.put(p, n);
        return true;
    }
    ++counts_.comments;
    // Numbers already read in another reading than the one the comment
    // now gives were read on a guess the file itself contradicts.
    if (format_.commented(said_integer, said_decimal, said_zeros))
        return place_.refuse("the format comment says " + format_.name() +
                             ", but coordinates before it were read as " + format_.read_as_name() +
                             ": give " + format_.options_for_change());
    if (inch)
        stage_.put(for_mm(p, n));
    else
        stage_.put(p, n);
    return true;
}

// The comment made true of the output: its coordinates carry a decimal
// point, with up to two more integer digits and one more decimal than the
// format they were read in.
std::string Comments::for_mm(const char *p, size_t n) const
{
    std::string s(p, n);
    auto widen = [&](size_t at) {
        int integer, decimal;
        size_t used;
        if (at <= s.size() && read_digit_pair(s.data() + at, s.size() - at, integer, decimal, used))
            s.replace(at, used,
                      std::to_string(format_.implied().integer_digits + 2) + ":" +
                          std::to_string(format_.implied().decimal_digits + 1));
    };
    auto replace_word = [&](size_t from, size_t to, const char *word, const char *by) {
        size_t at = s.find(word, from);
        if (at != std::string::npos && at < to)
            s.replace(at, strlen(word), by);
    };
    size_t at = s.find("FILE_FORMAT=");
    if (at != std::string::npos) {
        widen(at + strlen("FILE_FORMAT="));
        return s;
    }
    at = s.find("FORMAT={");
    if (at == std::string::npos)
        return s;
    at += strlen("FORMAT={");
    widen(at);
    size_t close = s.find('}', at);
    replace_word(at, close, "inch", "metric");
    close = s.find('}', at);
    replace_word(at, close, "suppress leading zeros", "decimal");
    close = s.find('}', at);
    replace_word(at, close, "suppress trailing zeros", "decimal");
    close = s.find('}', at);
    replace_word(at, close, "keep zeros", "decimal");
    return s;
}

} // namespace excellon
