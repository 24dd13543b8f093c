// The X.XXXin rule's millimetre text, written digit by digit, against the
// printf format it replaces, for every value the shape allows.
#include "common/inch_value.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(InchValue, EveryValueWritesAsPrintfWould)
{
    for (int thou = 0; thou <= 9999; ++thou) {
        char run[8];
        snprintf(run, sizeof run, "%d.%03din", thou / 1000, thou % 1000);
        int micrometres = (thou * 254 + 5) / 10;
        char want[MM_TEXT_SIZE];
        snprintf(want, sizeof want, "%d.%03dmm", micrometres / 1000, micrometres % 1000);
        char got[MM_TEXT_SIZE];
        size_t len = inch_to_mm_text(run, got);
        ASSERT_EQ(std::string(got, len), want) << run;
        ASSERT_EQ(got[len], '\0') << run;
    }
}

} // namespace
