// Zip packages: a board's files in one zip, each member converted or kept
// as a file of its own would be, into a new zip (-o, -i), a directory (-d)
// or nothing (--check). The output is whole or not written at all: every
// member is converted before anything is written, and one refused member
// refuses the zip. Built on libzip, which copies the members it keeps
// without recompressing them.
#pragma once

#include "gbrmetric/files.h"

// Whether the opened input is a zip (a regular file starting with a local
// header or an empty zip's end record).
bool is_zip(const Input &input);

#include <set>
#include <string>

// Does `input`, a zip, as the options say. `unit` gets Unit::inch when a
// member's coordinates were in inches. With -d, `written` holds the paths
// the run has written in the directory so far: a member may not replace
// one, and the zip's own are added.
Outcome convert_zip(const CliOptions &options, const Input &input, Unit &unit,
                    std::set<std::string> &written);
