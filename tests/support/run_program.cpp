#include "support/run_program.h"

#include "support/temp_dir.h"

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

ProgramResult run_program(const std::vector<std::string> &argv, const std::string &stdin_path,
                          const std::string &cwd)
{
    TempDir io;
    std::string out = io.file("out"), err = io.file("err");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0 || (!cwd.empty() && chdir(cwd.c_str()) != 0))
            _exit(125);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0) {}
    ProgramResult r;
    r.max_rss_kb = ru.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

namespace {

const char GERBV[] = "/usr/bin/gerbv";

// A number as gerbv prints it: sign, digits, perhaps a point and more.
bool number_at(const std::string &s, size_t i)
{
    return isdigit(static_cast<unsigned char>(s[i])) ||
           (s[i] == '-' && i + 1 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1])));
}

// Splits a line into its text with each number replaced by '#', and the
// numbers as (value in units of the last digit, decimals).
struct Numbers {
    std::string shape;
    std::vector<std::pair<long long, int>> values;
};

Numbers numbers_of(const std::string &s)
{
    Numbers n;
    for (size_t i = 0; i < s.size();) {
        if (!number_at(s, i)) {
            n.shape += s[i++];
            continue;
        }
        bool negative = s[i] == '-';
        if (negative)
            ++i;
        long long v = 0;
        int decimals = -1;
        for (; i < s.size() &&
               (isdigit(static_cast<unsigned char>(s[i])) || (s[i] == '.' && decimals < 0));
             ++i) {
            if (s[i] == '.') {
                decimals = 0;
                continue;
            }
            if (v < 100000000000000000LL)
                v = v * 10 + (s[i] - '0');
            if (decimals >= 0)
                ++decimals;
        }
        n.shape += '#';
        n.values.push_back({negative ? -v : v, decimals < 0 ? 0 : decimals});
    }
    return n;
}

} // namespace

bool have_gerbv() { return access(GERBV, X_OK) == 0; }

std::vector<std::string> gerbv_export(const std::string &path, const std::string &kind, bool &ok)
{
    TempDir dir;
    ProgramResult r = run_program({GERBV, "-x", kind, "-o", dir.file("export"), path});
    std::vector<std::string> lines;
    ok = r.status == 0 && dir.exists("export");
    std::istringstream s(dir.read("export"));
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

std::string exports_differ(const std::vector<std::string> &a, const std::vector<std::string> &b,
                           int slack)
{
    if (a.size() != b.size())
        return std::to_string(a.size()) + " lines against " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        Numbers x = numbers_of(a[i]), y = numbers_of(b[i]);
        bool same = x.shape == y.shape && x.values.size() == y.values.size();
        for (size_t k = 0; same && k < x.values.size(); ++k) {
            // Compared at the finer of the two printed precisions.
            auto [u, du] = x.values[k];
            auto [v, dv] = y.values[k];
            for (; du < dv; ++du)
                u *= 10;
            for (; dv < du; ++dv)
                v *= 10;
            same = llabs(u - v) <= slack;
        }
        if (!same)
            return "line " + std::to_string(i + 1) + ": " + a[i] + "  |  " + b[i];
    }
    return "";
}

namespace {

const std::string READER = std::string(GBRSCALE_SOURCE_DIR) + "/tests/reader/";

// node from PATH, as a user's shell finds it; "" when there is none.
std::string node_path()
{
    const char *path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = (dir.empty() ? "." : dir) + "/node";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// A line with each number (sign, digits, point) replaced by '#', and the numbers.
std::string shape_of(const std::string &s, std::vector<double> &values)
{
    std::string shape;
    for (size_t i = 0; i < s.size();) {
        if (number_at(s, i)) {
            char *end = nullptr;
            values.push_back(strtod(s.c_str() + i, &end));
            i = static_cast<size_t>(end - s.c_str());
            shape += '#';
        } else {
            shape += s[i++];
        }
    }
    return shape;
}

} // namespace

bool have_tracespace()
{
    return !node_path().empty() &&
           access((READER + "node_modules/gerber-parser/package.json").c_str(), R_OK) == 0 &&
           access((READER + "node_modules/gerber-plotter/package.json").c_str(), R_OK) == 0;
}

std::vector<Plot> tracespace_plots(const std::vector<std::string> &paths, const std::string &kind)
{
    std::vector<std::string> argv{node_path(), READER + "plot.js", kind};
    argv.insert(argv.end(), paths.begin(), paths.end());
    ProgramResult r = run_program(argv);
    std::vector<Plot> plots;
    std::istringstream s(r.out);
    for (std::string line; std::getline(s, line);) {
        if (line.rfind("== ", 0) == 0) {
            plots.emplace_back();
            plots.back().ok = line.rfind("== ok ", 0) == 0;
            if (!plots.back().ok)
                plots.back().error = line.substr(3);
        } else if (!plots.empty()) {
            plots.back().lines.push_back(line);
        }
    }
    if (r.status != 0 || plots.size() != paths.size()) {
        Plot failed;
        failed.error = "node " + READER + "plot.js ended with status " + std::to_string(r.status) +
                       ": " + r.err;
        plots.assign(paths.size(), failed);
    }
    return plots;
}

std::string plots_differ(const Plot &a, const Plot &b, double tolerance)
{
    if (!a.ok || !b.ok)
        return "tracespace could not read the " + std::string(a.ok ? "second" : "first") +
               " file: " + (a.ok ? b.error : a.error);
    if (a.lines.size() < 2)
        return "tracespace drew nothing from the first file";
    if (a.lines.size() != b.lines.size())
        return std::to_string(a.lines.size()) + " lines against " + std::to_string(b.lines.size());
    for (size_t i = 0; i < a.lines.size(); ++i) {
        std::vector<double> x, y;
        bool same = shape_of(a.lines[i], x) == shape_of(b.lines[i], y);
        for (size_t k = 0; same && k < x.size(); ++k)
            same = std::fabs(x[k] - y[k]) <= tolerance;
        if (!same)
            return "line " + std::to_string(i + 1) + ": " + a.lines[i] + "  |  " + b.lines[i];
    }
    return "";
}
