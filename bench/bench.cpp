// Side-by-side benchmark: gbrscale against cat and a perl one-liner on the
// same files, several runs each; prints medians and the ratios that matter.
//
//   CPU (user + sys) on a 64 MB Gerber-like file without inch values, with
//   no earlier output and with one to replace
//   peak resident memory, 64 MB file against a 1 KB file
//   wall time per converted value beyond the 10 ms pause
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// How often each command runs; the median is reported.
constexpr int RUNS = 7;

// What one run of a command cost.
struct Cost {
    double cpu_s;  // user + system
    double wall_s; // elapsed
    long max_rss_kb;
};

const char perl_rewrite[] = "s/(?<![0-9.])([0-9])\\.([0-9]{3})in/"
                            "sprintf(\"%d.%03dmm\", int((($1*1000+$2)*254+5)\\/10)\\/1000,"
                            " int((($1*1000+$2)*254+5)\\/10)%1000)/ge";

Cost run(const std::vector<std::string> &argv, const std::string &out_path, const std::string &cwd)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setsid(); // no terminal: gbrscale's console goes to standard output
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out, 1);
        dup2(null, 2);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {}
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        fprintf(stderr, "bench: %s failed\n", argv[0].c_str());
        exit(1);
    }
    auto secs = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return {secs(ru.ru_utime) + secs(ru.ru_stime),
            std::chrono::duration<double>(end - start).count(), ru.ru_maxrss};
}

// Median of each field over RUNS runs; `before` prepares each run, untimed.
Cost median(
    const std::vector<std::string> &argv, const std::string &out_path, const std::string &cwd,
    const std::function<void()> &before = [] {})
{
    std::vector<Cost> costs;
    for (int i = 0; i < RUNS; ++i) {
        before();
        costs.push_back(run(argv, out_path, cwd));
    }
    auto mid = [&](auto field) {
        std::vector<double> v;
        for (const Cost &c : costs)
            v.push_back(field(c));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {mid([](const Cost &c) { return c.cpu_s; }), mid([](const Cost &c) { return c.wall_s; }),
            static_cast<long>(mid([](const Cost &c) { return double(c.max_rss_kb); }))};
}

void write_file(const std::string &path, const std::string &line, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    std::string block;
    while (block.size() < (1 << 20))
        block += line;
    for (size_t done = 0; done < size; done += block.size())
        fwrite(block.data(), 1, std::min(block.size(), size - done), f);
    if (fclose(f) != 0) {
        perror(path.c_str());
        exit(1);
    }
}

const char *verdict(bool met) { return met ? "meets its target" : "MISSES its target"; }

} // namespace

int main()
{
    char tmpl[] = "/tmp/gbrscale-bench.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    const std::string bin = GBRSCALE_BIN;
    const size_t big = 64u << 20;
    const int values = 300;

    write_file(dir + "/big.gbr", "X123456Y654321D01*\n", big);
    write_file(dir + "/small.gbr", "X123456Y654321D01*\n", 1024);
    std::string with, without;
    for (int i = 0; i < values; ++i) {
        with += "G04 pad " + std::to_string(i % 10) + ".125in*\nX1234Y5678D03*\n";
        without += "G04 pad " + std::to_string(i % 10) + ".125iX*\nX1234Y5678D03*\n";
    }
    write_file(dir + "/values.gbr", with, with.size());
    write_file(dir + "/novalues.gbr", without, without.size());

    printf("gbrscale benchmark: median of %d runs each\n\n", RUNS);
    // Each writes a fresh file unless an earlier output is meant to be there.
    auto absent = [&](const char *name) { return [=] { unlink((dir + "/" + name).c_str()); }; };
    Cost g = median({bin, "big.gbr"}, dir + "/console.txt", dir, absent("big.MET"));
    Cost r = median({bin, "big.gbr"}, dir + "/console.txt", dir); // replaces the last big.MET
    Cost c = median({"cat", "big.gbr"}, dir + "/cat.out", dir, absent("cat.out"));
    Cost cr = median({"cat", "big.gbr"}, dir + "/cat.out", dir); // truncates the last cat.out
    Cost p = median({"perl", "-pe", perl_rewrite, "big.gbr"}, dir + "/perl.out", dir,
                    absent("perl.out"));
    printf("64 MB Gerber-like file, CPU seconds (user+sys):\n");
    printf("  no earlier output:  gbrscale %.3f   cat %.3f   perl %.3f\n", g.cpu_s, c.cpu_s,
           p.cpu_s);
    printf("  replacing an earlier output of the same size:  gbrscale %.3f   cat %.3f\n", r.cpu_s,
           cr.cpu_s);
    printf("  gbrscale / cat, no earlier output = %.2f  (target <= 1.5: %s)\n", g.cpu_s / c.cpu_s,
           verdict(g.cpu_s / c.cpu_s <= 1.5));
    printf("  gbrscale / cat, replacing one     = %.2f  (target <= 1.5: %s)\n", r.cpu_s / cr.cpu_s,
           verdict(r.cpu_s / cr.cpu_s <= 1.5));
    printf("  gbrscale / perl = %.3f (target <= 0.1: %s)\n\n", g.cpu_s / p.cpu_s,
           verdict(g.cpu_s / p.cpu_s <= 0.1));

    Cost s = median({bin, "small.gbr"}, dir + "/console.txt", dir);
    double rss_ratio = double(g.max_rss_kb) / s.max_rss_kb;
    printf("Peak resident memory: 64 MB file %ld KB, 1 KB file %ld KB, ratio %.3f "
           "(target within 10%%: %s)\n\n",
           g.max_rss_kb, s.max_rss_kb, rss_ratio, verdict(rss_ratio <= 1.1));

    Cost v = median({bin, "values.gbr"}, dir + "/console.txt", dir);
    Cost n = median({bin, "novalues.gbr"}, dir + "/console.txt", dir);
    double per_value_ms = (v.wall_s - n.wall_s) / values * 1000 - 10.0;
    printf("%d converted values: wall %.3f s, same file without values %.3f s\n", values, v.wall_s,
           n.wall_s);
    printf("  beyond the 10 ms pause: %.3f ms per value (target <= 0.3: %s)\n", per_value_ms,
           verdict(per_value_ms <= 0.3));

    std::error_code failed;
    std::filesystem::remove_all(dir, failed);
    return failed ? 1 : 0;
}
