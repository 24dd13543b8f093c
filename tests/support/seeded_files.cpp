#include "support/seeded_files.h"

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// A unit vector with rational parts (a/c, b/c), a^2 + b^2 = c^2, and c
// dividing 65: an arc's ends on such directions from a centre at a radius
// that is a multiple of 65 grid units lie exactly on the grid.
struct Direction {
    int a, b, c;
};

std::vector<Direction> directions()
{
    std::vector<Direction> d;
    const Direction base[] = {{1, 0, 1}, {3, 4, 5}, {4, 3, 5}, {5, 12, 13}, {12, 5, 13}, {0, 1, 1}};
    for (const Direction &b : base)
        for (int sx : {1, -1})
            for (int sy : {1, -1})
                if ((b.a || sx > 0) && (b.b || sy > 0))
                    d.push_back({sx * b.a, sy * b.b, b.c});
    return d;
}

// The quadrant a direction lies in, 0 to 3 counter-clockwise from +x, and
// its angle in that quadrant's own terms (for ordering within it).
int quadrant(const Direction &d)
{
    if (d.a > 0 && d.b >= 0)
        return 0;
    if (d.a <= 0 && d.b > 0)
        return 1;
    if (d.a < 0 && d.b <= 0)
        return 2;
    return 3;
}

bool quarter(const std::string &rotation)
{
    return rotation == "0" || rotation == "90" || rotation == "180";
}

class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    SeededFile file();

private:
    std::mt19937 rng_;
    char zeros_ = 'L';
    bool incremental_ = false;
    int integers_ = 2, decimals_ = 4;
    long x_ = 0, y_ = 0; // the current point, in grid units
    std::vector<std::string> out_;
    std::vector<int> draw_apertures_, flash_apertures_;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    long grid() const
    {
        long g = 1;
        for (int i = 0; i < decimals_; ++i)
            g *= 10;
        return g;
    }
    // A position on the board: within 3 in of the origin, and within the format.
    long position()
    {
        long limit = 3 * grid();
        return std::uniform_int_distribution<long>(-limit, limit)(rng_);
    }

    std::string decimal(long units, int places, bool bare_point = false);
    std::string size(long max_tenthousandths);
    std::string coordinate(long v);
    std::string xy(long x, long y, bool keep_modal);
    std::string macro_size(int params);
    std::string macro_position(int params);
    std::string macro(const std::string &name, int &params);
    // A line primitive or moire rotated other than by quarters: see the header.
    bool rotated_line_ = false;
    void apertures();
    void segments(int most);
    void draws();
    void arc();
    void region();
};

// `units` in 10^-places, written with a point: 25, 3 -> "0.025" (".025" when asked).
std::string Generator::decimal(long units, int places, bool bare_point)
{
    std::string sign = units < 0 ? "-" : "";
    std::string digits = std::to_string(labs(units));
    while (static_cast<int>(digits.size()) <= places)
        digits.insert(0, "0");
    std::string whole = digits.substr(0, digits.size() - places);
    if (bare_point && whole == "0")
        whole = "";
    return sign + whole + "." + digits.substr(digits.size() - places);
}

// A positive size up to max_tenthousandths x 0.0001 in, written with one to
// five decimals (a coarser value rounded up, so never zero).
std::string Generator::size(long max_tenthousandths)
{
    long units = pick(1, static_cast<int>(max_tenthousandths));
    int places = pick(1, 5);
    if (places == 5)
        return decimal(units * 10 + pick(0, 9), 5, chance(15));
    long step = 1;
    for (int p = places; p < 4; ++p)
        step *= 10;
    return decimal((units + step - 1) / step, places, chance(15));
}

// A coordinate in the file's format and zero omission.
std::string Generator::coordinate(long v)
{
    std::string digits = std::to_string(labs(v));
    size_t width = static_cast<size_t>(integers_ + decimals_);
    if (zeros_ == 'T') {
        while (digits.size() < width)
            digits.insert(0, "0");
        while (digits.size() > 1 && digits.back() == '0')
            digits.pop_back();
    } else if (chance(10)) {
        while (digits.size() < width)
            digits.insert(0, "0"); // leading zeros written anyway: still valid
    }
    return (v < 0 ? "-" : "") + digits;
}

