// Runs a program as a user would from a shell script, and gerbv and
// tracespace, the readers nobody here wrote, as oracles for gbrmetric's
// output.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int status = -1; // exit status, or 128 + signal
    std::string out, err;
    long max_rss_kb = 0; // the peak resident memory of argv[0] (and what it execs)
};

// Runs argv[0] (a path) with standard input from `stdin_path` (/dev/null
// when empty), in `cwd` (the current directory when empty).
ProgramResult run_program(const std::vector<std::string> &argv, const std::string &stdin_path = "",
                          const std::string &cwd = "");

// Whether gerbv is installed to compare with.
bool have_gerbv();

// gerbv's export of `path` in its canonical form (`kind` is "rs274x" or
// "drill"), its lines; `ok` false when gerbv failed.
std::vector<std::string> gerbv_export(const std::string &path, const std::string &kind, bool &ok);

// Whether two exports agree line for line: the same text once numbers are
// set aside, and each number equal to its last printed digit within
// `slack` units. Returns "" when they do, else the first difference.
std::string exports_differ(const std::vector<std::string> &a, const std::vector<std::string> &b,
                           int slack = 2);

// Whether tracespace's reader (node and the npm packages gerber-parser and
// gerber-plotter that `scripts/install-deps --tests` puts in tests/reader)
// is there to compare with.
bool have_tracespace();

// What tracespace draws from one file: its lines (tests/reader/plot.js), every
// length in millimetres, or the reason it failed.
struct Plot {
    bool ok = false;
    std::string error;
    std::vector<std::string> lines;
};

// tracespace's plots of `paths`, in their order, from one run of node; `kind`
// is "gerber" or "drill", as the test knows it (tracespace's own guess can
// take a Gerber file for a drill file and draw nothing).
std::vector<Plot> tracespace_plots(const std::vector<std::string> &paths,
                                   const std::string &kind = "gerber");

// Whether two plots agree: the same lines once numbers are set aside, each
// number within `tolerance` (mm). "" when they do, else the first difference,
// or that nothing was drawn (no check at all).
std::string plots_differ(const Plot &a, const Plot &b, double tolerance = 1e-6);
