// GerberConverter, the Gerber converter as a whole: input fed to the cutter,
// each statement held or given to its class, held ones put through once the
// unit is known, the end of the input, refusals placed on their line.
#include "gbrmetric/gerber_converter.h"

namespace gerber {

bool GerberConverter::refuse(const char *stmt, const char *at, std::string what, long more_lines)
{
    return refusal_.refuse(cutter_.statement_line() + (stmt && at ? count_lines(stmt, at) : 0) +
                               more_lines,
                           std::move(what));
}

// A whole statement: held while the unit is open and it needs none, else
// through the rules.
bool GerberConverter::statement(const char *p, size_t n, bool ext, long &line)
{
    if (!units_.decided()) {
        Need need = UnitHold::needs(p, n, ext);
        if (need == Need::nothing) {
            if (!units_.hold(p, n, ext, line))
                return refuse(p, p, NO_UNIT_HELD);
            line += count_lines(p, p + n);
            return true;
        }
        if (!decide(need == Need::unit_mm ? Unit::mm : Unit::inch, need == Need::a_unit))
            return false;
    }
    if (ext) {
        bool ok = extended_.statement(p, n);
        line += count_lines(p, p + n);
        return ok;
    }
    // A data block on its own (not in the piece): its bytes put out here.
    const char *run = p;
    if (!data_block(p, p + n, run, line))
        return false;
    out_.put(run, static_cast<size_t>(p + n - run));
    return true;
}

// The unit is known: what was held goes through the rules now.
bool GerberConverter::decide(Unit unit, bool assumed)
{
    size_t at;
    std::string held = units_.decide(unit, assumed, at);
    // No unit statement: readers take inches, as this did, so the output
    // says millimetres, on a line of its own, before the first length or
    // the region it is in.
    return cutter_.from_start([&] {
        bool ok = cutter_.cut(held.data(), at);
        if (ok && assumed) {
            size_t nl = held.find('\n');
            out_.put("%MOMM*%", 7);
            if (nl != std::string::npos && nl > 0 && held[nl - 1] == '\r')
                out_.put("\r\n", 2);
            else
                out_.put('\n');
        }
        return ok && cutter_.cut(held.data() + at, held.size() - at);
    });
}

bool GerberConverter::set_unit(Unit unit, const char *at, const char *stmt)
{
    if (!units_.state(unit, cutter_.statement_line() + count_lines(stmt, at),
                      format_.seen && !format_.widened))
        return refuse(stmt, at,
                      "inches after the format was set for millimetres: the inch values "
                      "would not fit it exactly");
    return true;
}

bool GerberConverter::feed(const char *p, size_t n)
{
    if (refusal_.refused())
        return false;
    return cutter_.cut(p, n);
}

bool GerberConverter::finish()
{
    if (refusal_.refused())
        return false;
    if (!cutter_.finish())
        return false;
    if (!units_.decided())
        return decide(Unit::unknown, false);
    return true;
}

} // namespace gerber

std::unique_ptr<Converter> make_gerber_converter(OutBuffer &out, const ConvertOptions &)
{
    return std::make_unique<gerber::GerberConverter>(out, true);
}

std::unique_ptr<Converter> make_gerber_converter_general(OutBuffer &out)
{
    return std::make_unique<gerber::GerberConverter>(out, false);
}