// X and Y of a move to (x, y): steps in incremental notation; a coordinate
// that does not change may be left out.
std::string Generator::xy(long x, long y, bool keep_modal)
{
    std::string s;
    long dx = incremental_ ? x - x_ : x, dy = incremental_ ? y - y_ : y;
    if (x != x_ || !keep_modal || chance(30))
        s += "X" + coordinate(dx);
    if (y != y_ || !keep_modal || chance(30))
        s += "Y" + coordinate(dy);
    x_ = x;
    y_ = y;
    return s;
}

// A length in a macro: a number, a parameter, or an expression of them (no
// sign in front of an expression: both readers misread one).
std::string Generator::macro_size(int params)
{
    std::string p = "$" + std::to_string(pick(1, params));
    std::string q = "$" + std::to_string(pick(1, params));
    switch (pick(0, 7)) {
    case 0:
    case 1:
        return size(300);
    case 2:
        return p;
    case 3:
        return p + "x2";
    case 4:
        return p + "/2";
    case 5:
        return p + "+" + size(100);
    case 6:
        return "(" + p + "+" + q + ")/2";
    default:
        return "2x(" + p + "+" + q + ")";
    }
}

std::string Generator::macro_position(int params)
{
    std::string p = "$" + std::to_string(pick(1, params));
    std::string q = "$" + std::to_string(pick(1, params));
    switch (pick(0, 5)) {
    case 0:
        return "0";
    case 1:
        return size(500);
    case 2:
        return "-" + size(500);
    case 3:
        return p + "-" + q;
    case 4:
        return "0-" + p + "/2";
    default:
        return p + "x0.5";
    }
}

// A macro of one to three primitives over `params` parameters, perhaps with
// variables defined from them; `params` comes back as the count the
// aperture must pass.
std::string Generator::macro(const std::string &name, int &params)
{
    params = pick(1, 3);
    std::string s = "%AM" + name + "*\n";
    int vars = params;
    if (chance(40)) {
        ++vars;
        s += "$" + std::to_string(vars) + "=" + macro_size(params) + "*\n";
    }
    const char *rotations[] = {"0", "0", "30", "45", "90", "180"};
    int primitives = pick(1, 3);
    for (int k = 0; k < primitives; ++k) {
        std::string exposure = k == 0 || chance(70) ? "1" : "0";
        std::string rot = rotations[pick(0, 5)];
        switch (pick(0, 8)) {
        case 0:
            s += "1," + exposure + "," + macro_size(vars) + "," + macro_position(vars) + "," +
                 macro_position(vars) + (chance(30) ? "," + rot : "");
            break;
        case 1:
        case 2:
            if (!quarter(rot) && chance(70))
                rot = "90"; // most left to tracespace too
            rotated_line_ = rotated_line_ || !quarter(rot);
            s += std::string(chance(50) ? "20," : "2,") + exposure + "," + macro_size(vars) + "," +
                 macro_position(vars) + "," + macro_position(vars) + "," + macro_position(vars) +
                 "," + macro_position(vars) + "," + rot;
            break;
        case 3:
            if (!quarter(rot) && chance(70))
                rot = "90";
            rotated_line_ = rotated_line_ || !quarter(rot);
            s += std::string(chance(70) ? "21," : "22,") + exposure + "," + macro_size(vars) + "," +
                 macro_size(vars) + "," + macro_position(vars) + "," + macro_position(vars) + "," +
                 rot;
            break;
        case 4: {
            int n = pick(3, 6);
            std::string first = macro_position(vars) + "," + macro_position(vars);
            s += "4," + exposure + "," + std::to_string(n) + "," + first;
            for (int v = 1; v < n; ++v)
                s += ",\n" + macro_position(vars) + "," + macro_position(vars);
            s += ",\n" + first + "," + rot;
            break;
        }
        case 5:
            s += "5," + exposure + "," + std::to_string(pick(3, 10)) + "," + macro_position(vars) +
                 "," + macro_position(vars) + "," + macro_size(vars) + "," + rot;
            break;
        case 6: {
            // Rotated only about the origin, as the format asks. The outer
            // diameter is no whole number of rings and gaps: where the last
            // ring ends exactly at the centre, readers in floating point
            // draw a dot there or not by the last bit.
            bool centred = rot != std::string("0");
            if (!quarter(rot) && chance(70))
                rot = "90"; // most left to tracespace too
            rotated_line_ = rotated_line_ || !quarter(rot);
            long ring = pick(5, 30);
            s += "6," + (centred ? std::string("0,0") : size(300) + "," + size(300)) + "," +
                 decimal(ring * 12 + 3, 4) + "," + decimal(ring, 4) + "," + decimal(ring, 4) + "," +
                 std::to_string(pick(1, 4)) + "," + decimal(pick(5, 20), 4) + "," +
                 decimal(ring * 14, 4) + "," + rot;
            break;
        }
        case 7: {
            bool centred = rot != std::string("0");
            long inner = pick(50, 300);
            s += "7," + (centred ? std::string("0,0") : size(300) + "," + size(300)) + "," +
                 decimal(inner + pick(20, 200), 4) + "," + decimal(inner, 4) + "," +
                 decimal(pick(5, 40), 4) + "," + rot;
            break;
        }
        default:
            s += "0 a pad " + decimal(pick(1, 9999), 3) + "in wide";
            break;
        }
        s += "*\n";
    }
    return s + "%";
}

