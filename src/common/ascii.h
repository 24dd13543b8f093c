// What counts as a digit for the scan and the rewriting: ASCII only, not
// the locale's.
#pragma once

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
