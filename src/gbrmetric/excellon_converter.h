// The Excellon converter: a composition of classes, each owning its state,
// handed to one another by reference: LineCutter and HeldLines
// (excellon_cutter.*), Stage (the output), Place (the line and the first
// refusal), Format (how numbers without a point read), Zeros (the zeros the
// numbers settle), Header (units and header statements), Comments, Words
// (body words) and Counts. The converter gives each line to its rule
// (excellon_converter.cpp) and runs the fast paths (excellon_lines_fast.cpp).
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
#include "gbrmetric/excellon_comments.h"
#include "gbrmetric/excellon_counts.h"
#include "gbrmetric/excellon_cutter.h"
#include "gbrmetric/excellon_format.h"
#include "gbrmetric/excellon_header.h"
#include "gbrmetric/excellon_place.h"
#include "gbrmetric/excellon_stage.h"
#include "gbrmetric/excellon_text.h"
#include "gbrmetric/excellon_words.h"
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

    // Each line to its rule, by its kind.
    bool line(const char *p, size_t n, size_t eol) override;

    // The fast paths (excellon_lines_fast.cpp). Whole lines may go to them
    // in inches, the unit put out, with a reading that need not be checked
    // number by number; with the zeros open and no line held, to the loop
    // alone, for the full-width numbers.
    bool fast_ready() const
    {
        return header_.part() == Part::inch && !header_.unit_due() && !drill_number::disabled &&
               (!format_.check_each() || (format_.full_width_fast() && !zeros_.holding()));
    }
    const char *common_lines(const char *first, const char *p, const char *end)
    {
        const char *q = fast_lines(p, end);
        return format_.check_each() ? q : coordinate_lines(first, q, end, 1);
    }
    bool coordinates_only(const char *p, const char *e, size_t eol);
    const char *coordinate_lines(const char *first, const char *p, const char *end, long most);
    const char *fast_lines(const char *p, const char *end);

    const ConvertOptions options_;
    Stage stage_;
    Place place_;
    LineCutter<ExcellonConverter> cutter_{*this, place_};
    HeldLines held_{*this, place_};
    Counts counts_;
    Format format_{options_};
    Zeros zeros_{options_, format_, place_};
    Header header_{options_, place_, stage_, format_, held_, counts_};
    Comments comments_{place_, stage_, format_, counts_};
    Words words_{place_, stage_, format_, zeros_, header_, counts_};
};

} // namespace excellon
