// The Gerber converter: a composition of its parts, each a class of its own:
// the statement cutter (gerber_cutter.h), the unit (gerber_units.h), the
// coordinate format (gerber_format.h), % statements and attributes
// (gerber_extended.h), data blocks and their fast path (gerber_blocks.h) and
// the counts (gerber_rules.h), said by gerber_report.cpp.
#pragma once

#include "gbrmetric/converter.h"
#include "gbrmetric/first_refusal.h"
#include "gbrmetric/gerber.h"
#include "gbrmetric/gerber_blocks.h"
#include "gbrmetric/gerber_bytes.h"
#include "gbrmetric/gerber_cutter.h"
#include "gbrmetric/gerber_extended.h"
#include "gbrmetric/gerber_format.h"
#include "gbrmetric/gerber_rules.h"
#include "gbrmetric/gerber_units.h"

#include <string>

namespace gerber {

class GerberConverter final : public Converter, private Context {
public:
    GerberConverter(OutBuffer &out, bool fast)
        : out_(out), cutter_(*this, out, refusal_), extended_(*this, out, format_, counts_),
          blocks_(*this, out, format_, counts_, extended_),
          fast_(out, format_, counts_, blocks_.positions()), use_fast_(fast)
    {
    }
    bool feed(const char *p, size_t n) override;
    bool finish() override;
    const Refusal &refusal() const override { return refusal_.refusal(); }
    Report report() const override;

private:
    // What the cutter hands statements to (gerber_cutter.h).
    friend class StatementCutter<GerberConverter>;
    bool decided() const { return units_.decided(); }
    size_t held_room() const { return units_.held_room(); }
    void hold_blanks(const char *p, size_t n, long line) { units_.hold_blanks(p, n, line); }
    bool fast_ready() const
    {
        return use_fast_ && format_.fast && units_.converting() && !format_.incremental;
    }
    const char *fast(const char *p, const char *end, long &line)
    {
        return fast_.blocks(fast_.lines(p, end, line), end, 1, line);
    }
    const char *data_block(const char *p, const char *limit, const char *&run, long &line)
    {
        return blocks_.read(p, limit, run, line);
    }
    bool statement(const char *p, size_t n, bool extended, long &line);

    bool decide(Unit unit, bool assumed);

    // What the rules ask of the converter (gerber_rules.h).
    bool converting() const override { return units_.converting(); }
    bool refuse(const char *stmt, const char *at, std::string what, long more_lines = 0) override;
    bool set_unit(Unit unit, const char *at, const char *stmt) override;

    OutBuffer &out_;
    FirstRefusal refusal_;
    StatementCutter<GerberConverter> cutter_;
    UnitHold units_;
    Format format_;
    Counts counts_;
    ExtendedStatements extended_;
    DataBlocks blocks_;
    FastBlocks fast_;
    // The fast path (FastBlocks): taken unless turned off to check it
    // against the general one.
    bool use_fast_;
};

} // namespace gerber
