// gbrmetric's jobs: what each input is (standard input, a file, a zip
// package) and where its output goes (standard output, -o, -d, -i), the
// -d directory made when missing, and the run's exit status.
#pragma once

#include "gbrmetric/files.h"

#include <string>
#include <vector>

// Does the run for `inputs` ("-" is standard input) and returns the exit
// status. Errors are reported on standard error where they happen.
int run_files(const CliOptions &options, const std::vector<std::string> &inputs);
