// The Gerber converter's state, shared by the rooms its work is split into:
// gerber_cutter.cpp (statements from pieces), gerber_units.cpp, gerber_format.*,
// gerber_extended.cpp, gerber_attributes.cpp, gerber_blocks.cpp (the rules),
// gerber_blocks_fast.cpp (the fast path) and gerber_report.cpp.
#pragma once

#include "common/ascii.h"
#include "gbrmetric/converter.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/first_refusal.h"
#include "gbrmetric/gerber.h"
#include "gbrmetric/gerber_bytes.h"
#include "gbrmetric/gerber_cutter.h"
#include "gbrmetric/gerber_extended.h"
#include "gbrmetric/gerber_fast.h"
#include "gbrmetric/gerber_format.h"
#include "gbrmetric/gerber_units.h"
#include "gbrmetric/sniff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace gerber {

class GerberConverter final : public Converter, private Context {
public:
    GerberConverter(OutBuffer &out, bool fast)
        : out_(out), cutter_(*this, out, refusal_), extended_(*this, out, format_, counts_),
          fast_(fast)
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
    const char *fast(const char *p, const char *end, long &line)
    {
        return fast_blocks(fast_lines(p, end, line), end, 1, line);
    }
    bool statement(const char *p, size_t n, bool extended, long &line);

    bool decide(Unit unit, bool assumed);

    const char *data_block(const char *p, const char *limit, const char *&run, long &line);
    bool fast_ready() const
    {
        return fast_ && format_.fast && units_.converting() && !format_.incremental;
    }
    __attribute__((noinline)) const char *fast_blocks(const char *p, const char *end, size_t most,
                                                      long &line);
    const char *fast_lines(const char *p, const char *end, long &line);
    bool coordinate(char axis, const char *v, const char *end, bool negative, uint64_t value,
                    size_t digits, const char *stmt, const char *&run);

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
    // Per axis, in units of 10^-7 mm (a 6-decimal inch unit times 254, and
    // every other unit, is a whole number of them): where the input is, and
    // where the output has put a reader. Incremental steps go from the one
    // to the other, so no rounding adds up, and a change of unit or format
    // between steps is followed exactly.
    int64_t at_[2] = {0, 0}, said_[2] = {0, 0};
    // The fast path (fast_blocks and the common lines' loop): taken unless
    // turned off to check it against the general one.
    bool fast_;
};

} // namespace gerber
