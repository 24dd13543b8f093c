// What every converter of gbrmetric offers: a stream-to-stream step, fed the
// input piece by piece, that puts the converted bytes into an output buffer.
// Converters know nothing of files, so tests and the fuzzer feed them bytes.
#pragma once

#include "common/out_buffer.h"

#include <cstddef>
#include <memory>
#include <string>

// The kind of a file, as its content tells.
enum class Kind { gerber, excellon };

// The unit the input's coordinates were in.
enum class Unit { unknown, inch, mm, mixed };

// Why a file was refused: the line (1-based) and what is wrong there.
struct Refusal {
    long line = 0;
    std::string what;
};

// The input's `n` bytes at `p` as a refusal shows them: at most a line's
// worth (40 bytes of the first line with any), what is left out marked
// "...", so that a statement of a megabyte still makes a message of one line.
inline std::string shown_input(const char *p, size_t n)
{
    constexpr size_t most = 40;
    size_t from = 0;
    while (from < n && (p[from] == '\n' || p[from] == '\r'))
        ++from;
    std::string lead = from > 0 ? "..." : "";
    p += from;
    n -= from;
    size_t shown = 0;
    while (shown < n && shown < most && p[shown] != '\n' && p[shown] != '\r')
        ++shown;
    // Not inside a UTF-8 sequence.
    while (shown < n && shown > 0 && (static_cast<unsigned char>(p[shown]) & 0xc0) == 0x80)
        --shown;
    std::string s = lead + std::string(p, shown);
    return shown < n ? s + "..." : s;
}

// The same between `mark`s.
inline std::string quote_input(const char *p, size_t n, char mark = '\'')
{
    return mark + shown_input(p, n) + mark;
}

// How one file went, for --check and -v.
struct Report {
    Unit unit = Unit::unknown;
    // For -v: what was converted and the formats, such as
    // "coordinates 1200, apertures 12, macros 2, other 3; inch 2.4 -> mm 4.5".
    std::string details;
    // The format was not stated in the file and a default was taken.
    bool format_assumed = false;
    // Nor the unit: inches were taken, as readers take them.
    bool unit_assumed = false;
    // The companion file whose format or unit was used; empty when none.
    std::string format_from;
};

// A drill format a CAD tool wrote into a file beside the drill file
// (Allegro's nc_param.txt): used only where the drill file is silent, and
// checked against its numbers as a default is.
struct CompanionFormat {
    std::string name; // for messages; empty when there is none
    Unit unit = Unit::unknown;
    int integer_digits = -1, decimal_digits = -1; // -1: not said
    enum class Zeros {
        unknown,
        leading_omitted,
        trailing_omitted,
        none_omitted
    } zeros = Zeros::unknown;
    // Two companions that say different things: where the drill file is
    // silent it is refused with this reason rather than read by either.
    std::string conflict;
};

// What the command line says about reading the input.
struct ConvertOptions {
    // --format I.D: the implied coordinate format; -1 when the file says.
    int integer_digits = -1;
    int decimal_digits = -1;
    // --zeros LZ|TZ: which zeros a coordinate without a point keeps.
    enum class Zeros { from_file, leading_kept, trailing_kept } zeros = Zeros::from_file;
    // Drill files: what a file beside the input says, found by the caller.
    CompanionFormat companion;
};

class Converter {
public:
    virtual ~Converter() = default;
    // The next `n` bytes of the input. False once the input is refused;
    // refusal() says why, and nothing more is put out.
    virtual bool feed(const char *p, size_t n) = 0;
    // The input has ended. False when it is refused.
    virtual bool finish() = 0;
    virtual const Refusal &refusal() const = 0;
    virtual Report report() const = 0;
};

std::unique_ptr<Converter> make_gerber_converter(OutBuffer &out, const ConvertOptions &options);
std::unique_ptr<Converter> make_excellon_converter(OutBuffer &out, const ConvertOptions &options);
