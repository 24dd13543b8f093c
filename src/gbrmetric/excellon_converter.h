// The Excellon converter's state and the helpers its rooms share:
// excellon_cutter.cpp (lines, held lines), excellon_header.cpp (units,
// keywords), excellon_format.* (how numbers without a point read),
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
#include "gbrmetric/excellon_format.h"
#include "gbrmetric/excellon_place.h"
#include "gbrmetric/excellon_text.h"
#include "gbrmetric/excellon_zeros.h"
#include "gbrmetric/held_bytes.h"

#include <cstring>
#include <string>

namespace excellon {

class ExcellonConverter : public Converter {
public:
    ExcellonConverter(OutBuffer &out, const ConvertOptions &options) : out_(out), options_(options)
    {
    }

    bool feed(const char *p, size_t n) override;
    bool finish() override;
    const Refusal &refusal() const override { return place_.refusal.refusal(); }
    Report report() const override;

private:
    bool line(const char *p, size_t n);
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

    // Output is gathered in `stage_` and put out in large pieces: most
    // lines are a few short pieces, and one call per piece would cost more
    // than the conversion.
    void put(const char *p, size_t n)
    {
        if (n > sizeof stage_ - staged_) {
            drain_stage();
            if (n > sizeof stage_) {
                out_.put(p, n);
                return;
            }
        }
        char *d = stage_ + staged_;
        staged_ += n;
        if (n > 8) {
            memcpy(d, p, n);
            return;
        }
        while (n-- > 0)
            *d++ = *p++;
    }
    void put(const std::string &s) { put(s.data(), s.size()); }
    // Room for `n` bytes written in place; staged_ grows by what was used.
    char *room(size_t n)
    {
        if (n > sizeof stage_ - staged_)
            drain_stage();
        return stage_ + staged_;
    }
    void drain_stage()
    {
        out_.put(stage_, staged_);
        staged_ = 0;
    }
    // The line's bytes from the last one put up to `p`, then `s`.
    void replace(const char *p, const char *resume, const char *s, size_t n)
    {
        put(from_, static_cast<size_t>(p - from_));
        put(s, n);
        from_ = resume;
    }
    bool hold(const char *p, size_t n);
    bool release_held();
    std::string comment_for_mm(const char *p, size_t n) const;

    OutBuffer &out_;
    char stage_[4096];
    size_t staged_ = 0;
    const ConvertOptions options_;
    // An unfinished line between pieces, at most EXCELLON_MAX_LINE bytes.
    std::string partial_;
    Place place_;

    // Where the current line's bytes have been put up to.
    const char *from_ = nullptr;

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

    // The lines before the unit is known (a header may state it after its
    // tools, or in the body after the header), run once it is: one after
    // another in one string, from line held_.from() on, so that a line costs
    // its bytes and no more.
    HeldBytes held_{EXCELLON_MAX_LINE};
    bool held_lengths_ = false;
    bool replaying_ = false;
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
