// Excellon drill files: not converted yet.
#include "gbrmetric/converter.h"

namespace {

class RefusingConverter : public Converter {
public:
    bool feed(const char *, size_t) override { return false; }
    bool finish() override { return false; }
    const Refusal &refusal() const override { return refusal_; }
    Report report() const override { return {}; }

private:
    Refusal refusal_{1, "Excellon drill files are not converted yet"};
};

} // namespace

std::unique_ptr<Converter> make_excellon_converter(OutBuffer &, const ConvertOptions &)
{
    return std::make_unique<RefusingConverter>();
}
