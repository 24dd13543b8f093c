#include "gbrmetric/line_isa.h"

namespace {

bool has_avx2()
{
#ifdef LINE_ISA_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("bmi");
#else
    return false;
#endif
}

// The loops' instruction set: chosen once, changed only by tests.
LineIsa chosen = has_avx2() ? LineIsa::avx2 : LineIsa::sse2;

// Runs of each compiled loop, for the test that both are reached.
long runs[2];

} // namespace

bool line_isa_available(LineIsa isa)
{
#ifdef LINE_ISA_X86
    return isa == LineIsa::sse2 || has_avx2();
#else
    (void)isa;
    return false;
#endif
}

LineIsa line_isa() { return chosen; }

void use_line_isa(LineIsa isa) { chosen = isa; }

long line_isa_runs(LineIsa isa) { return runs[static_cast<int>(isa)]; }

void count_line_isa_run(LineIsa isa) { ++runs[static_cast<int>(isa)]; }
