// The Gerber converter as a whole: input fed to the cutter, the end of the
// input, refusals placed by the statement under way.
#include "gbrmetric/gerber_converter.h"

namespace gerber {

bool GerberConverter::refuse(const char *stmt, const char *at, std::string what, long more_lines)
{
    return refusal_.refuse(cutter_.statement_line() + (stmt && at ? count_lines(stmt, at) : 0) +
                               more_lines,
                           std::move(what));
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
    if (!decided_)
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
