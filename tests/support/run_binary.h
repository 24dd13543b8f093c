// Runs the built gbrscale as a user would, without a controlling terminal,
// so that its console text arrives on standard output.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

struct RunOptions {
    RunOptions(std::string dir = ".") : cwd(std::move(dir)) {}
    std::string cwd;
    long file_size_limit = -1; // RLIMIT_FSIZE in bytes, as `ulimit -f` sets it
    bool close_stdout = false;
    bool stdout_reader_gone = false; // a pipe whose reading end is closed
    std::string stdout_file;         // append standard output to this file instead
    bool stderr_to_stdout = false;   // 2>&1
    std::vector<std::string> env;    // NAME=value, added to the environment
    bool as_nobody = false;          // run as nobody (uid 65534), in groups nogroup and users (100)
    bool no_dev_null = false;        // an empty /dev in a mount namespace of its own (root only)
    // Polled every few milliseconds while the run goes on; once it holds,
    // `then` is called with the process id (one time only).
    std::function<bool()> when;
    std::function<void(pid_t)> then;
    int timeout_ms = 30000; // then the run is killed and counts as timed out
};

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    bool timed_out = false;
    std::string out;     // the console text
    std::string err;     // standard error
    long max_rss_kb = 0; // the run's peak resident memory
};

// The status of a run whose setting could not be made (no privilege for
// as_nobody or no_dev_null): a test skips on it.
constexpr int cannot_arrange = 123;

RunResult run_gbrscale(const std::vector<std::string> &args, const RunOptions &opt = {});

// The title box as plain text shows it: the start of every run's output.
extern const char plain_title[];

// The run's output after the title box.
std::string after_title(const RunResult &r);
