// Excellon drill files (IPC-NC-349 and the Excellon manual as CAD tools
// write them), inch parts to millimetres, line by line.
//
// The converter itself is make_excellon_converter() of converter.h; this
// header holds what the sniff and the tests share with it.
#pragma once

#include <cstddef>

// The longest line read; a longer one is refused rather than held.
constexpr size_t EXCELLON_MAX_LINE = 1 << 20;