void Generator::apertures()
{
    int count = pick(2, 6);
    for (int k = 0; k < count; ++k) {
        int code = 10 + k;
        std::string d = "%ADD" + std::to_string(code);
        switch (pick(0, 5)) {
        case 0:
        case 1:
            if (chance(25)) {
                out_.push_back(d + "C," + size(500) + "X" + size(40) + "*%");
            } else {
                out_.push_back(d + "C," + size(500) + "*%");
                draw_apertures_.push_back(code);
            }
            break;
        case 2:
            out_.push_back(d + (chance(50) ? "R," : "O,") + size(800) + "X" + size(800) +
                           (chance(30) ? "X" + size(40) : "") + "*%");
            break;
        case 3:
            out_.push_back(d + "P," + size(800) + "X" + std::to_string(pick(3, 12)) +
                           (chance(50) ? "X" + std::to_string(pick(0, 89)) + ".5" +
                                             (chance(40) ? "X" + size(40) : "")
                                       : "") +
                           "*%");
            break;
        default: {
            std::string name = "MAC" + std::to_string(k);
            int params = 1;
            out_.push_back(macro(name, params));
            std::string a = d + name + ",";
            for (int p = 0; p < params; ++p)
                a += (p ? "X" : "") + size(300);
            out_.push_back(a + "*%");
            break;
        }
        }
        flash_apertures_.push_back(code);
    }
    if (draw_apertures_.empty()) {
        out_.push_back("%ADD" + std::to_string(10 + count) + "C," + size(100) + "*%");
        draw_apertures_.push_back(10 + count);
    }
}

// An arc whose ends lie exactly on the grid, in either quadrant mode: a
// single-quadrant one sweeps less than a quarter and gives I and J unsigned.
void Generator::arc()
{
    static const std::vector<Direction> dirs = directions();
    bool single = chance(40);
    Direction from = dirs[static_cast<size_t>(pick(0, static_cast<int>(dirs.size()) - 1))];
    Direction to = from;
    if (single) {
        std::vector<Direction> same;
        for (const Direction &d : dirs)
            if (quadrant(d) == quadrant(from) && (d.a != from.a || d.b != from.b) &&
                d.a * from.a + d.b * from.b != 0)
                same.push_back(d);
        if (same.empty())
            return;
        to = same[static_cast<size_t>(pick(0, static_cast<int>(same.size()) - 1))];
    } else {
        while (to.a == from.a && to.b == from.b)
            to = dirs[static_cast<size_t>(pick(0, static_cast<int>(dirs.size()) - 1))];
    }
    long r = 65L * pick(1, 20) * (grid() / 1000);
    long cx = x_ - r * from.a / from.c, cy = y_ - r * from.b / from.c;
    long ex = cx + r * to.a / to.c, ey = cy + r * to.b / to.c;
    long i = cx - x_, j = cy - y_;
    // Which way round: single-quadrant arcs go the short way.
    bool ccw = static_cast<long>(from.a) * to.b - static_cast<long>(from.b) * to.a > 0;
    if (!single)
        ccw = chance(50);
    if (single) {
        i = labs(i);
        j = labs(j);
    }
    out_.push_back(std::string(single ? "G74*" : "G75*"));
    out_.push_back(std::string(ccw ? "G03" : "G02") + xy(ex, ey, true) + "I" + coordinate(i) + "J" +
                   coordinate(j) + "D01*");
}

