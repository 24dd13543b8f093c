// The Excellon converter: excellon_converter.cpp (each line to its rule),
// excellon_cutter.* (lines, held lines), excellon_stage.h (the output),
// excellon_header.cpp (units, keywords), excellon_format.* (how numbers
// without a point read),
// excellon_zeros.* (the reading the numbers settle),
// excellon_comments.cpp, excellon_words.cpp (body words, tools, lengths),
// excellon_lines_fast.cpp (the fast path) and excellon_report.cpp.
//
// Excellon drill files, inch parts to millimetres.
//
// A drill file is read line by line. Every length (tool diameters, X/Y, the
// second point of a G85 slot, routing's A, I and J, repeat steps, zero set,
// pattern offsets) is multiplied by 25.4 exactly and written with a decimal
// point, so no reader has to guess a format; everything else is copied.
// The unit change is linear, so an incremental step, a repeat step or a
// slot end converts on its own, exactly: no position is tracked and no
// rounding can add up.
#pragma once

#include "gbrmetric/converter.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/drill_fast.h"
#include "gbrmetric/drill_number.h"
#include "gbrmetric/excellon.h"
#include "gbrmetric/excellon_cutter.h"
#include "gbrmetric/excellon_format.h"
#include "gbrmetric/excellon_place.h"
#include "gbrmetric/excellon_stage.h"
#include "gbrmetric/excellon_text.h"
#include "gbrmetric/excellon_zeros.h"

#include <cstring>
#include <string>

namespace excellon {

class ExcellonConverter final : public Converter, private LineRules {
public:
    ExcellonConverter(OutBuffer &out, const ConvertOptions &options)
        : options_(options), stage_(out)
    {
    }

    bool feed(const char *p, size_t n) override { return cutter_.feed(p, n); }
    bool finish() override;
    const Refusal &refusal() const override { return place_.refusal.refusal(); }
    Report report() const override;

private:
    friend class LineCutter<ExcellonConverter>;

    bool line(const char *p, size_t n, size_t eol) override;
    // Whole lines may go to the fast paths: inches, the unit put out, and
    // a reading that need not be checked number by number.
    bool fast_ready() const
    {
        return part_ == Part::inch && !m71_due_ && !format_.check_each() && !drill_number::disabled;
    }
    const char *common_lines(const char *first, const char *p, const char *end)
    {
        return coordinate_lines(first, fast_lines(p, end), end, 1);
    }
    bool comment_line(const char *p, size_t n, size_t eol);
    bool unit_line(const char *start, const char *p, const char *e, bool inch);
    bool command_line(const char *p, const char *e);
    bool word_line(const char *p, const char *e);
    bool coordinates_only(const char *p, const char *e, size_t eol);
    const char *coordinate_lines(const char *first, const char *p, const char *end, long most);
    const char *fast_lines(const char *p, const char *end);
    bool text_only(const char *p, const char *e);
    bool coordinate(const char *letter, const char *v, size_t n, bool point);
    bool assume_unit();
    bool plain_length(char letter, const char *v, size_t n);
    bool unit_switch(Part to);
    void put_assumed_unit();
    bool refuse(const std::string &what);
    std::string comment_for_mm(const char *p, size_t n) const;

    const ConvertOptions options_;
    Stage stage_;
    Place place_;
    LineCutter<ExcellonConverter> cutter_{*this, place_};
    HeldLines held_{*this, place_};

    Part part_ = Part::unstated;
    // Some part was in inches: a later millimetre coordinate without a
    // point would be read by another format than the one it was written in.
    bool inch_seen_ = false;
    // No unit was stated before the first coordinate; inch was taken, and
    // M71 goes out before the first length.
    bool unit_assumed_ = false;
    bool m71_due_ = false;
    // How coordinates without a point read.
    Format format_{options_};
    // The unit was taken from the companion file.
    bool unit_from_companion_ = false;
    // The zeros' reading where the file does not state it.
    Zeros zeros_{options_, format_, place_};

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

    long coordinates_ = 0, tools_ = 0, unit_statements_ = 0, comments_ = 0, mm_lengths_ = 0;
};

} // namespace excellon
