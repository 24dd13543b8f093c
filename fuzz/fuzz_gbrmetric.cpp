// libFuzzer target for gbrmetric's converters, chosen as the program
// chooses them (sniff): any bytes, fed whole and in two pieces cut where the
// input says. Never a crash or a hang; the two feedings agree, and each
// converter's fast path (its loops run for each instruction set) agrees with
// its general path; and what converts is whole: its output is metric, so
// converting it again changes nothing, and an input with nothing in inches
// comes out byte for byte.
#include "gbrmetric/converter.h"
#include "gbrmetric/drill_number.h"
#include "gbrmetric/gerber.h"
#include "gbrmetric/line_isa.h"
#include "gbrmetric/sniff.h"
#include "support/memory_out.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Outcome {
    bool converted;
    std::string bytes;
    Refusal refusal;
    Report report;
};

// `general`: either converter without its fast path (the Gerber one's for
// common blocks, the drill one's for numbers).
Outcome convert(Sniffed kind, const char *p, size_t n, size_t cut, bool general = false)
{
    drill_number::disabled = general;
    StringOut out;
    ConvertOptions options;
    std::unique_ptr<Converter> c = kind == Sniffed::excellon ? make_excellon_converter(out, options)
                                   : general                 ? make_gerber_converter_general(out)
                                                             : make_gerber_converter(out, options);
    bool ok = c->feed(p, cut) && c->feed(p + cut, n - cut) && c->finish();
    out.flush();
    drill_number::disabled = false;
    return {ok, out.bytes, c->refusal(), c->report()};
}

void check(bool holds)
{
    if (!holds)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const char *p = reinterpret_cast<const char *>(data) + 1;
    size_t n = size - 1;
    size_t cut = n == 0 ? 0 : data[0] % (n + 1);

    Sniffed kind = sniff(p, n < SNIFF_SIZE ? n : SNIFF_SIZE);
    if (kind == Sniffed::binary)
        return 0;
    Outcome whole = convert(kind, p, n, n);
    Outcome pieces = convert(kind, p, n, cut);
    {
        // The fast path changes nothing the general path does, with its
        // loops compiled for either instruction set.
        Outcome general = convert(kind, p, n, cut, true);
        LineIsa widest = line_isa();
        for (LineIsa isa : {LineIsa::sse2, LineIsa::avx2}) {
            if (!line_isa_available(isa))
                continue;
            use_line_isa(isa);
            Outcome fast = isa == widest ? pieces : convert(kind, p, n, cut);
            check(general.converted == fast.converted);
            check(general.refusal.line == fast.refusal.line);
            check(general.refusal.what == fast.refusal.what);
            check(general.report.details == fast.report.details);
            check(!general.converted || general.bytes == fast.bytes);
        }
        use_line_isa(widest);
    }
    check(whole.converted == pieces.converted);
    if (!whole.converted) {
        check(whole.refusal.line == pieces.refusal.line);
        check(whole.refusal.what == pieces.refusal.what);
        check(!whole.refusal.what.empty() && whole.refusal.line >= 1);
        return 0;
    }
    check(whole.bytes == pieces.bytes);
    if (whole.report.unit == Unit::mm || whole.report.unit == Unit::unknown)
        check(whole.bytes == std::string(p, n));
    // The output is metric: a second conversion keeps every byte.
    const std::string &o = whole.bytes;
    check(sniff(o.data(), o.size() < SNIFF_SIZE ? o.size() : SNIFF_SIZE) == kind);
    Outcome again = convert(kind, o.data(), o.size(), o.size());
    check(again.converted);
    check(again.report.unit == Unit::mm || again.report.unit == Unit::unknown);
    check(again.bytes == whole.bytes);
    return 0;
}