// One to `most` segments from the current point: lines (some a bare
// coordinate block, which repeats D01) and arcs.
void Generator::segments(int most)
{
    int n = pick(1, most);
    for (int k = 0; k < n; ++k) {
        if (chance(25)) {
            arc();
            out_.push_back("G01*");
            continue;
        }
        out_.push_back((chance(20) ? "G01" : "") + xy(position(), position(), true) + "D01*");
        if (chance(15))
            out_.push_back(xy(position(), position(), true) + "*");
    }
}

void Generator::draws()
{
    out_.push_back("D" +
                   std::to_string(draw_apertures_[static_cast<size_t>(
                       pick(0, static_cast<int>(draw_apertures_.size()) - 1))]) +
                   "*");
    out_.push_back(xy(position(), position(), false) + "D02*");
    segments(6);
}

void Generator::region()
{
    out_.push_back("G36*");
    long sx = position(), sy = position();
    out_.push_back(xy(sx, sy, false) + "D02*");
    segments(5);
    out_.push_back(xy(sx, sy, true) + "D01*");
    out_.push_back("G37*");
}

SeededFile Generator::file()
{
    SeededFile f;
    zeros_ = chance(30) ? 'T' : 'L';
    incremental_ = chance(15);
    integers_ = pick(2, 4);
    decimals_ = pick(3, 6);
    std::string n = std::to_string(integers_) + std::to_string(decimals_);
    if (chance(50))
        out_.push_back("G04 generated, board " + decimal(pick(1000, 9999), 3) + "in wide*");
    bool no_zero_letter = zeros_ == 'L' && chance(5);
    out_.push_back(std::string("%FS") + (no_zero_letter ? "" : std::string(1, zeros_)) +
                   (incremental_ ? "I" : "A") + "X" + n + "Y" + n + "*%");
    bool no_unit = false;
    switch (pick(0, 9)) {
    case 0:
        no_unit = true; // inches, as readers take it
        break;
    case 1:
        out_.push_back("G70*");
        break;
    default:
        out_.push_back("%MOIN*%");
        break;
    }
    if (chance(10))
        out_.push_back("%OFA" + size(1000) + "B" + size(1000) + "*%");
    if (chance(5))
        out_.push_back("%IOA" + size(1000) + "B" + size(1000) + "*%");
    if (chance(15))
        out_.push_back("%TA.DrillTolerance," + size(30) + "," + size(30) + "*%");
    // Without a unit statement, a region may come first: the unit the output
    // states goes before it.
    if (no_unit && chance(40))
        region();
    apertures();
    if (chance(10)) {
        out_.push_back("%SRX" + std::to_string(pick(1, 3)) + "Y" + std::to_string(pick(1, 3)) +
                       "I" + size(20000) + "J" + size(20000) + "*%");
        f.gerbv_cannot = "gerbv 2.9.6 leaves step and repeat out of its export";
    }
    out_.push_back("G01*");
    int blocks = pick(2, 6);
    for (int b = 0; b < blocks; ++b) {
        if (chance(15))
            out_.push_back(chance(50) ? "%LPC*%" : "%LPD*%");
        switch (pick(0, 3)) {
        case 0:
            draws();
            break;
        case 1:
            region();
            break;
        default: {
            out_.push_back("D" +
                           std::to_string(flash_apertures_[static_cast<size_t>(
                               pick(0, static_cast<int>(flash_apertures_.size()) - 1))]) +
                           "*");
            int n_flashes = pick(1, 4);
            for (int k = 0; k < n_flashes; ++k)
                out_.push_back(xy(position(), position(), true) + "D03*");
        }
        }
    }
    if (f.gerbv_cannot)
        out_.push_back("%SR*%");
    if (rotated_line_)
        f.tracespace_cannot = "tracespace's rounding of rotated line ends in inches";
    out_.push_back("M02*");
    std::string eol = chance(20) ? "\r\n" : "\n";
    for (const std::string &line : out_)
        f.bytes += line + eol;
    return f;
}

// An Excellon file in inches: INCH with LZ or TZ in the default 2.4 (or
// M72 with TZ stated by INCH,TZ first), tools with options, holes.
class DrillGenerator {
public:
    explicit DrillGenerator(uint32_t seed) : rng_(seed) {}

    SeededFile file();

private:
    std::mt19937 rng_;
    bool leading_ = false; // LZ: leading zeros written, trailing ones left off
    bool incremental_ = false;
    long x_ = 0, y_ = 0; // in 0.0001 in
    std::vector<std::string> out_;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    std::string number(long v);
    std::string xy(long x, long y);
    std::string tool(int n);
};

