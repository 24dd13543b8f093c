// gbrmetric's file handling: where each input is read from and its output
// goes, the read loop that feeds a converter, and what is said about it.
#pragma once

#include "gbrmetric/converter.h"

#include <string>
#include <vector>

// Exit statuses.
constexpr int EXIT_CONVERTED = 0; // every file converted or already metric; --check: none in inches
constexpr int EXIT_INCH = 1;      // --check: some file is in inches
constexpr int EXIT_FAILED = 2;    // a file refused or failed, or a usage error

// What the command line asks for, as main parsed it.
struct CliOptions {
    std::string output;     // -o
    std::string directory;  // -d
    bool in_place = false;  // -i
    bool check = false;     // --check
    bool verbose = false;   // -v
    ConvertOptions convert; // --format, --zeros
};

// Does the run for `inputs` ("-" is standard input) and returns the exit
// status. Errors are reported on standard error where they happen.
int run_files(const CliOptions &options, const std::vector<std::string> &inputs);

// For messages: "gbrmetric: " followed by `what` and a line end, on stderr.
void complain(const std::string &what);
