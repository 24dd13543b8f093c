// Runs the built gbrscale as a user would, without a controlling terminal,
// so that its console text arrives on standard output.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

struct RunOptions {
    std::string cwd = ".";
    long file_size_limit = -1; // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
    bool close_stdout = false;
    bool stdout_reader_gone = false; // a pipe whose reading end is closed
    int interrupt_after_ms = -1;     // send SIGINT this long after the start
};

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out; // the console text
};

RunResult run_gbrscale(const std::vector<std::string> &args, const RunOptions &opt = {});

// The title box as plain text shows it: the start of every run's output.
extern const char plain_title[];
