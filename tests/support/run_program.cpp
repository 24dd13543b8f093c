#include "support/run_program.h"

#include "support/temp_dir.h"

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
