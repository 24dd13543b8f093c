// libFuzzer target: the scan on arbitrary bytes, in process and without
// pauses, checked against what must hold for every input.
#include "gbrscale/run_state.h"
#include "support/recording_console.h"
#include "support/string_out.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One "A    ->    B " report line, split.
struct Conversion {
    std::string from, to;
};

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The millimetre text that an X.XXXin value must become.
std::string expected_mm(const std::string &from)
{
    check(from.size() == 7 && digit(from[0]) && from[1] == '.' && digit(from[2]) &&
              digit(from[3]) && digit(from[4]) && from.compare(5, 2, "in") == 0,
          "a converted value has the X.XXXin shape");
    long n =
        (from[0] - '0') * 1000 + (from[2] - '0') * 100 + (from[3] - '0') * 10 + (from[4] - '0');
    long um = (n * 254 + 5) / 10;
    char buf[16];
    snprintf(buf, sizeof buf, "%ld.%03ldmm", um / 1000, um % 1000);
    return buf;
}

// The inch-unit declarations of `in`, in file order, found the slow way:
// every position tried against every kind.
std::vector<std::string> expected_declarations(const std::string &in)
{
    std::vector<std::string> found;
    auto line_start = [&](size_t i) { return i == 0 || in[i - 1] == '\r' || in[i - 1] == '\n'; };
    auto at = [&](size_t i, const char *text) { return in.compare(i, strlen(text), text) == 0; };
    auto ends_line = [&](size_t i, const char *allowed) {
        return i == in.size() || (in[i] != '\0' && strchr(allowed, in[i]));
    };
    auto block_start = [&](size_t i) { return line_start(i) || in[i - 1] == '*'; };
    // Before i, back to the block's start, one or more G codes and nothing else.
    auto after_g_codes = [&](size_t i) {
        for (size_t j = i;;) {
            size_t k = j;
            while (k > 0 && digit(in[k - 1]))
                --k;
            if (k == j || k == 0 || in[k - 1] != 'G')
                return false;
            j = k - 1;
            if (block_start(j))
                return true;
        }
    };
    for (size_t i = 0; i < in.size(); ++i) {
        if (at(i, "%MOIN*%"))
            found.push_back("%MOIN*%");
        else if (at(i, "G70*") && (block_start(i) || after_g_codes(i)))
            found.push_back("G70*");
        else if (at(i, "INCH") && line_start(i) && ends_line(i + 4, ",\r\n"))
            found.push_back("INCH");
        else if (at(i, "M72") && line_start(i) && ends_line(i + 3, "\r\n"))
            found.push_back("M72");
    }
    return found;
}

void parse_reports(const std::string &console, std::vector<Conversion> &conv, long &notes,
                   std::vector<std::string> &declared)
{
    static const std::string arrow = "    ->    ";
    static const std::string note_head = "Note! ";
    static const std::string note_tail = " is not X.XXXin format, did not convert.";
    static const std::string declared_tail =
        " declares inch units, its coordinates were not converted.";
    size_t at = 0;
    while (at < console.size()) {
        size_t nl = console.find('\n', at);
        check(nl != std::string::npos, "every report line ends with a line end");
        std::string line = console.substr(at, nl - at);
        at = nl + 1;
        size_t a = line.find(arrow);
        if (line.size() > declared_tail.size() &&
            line.compare(line.size() - declared_tail.size(), declared_tail.size(), declared_tail) ==
                0) {
            check(line.compare(0, note_head.size(), note_head) == 0,
                  "a declaration note starts as a note");
            declared.push_back(line.substr(note_head.size(),
                                           line.size() - note_head.size() - declared_tail.size()));
        } else if (a != std::string::npos) {
            check(line.back() == ' ', "a conversion line ends in a space");
            conv.push_back({line.substr(0, a),
                            line.substr(a + arrow.size(), line.size() - a - arrow.size() - 1)});
        } else {
            check(line.compare(0, note_head.size(), note_head) == 0 &&
                      line.size() > note_tail.size() &&
                      line.compare(line.size() - note_tail.size(), note_tail.size(), note_tail) ==
                          0,
                  "a line is a conversion or a note");
            ++notes;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string in(reinterpret_cast<const char *>(data), size);
    RecordingConsole console;

    std::string out = scan_all(in, 1, Scanner::Copying::byte_by_byte);
    long conv_count = num_conv, miss_count = num_missed, declared_count = num_declared;
    const std::string reports = console.plain;
    // Pieces of varying size put run boundaries and flagged pairs on piece
    // edges; the larger ones let the vector searches take whole blocks.
    for (size_t piece : {size ? 1 + data[0] % 64 : 1, size ? 1 + data[0] * 5 : 1})
        for (Search search : {Search::portable, Search::sse2, Search::avx2}) {
            if (!search_available(search))
                continue;
            console.plain.clear();
            check(scan_all(in, piece, Scanner::Copying::bulk, search) == out &&
                      console.plain == reports && num_conv == conv_count &&
                      num_missed == miss_count && num_declared == declared_count,
                  "bulk copy agrees with the plain rules");
        }

    std::vector<Conversion> conv;
    long notes = 0;
    std::vector<std::string> declared;
    parse_reports(reports, conv, notes, declared);
    check(declared == expected_declarations(in), "each declaration is noted once, in file order");
    check(static_cast<long>(declared.size()) == declared_count, "declarations are counted");
    check(static_cast<long>(conv.size()) == conv_count, "conversions match their report lines");
    check(notes == miss_count, "misses match their notes");
    for (const Conversion &c : conv)
        check(c.to == expected_mm(c.from), "a value becomes its millimetre text");

    // Outside the rewritten values the output is the input.
    size_t i = 0, o = 0, k = 0;
    while (i < in.size()) {
        if (k < conv.size() && in.compare(i, conv[k].from.size(), conv[k].from) == 0 &&
            out.compare(o, conv[k].to.size(), conv[k].to) == 0) {
            i += conv[k].from.size();
            o += conv[k].to.size();
            ++k;
            continue;
        }
        check(o < out.size() && in[i] == out[o], "unconverted bytes are copied");
        ++i;
        ++o;
    }
    check(o == out.size() && k == conv.size(), "nothing more is written");

    std::string again = scan_all(out);
    check(num_conv == 0 && again == out, "the output has nothing left to convert");
    return 0;
}
