// What an Excellon conversion changed, as -v says it (excellon_report.cpp).
#pragma once

namespace excellon {

struct Counts {
    long coordinates = 0, tools = 0, unit_statements = 0, comments = 0, mm_lengths = 0;
};

} // namespace excellon