// A coordinate in 2.4, implied or (sometimes) with its point.
std::string DrillGenerator::number(long v)
{
    std::string sign = v < 0 ? "-" : "";
    std::string digits = std::to_string(labs(v));
    while (digits.size() < 6)
        digits.insert(0, "0");
    if (chance(15)) {
        std::string whole = digits.substr(0, 2), part = digits.substr(2);
        while (whole.size() > 1 && whole[0] == '0')
            whole.erase(0, 1);
        while (!part.empty() && part.back() == '0')
            part.pop_back();
        return sign + whole + "." + part;
    }
    if (leading_) {
        while (digits.size() > 2 && digits.back() == '0')
            digits.pop_back();
    } else {
        while (digits.size() > 1 && digits[0] == '0')
            digits.erase(0, 1);
    }
    return sign + digits;
}

std::string DrillGenerator::xy(long x, long y)
{
    std::string s;
    long dx = incremental_ ? x - x_ : x, dy = incremental_ ? y - y_ : y;
    if (x != x_ || chance(40))
        s += "X" + number(dx);
    if (y != y_ || chance(40) || s.empty())
        s += "Y" + number(dy);
    x_ = x;
    y_ = y;
    return s;
}

std::string DrillGenerator::tool(int n)
{
    long size = pick(50, 2500); // 0.005 to 0.25 in
    std::string d =
        std::to_string(size / 10000) + "." + std::to_string(10000 + size % 10000).substr(1);
    while (d.back() == '0')
        d.pop_back();
    if (chance(20) && d[0] == '0')
        d.erase(0, 1); // .125
    std::string t = "T" + std::string(chance(50) ? "0" : "") + std::to_string(n);
    return t +
           (chance(30) ? "F" + std::to_string(pick(50, 300)) + "S" + std::to_string(pick(10, 60))
                       : "") +
           "C" + d;
}

SeededFile DrillGenerator::file()
{
    SeededFile f;
    leading_ = chance(40);
    out_.push_back("M48");
    if (chance(30))
        out_.push_back(";DRILL file, generated");
    int tools = pick(1, 4);
    bool in_body = chance(25);
    // Tools may come before the unit statement, in the unit it states.
    int before_unit = in_body || chance(80) ? 0 : pick(1, tools);
    for (int t = 1; t <= before_unit; ++t)
        out_.push_back(tool(t));
    if (!leading_ && chance(20))
        out_.push_back(";FILE_FORMAT=2:4");
    out_.push_back(std::string("INCH,") + (leading_ ? "LZ" : "TZ"));
    for (int t = before_unit + 1; !in_body && t <= tools; ++t)
        out_.push_back(tool(t));
    out_.push_back(chance(50) ? "%" : "M95");
    // One notation for the file: tracespace keeps the first it is told.
    incremental_ = chance(20);
    out_.push_back(incremental_ ? "G91" : "G90");
    for (int t = 1; t <= tools; ++t) {
        out_.push_back(in_body ? tool(t) : "T" + std::to_string(t));
        int holes = pick(1, 8);
        for (int h = 0; h < holes; ++h) {
            long x = pick(0, 60000), y = pick(0, 60000);
            if (chance(10) && !incremental_) {
                long ex = x + pick(100, 5000), ey = y + pick(-3000, 3000);
                out_.push_back(xy(x, y) + "G85" + xy(ex, ey));
            } else {
                out_.push_back(xy(x, y));
            }
        }
        if (chance(15) && !incremental_) {
            int count = pick(2, 4);
            long dx = pick(0, 2000), dy = pick(0, 2000);
            out_.push_back("R" + std::to_string(count) + "X" + number(dx) + "Y" + number(dy));
            x_ += count * dx;
            y_ += count * dy;
            f.tracespace_cannot = "tracespace takes a repeat's step for a position "
                                  "(TracespaceReader's pairs)";
        }
    }
    out_.push_back("M30");
    std::string eol = chance(20) ? "\r\n" : "\n";
    for (const std::string &line : out_)
        f.bytes += line + eol;
    return f;
}

} // namespace

SeededFile seeded_gerber(uint32_t seed) { return Generator(seed).file(); }
SeededFile seeded_drill(uint32_t seed) { return DrillGenerator(seed).file(); }
