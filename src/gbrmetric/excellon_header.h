// Excellon units and header statements: the unit of the part being read
// (INCH, METRIC, M71, M72, or assumed), what a unit statement says of the
// format, where the header is, other commands.
#pragma once

#include "gbrmetric/excellon_counts.h"
#include "gbrmetric/excellon_cutter.h"
#include "gbrmetric/excellon_format.h"
#include "gbrmetric/excellon_place.h"
#include "gbrmetric/excellon_stage.h"
#include "gbrmetric/excellon_text.h"

namespace excellon {

// The unit of the part of the file being read. Unstated until a unit
// statement or the first coordinate, which then reads as Excellon's
// default, inches.
enum class Part { unstated, inch, mm };

class Header {
public:
    Header(const ConvertOptions &options, Place &place, Stage &stage, Format &format,
           HeldLines &held, Counts &counts)
        : options_(options), place_(place), stage_(stage), format_(format), held_(held),
          counts_(counts)
    {
    }

    // A line read before the unit is known: held (`held` set), or what it
    // tells of the unit taken and the held lines run.
    bool before_unit(const char *p, size_t n, const char *e, bool &held);
    // Notes a line beginning at `q` (blanks skipped): M48 opens the
    // header, % or M95 ends it.
    void note_line(const char *q, const char *e)
    {
        line_in_header_ = in_header_;
        if (e - q >= 3 && memcmp(q, "M48", 3) == 0)
            in_header_ = true;
        else if (q < e && (*q == '%' || (e - q >= 3 && memcmp(q, "M95", 3) == 0)))
            in_header_ = false;
    }
    bool command_line(const char *p, const char *e);
    // INCH or METRIC (`p` after the keyword), or M71/M72 with zeros.
    bool unit_line(const char *start, const char *p, const char *e, bool inch);
    // M71 or M72 among a line's words.
    void unit_switch(Part to);
    // The end of the file: lengths held with no unit take one.
    bool finish() { return part_ != Part::unstated || !held_lengths_ || assume_unit(); }
    // Before the first length of a part whose unit was assumed.
    void put_due_unit()
    {
        if (m71_due_)
            put_assumed_unit();
    }

    Part part() const { return part_; }
    bool inch_seen() const { return inch_seen_; }
    bool unit_due() const { return m71_due_; }
    bool in_header() const { return in_header_; }
    bool unit_assumed() const { return unit_assumed_; }
    bool unit_from_companion() const { return unit_from_companion_; }

private:
    bool assume_unit();
    void put_assumed_unit();

    const ConvertOptions &options_;
    Place &place_;
    Stage &stage_;
    Format &format_;
    HeldLines &held_;
    Counts &counts_;

    Part part_ = Part::unstated;
    // Some part was in inches: a later millimetre coordinate without a
    // point would be read by another format than the one it was written in.
    bool inch_seen_ = false;
    // No unit was stated before the first coordinate; inch was taken, and
    // M71 goes out before the first length.
    bool unit_assumed_ = false;
    bool m71_due_ = false;
    // The unit was taken from the companion file.
    bool unit_from_companion_ = false;
    // Lengths were held before the unit was known.
    bool held_lengths_ = false;
    // The unit statement being read runs the held lines once read.
    bool release_due_ = false;
    // Between M48 and % or M95, where METRIC is the statement every reader
    // takes (gerbv ignores an M71 after a ;FILE_FORMAT comment there).
    bool in_header_ = false;
    // The header was open when the current line began: a unit put before
    // the line lands inside it (not so for a tool on the M48 line itself).
    bool line_in_header_ = false;
};

} // namespace excellon
