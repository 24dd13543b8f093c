// Side-by-side benchmark: a program against cat on the same files, in
// alternating pairs; prints the median ratio of each pair's CPU, its spread
// and whether it meets its target. The helpers above main() know nothing of
// the program measured, so another program's section can sit beside
// gbrscale's.
//
//   gbrscale_bench [-n PAIRS] [-b GBRSCALE] [-m GBRMETRIC] [-d DIR] [FIGURE...]
//
// -n: alternating pairs per figure (11 by default); -b, -m: other builds of
// gbrscale, gbrmetric to measure in place of the ones built beside the
// benchmark; -d: an existing directory to make the files in and leave them
// (by default a temporary one, removed at the end). FIGUREs (single real
// dense perl memory values; metric metric-gerbv metric-memory; drill
// drill-memory) choose some of the figures; by default all are measured.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Alternating pairs per figure, from the command line; the median is
// reported with the range.
int pairs = 11;

// The figures asked for on the command line; empty: all of them.
std::vector<std::string> figures;

bool wanted(const std::string &figure)
{
    return figures.empty() || std::find(figures.begin(), figures.end(), figure) != figures.end();
}

// What one run of a command cost.
struct Cost {
    double cpu_s;  // user + system
    double wall_s; // elapsed
    long max_rss_kb;
};

// Runs `argv` in `cwd`, standard output to `out_path`, without a terminal
// (so gbrscale's console goes to standard output). A status above 1 stops
// the benchmark: a figure of a failed run means nothing.
Cost run(const std::vector<std::string> &argv, const std::string &out_path, const std::string &cwd)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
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

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One command to measure: its arguments, where its standard output goes,
// and what to do before each run, untimed (such as removing an earlier
// output).
struct Command {
    std::vector<std::string> argv;
    std::string out_path;
    std::function<void()> before = [] {};
};

// The CPU of `a` against `b`, run in alternating pairs so that both see the
// same machine: the median of each and of the pairs' ratios, and the
// ratios' range.
struct Ratio {
    double a_cpu, b_cpu;
    double median, low, high;
};

Ratio alternate(const Command &a, const Command &b, const std::string &cwd)
{
    std::vector<double> ca, cb, ratio;
    for (int i = 0; i < pairs; ++i) {
        a.before();
        double x = run(a.argv, a.out_path, cwd).cpu_s;
        b.before();
        double y = run(b.argv, b.out_path, cwd).cpu_s;
        ca.push_back(x);
        cb.push_back(y);
        ratio.push_back(x / std::max(y, 1e-6));
    }
    return {median_of(ca), median_of(cb), median_of(ratio),
            *std::min_element(ratio.begin(), ratio.end()),
            *std::max_element(ratio.begin(), ratio.end())};
}

// The median of a field of `cmd`'s runs.
Cost median_cost(const Command &cmd, const std::string &cwd, int runs)
{
    std::vector<double> cpu, wall, rss;
    for (int i = 0; i < runs; ++i) {
        cmd.before();
        Cost c = run(cmd.argv, cmd.out_path, cwd);
        cpu.push_back(c.cpu_s);
        wall.push_back(c.wall_s);
        rss.push_back(double(c.max_rss_kb));
    }
    return {median_of(cpu), median_of(wall), static_cast<long>(median_of(rss))};
}

// Writes `size` bytes made of the lines `next_line` returns, in order.
void make_file(const std::string &path, size_t size, const std::function<std::string()> &next_line)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    std::string block;
    for (size_t done = 0; done < size; done += block.size()) {
        block.clear();
        while (block.size() < (1 << 20))
            block += next_line();
        size_t n = std::min(block.size(), size - done);
        if (fwrite(block.data(), 1, n, f) != n) {
            perror(path.c_str());
            exit(1);
        }
    }
    if (fclose(f) != 0) {
        perror(path.c_str());
        exit(1);
    }
}

const char *verdict(bool met) { return met ? "meets its target" : "MISSES its target"; }

// Prints one ratio against its target; true when met.
bool report(const char *what, const Ratio &r, double target)
{
    bool met = r.median <= target;
    printf("  %-22s %.3f s / %.3f s = %.2f  (pairs %.2f-%.2f; target <= %.1f: %s)\n", what, r.a_cpu,
           r.b_cpu, r.median, r.low, r.high, target, verdict(met));
    return met;
}

// The program against cat on `file` in `dir`: with no earlier output (both
// outputs removed before each run) and replacing one (left from the run
// before). `argv` runs the program on the file; `output` is what it writes.
bool against_cat(const std::string &dir, const std::string &title, const std::string &file,
                 const std::vector<std::string> &argv, const std::string &output, double target)
{
    auto absent = [&](const std::string &name) {
        return [=] { unlink((dir + "/" + name).c_str()); };
    };
    Command prog{argv, dir + "/console.txt"};
    Command cat{{"cat", file}, dir + "/cat.out"};
    printf("%s, CPU (user+sys) against cat, median of %d alternating pairs:\n", title.c_str(),
           pairs);
    prog.before = absent(output);
    cat.before = absent("cat.out");
    bool met = report("no earlier output:", alternate(prog, cat, dir), target);
    prog.before = cat.before = [] {};
    met &= report("replacing one:", alternate(prog, cat, dir), target);
    return met;
}

// Peak resident memory of `argv` on a large file against a smaller one that
// still fills every buffer: flat when it does not grow with the file.
bool memory_flat(const std::string &dir, const std::vector<std::string> &large,
                 const std::vector<std::string> &small)
{
    long big = median_cost({large, dir + "/console.txt"}, dir, 3).max_rss_kb;
    long little = median_cost({small, dir + "/console.txt"}, dir, 3).max_rss_kb;
    double ratio = double(big) / little;
    printf("Peak resident memory: 64 MB file %ld KB, 1 MB file %ld KB, ratio %.3f "
           "(target within 10%%: %s)\n",
           big, little, ratio, verdict(ratio <= 1.1));
    return ratio <= 1.1;
}

const char perl_rewrite[] = "s/(?<![0-9.])([0-9])\\.([0-9]{3})in/"
                            "sprintf(\"%d.%03dmm\", int((($1*1000+$2)*254+5)\\/10)\\/1000,"
                            " int((($1*1000+$2)*254+5)\\/10)%1000)/ge";

std::string coordinate(std::mt19937 &rng)
{
    char line[64];
    snprintf(line, sizeof line, "X%06uY%06uD0%u*\n", unsigned(rng() % 1000000),
             unsigned(rng() % 1000000), rng() % 10 ? 1u : 2u);
    return line;
}

// Lines of a Gerber file as CAD programs write them: mostly coordinates,
// some with a G code, and comments, attributes and apertures between.
std::string realistic_line(std::mt19937 &rng)
{
    static const char *const other[] = {
        "G04 #@! TA.AperFunction,Conductor*\n",
        "%ADD10C,0.010000*%\n",
        "D10*\n",
        "G04 #@! TD*\n",
        "%ADD11R,0.060000X0.035000*%\n",
        "%TA.AperFunction,SMDPad,CuDef*%\n",
        "D11*\n",
        "G04 Created by a CAD program, layer Top Copper*\n",
        "%LPD*%\n",
        "G75*\n",
    };
    unsigned pick = rng() % 100;
    if (pick < 85)
        return coordinate(rng);
    if (pick < 92)
        return "G01" + coordinate(rng);
    return other[rng() % (sizeof other / sizeof other[0])];
}

// Values made to be reported: one in every `every` lines is a real X.XXXin
// value, a quarter of the rest are near-misses the scan must look at.
std::string dense_line(std::mt19937 &rng, unsigned every)
{
    char line[64];
    unsigned pick = rng() % 4;
    if (rng() % every == 0)
        snprintf(line, sizeof line, "G04 pad %u.%03uin*\n", unsigned(rng() % 10),
                 unsigned(rng() % 1000));
    else if (pick > 0)
        return realistic_line(rng);
    else if (rng() % 8)
        snprintf(line, sizeof line, "G04 pad %u.%03uiX*\n", unsigned(rng() % 10),
                 unsigned(rng() % 1000));
    else
        snprintf(line, sizeof line, "%s", rng() % 2 ? "G71*\n" : "%MOMM*%\n");
    return line;
}

// Returns whether every figure measured met its target.
bool gbrscale_section(const std::string &dir, const std::string &bin)
{
    const size_t big = 64u << 20;
    const unsigned values = 300;

    // The same coordinate line throughout: none of the bytes the scan stops at.
    make_file(dir + "/single.gbr", big, [] { return std::string("X123456Y654321D01*\n"); });
    std::mt19937 rng(18);
    make_file(dir + "/real.gbr", big, [&] { return realistic_line(rng); });
    // About 64 MB in lines of ~19 bytes: one value in every ~11000 lines.
    make_file(dir + "/dense.gbr", big, [&] { return dense_line(rng, big / 19 / values); });
    make_file(dir + "/small.gbr", 1u << 20, [] { return std::string("X123456Y654321D01*\n"); });

    printf("gbrscale benchmark\n\n");
    bool met = true;
    if (wanted("single"))
        met &= against_cat(dir, "64 MB, one coordinate line repeated (single.gbr)", "single.gbr",
                           {bin, "single.gbr"}, "single.MET", 1.5);
    if (wanted("real"))
        met &= against_cat(dir, "64 MB realistic mix (real.gbr)", "real.gbr", {bin, "real.gbr"},
                           "real.MET", 1.5);
    if (wanted("dense"))
        met &= against_cat(dir, "64 MB, a quarter near-misses, ~300 values (dense.gbr)",
                           "dense.gbr", {bin, "dense.gbr"}, "dense.MET", 6.0);
    if (wanted("perl")) {
        Cost perl =
            median_cost({{"perl", "-pe", perl_rewrite, "real.gbr"}, dir + "/perl.out"}, dir, 3);
        Cost alone = median_cost({{bin, "real.gbr"}, dir + "/console.txt"}, dir, 3);
        printf("real.gbr, CPU against a perl one-liner doing the same rewrite: %.3f s / %.3f s = "
               "%.3f (target <= 0.1: %s)\n\n",
               alone.cpu_s, perl.cpu_s, alone.cpu_s / perl.cpu_s,
               verdict(alone.cpu_s / perl.cpu_s <= 0.1));
        met &= alone.cpu_s / perl.cpu_s <= 0.1;
    }
    if (wanted("memory"))
        met &= memory_flat(dir, {bin, "real.gbr"}, {bin, "small.gbr"});
    if (!wanted("values"))
        return met;

    // The values cost their pauses; what they cost beyond that is the
    // program's own.
    std::string with, without;
    for (unsigned i = 0; i < values; ++i) {
        with += "G04 pad " + std::to_string(i % 10) + ".125in*\nX1234Y5678D03*\n";
        without += "G04 pad " + std::to_string(i % 10) + ".125iX*\nX1234Y5678D03*\n";
    }
    make_file(dir + "/values.gbr", with.size(), [&] { return with; });
    make_file(dir + "/novalues.gbr", without.size(), [&] { return without; });
    Cost v = median_cost({{bin, "values.gbr"}, dir + "/console.txt"}, dir, 7);
    Cost n = median_cost({{bin, "novalues.gbr"}, dir + "/console.txt"}, dir, 7);
    double per_value_ms = (v.wall_s - n.wall_s) / values * 1000 - 10.0;
    printf("\n%u converted values: wall %.3f s, same file without values %.3f s\n", values,
           v.wall_s, n.wall_s);
    printf("  beyond the 10 ms pause: %.3f ms per value (target <= 0.3: %s)\n", per_value_ms,
           verdict(per_value_ms <= 0.3));
    met &= per_value_ms <= 0.3;
    return met;
}

// Lines of an inch drill file as CAD programs write them: a header of
// tools, then mostly coordinates in the implied 2.4 format, some with one
// axis left out, tool changes, and now and then a slot or a repeat.
std::string drill_line(std::mt19937 &rng, unsigned &at)
{
    static const char *const header[] = {
        "M48\r\n",       ";FILE_FORMAT=2:4\r\n", "INCH,TZ\r\n",          "T1C0.0120\r\n",
        "T2C0.0280\r\n", "T3C0.0350\r\n",        "T4C0.1250F200S65\r\n", "%\r\n"};
    if (at < sizeof header / sizeof header[0])
        return header[at++];
    char line[64];
    unsigned x = unsigned(rng() % 100000), y = unsigned(rng() % 100000);
    unsigned pick = unsigned(rng() % 1000);
    if (pick < 3)
        snprintf(line, sizeof line, "T%u\r\n", 1 + unsigned(rng() % 4));
    else if (pick < 5)
        snprintf(line, sizeof line, "X%06uY%06uG85X%06uY%06u\r\n", x, y, x + 500, y);
    else if (pick < 6)
        snprintf(line, sizeof line, "R%uX%04uY0\r\n", 2 + unsigned(rng() % 8), 1000u);
    else if (pick < 100)
        snprintf(line, sizeof line, "X%06u\r\n", x);
    else
        snprintf(line, sizeof line, "X%06uY%06u\r\n", x, y);
    return line;
}

// gbrmetric on an inch drill file: figures drill and drill-memory.
bool gbrmetric_drill_section(const std::string &dir, const std::string &bin)
{
    if (!wanted("drill") && !wanted("drill-memory"))
        return true;
    std::mt19937 rng(20);
    unsigned at = 0;
    make_file(dir + "/big.drl", 64u << 20, [&] { return drill_line(rng, at); });
    at = 0;
    make_file(dir + "/small.drl", 1u << 20, [&] { return drill_line(rng, at); });

    printf("gbrmetric benchmark, drill files\n\n");
    bool met = true;
    if (wanted("drill"))
        met &= against_cat(dir, "64 MB inch drill file (big.drl)", "big.drl",
                           {bin, "-o", "big.mm.drl", "big.drl"}, "big.mm.drl", 4.0);
    if (wanted("drill-memory"))
        met &= memory_flat(dir, {bin, "-o", "big.mm.drl", "big.drl"},
                           {bin, "-o", "small.mm.drl", "small.drl"});
    return met;
}

// An inch Gerber file as CAD programs write it: a header with apertures and
// a few macros, then mostly coordinates, arcs and aperture changes.
std::string inch_gerber_header()
{
    return "G04 Top copper, inches*\n%FSLAX24Y24*%\n%MOIN*%\n%TF.FileFunction,Copper,L1,Top*%\n"
           "%AMTHERMAL*7,0,0,$1,$1-$2,$2/2,45*%\n%AMRECT*21,1,$1,$2,0,0,0*1,1,$3,0,0*%\n"
           "%AMOCT*4,1,8,0.02,0.05,0.05,0.02,0.05,-0.02,0.02,-0.05,-0.02,-0.05,-0.05,-0.02,"
           "-0.05,0.02,-0.02,0.05,0.02,0.05,0*%\n"
           "%ADD10C,0.0100*%\n%ADD11R,0.0600X0.0350*%\n%ADD12O,0.0800X0.0400X0.0200*%\n"
           "%ADD13P,0.1000X8X22.5*%\n%ADD14THERMAL,0.08X0.01*%\n%ADD15RECT,0.06X0.04X0.02*%\n"
           "%ADD16OCT*%\n";
}

std::string inch_gerber_line(std::mt19937 &rng)
{
    auto r = [&](unsigned n) { return unsigned(rng() % n); };
    char line[80];
    unsigned pick = r(100), x = r(100000), y = r(100000);
    if (pick < 80)
        snprintf(line, sizeof line, "X%uY%uD0%u*\n", x, y, r(10) ? 1u : 2u);
    else if (pick < 88)
        snprintf(line, sizeof line, "G01X%05uY%05uD01*\n", x, y);
    else if (pick < 92)
        snprintf(line, sizeof line, "G03X%uY%uI%uJ-%uD01*\n", x, y, r(5000), 1 + r(5000));
    else if (pick < 97)
        snprintf(line, sizeof line, "D%u*\nX%uY%uD03*\n", 10 + r(7), x, y);
    else
        snprintf(line, sizeof line, "G04 net %u, 0.%03uin clearance*\n", r(1000), r(1000));
    return line;
}

// An inch Gerber file of whole lines, about `size` bytes, ending with M02.
void make_inch_gerber(const std::string &path, size_t size, std::mt19937 &rng)
{
    std::string header = inch_gerber_header(), tail = "M02*\n";
    std::string body;
    size_t room = size > header.size() + tail.size() ? size - header.size() - tail.size() : 0;
    while (body.size() < std::min<size_t>(room, 1 << 20))
        body += inch_gerber_line(rng);
    // The megabyte of lines repeated up to the size: the body is its lines.
    size_t lines = room / body.size(), part = room % body.size();
    part = body.rfind('\n', part) == std::string::npos ? 0 : body.rfind('\n', part) + 1;
    size_t n = 0;
    make_file(path, header.size() + lines * body.size() + part + tail.size(), [&] {
        ++n;
        if (n == 1)
            return header;
        if (n <= lines + 1)
            return body;
        if (n == lines + 2 && part > 0)
            return body.substr(0, part);
        return tail;
    });
}

// Returns whether every figure measured met its target.
bool gbrmetric_section(const std::string &dir, const std::string &bin)
{
    const size_t big = 64u << 20, for_gerbv = 4u << 20;
    std::mt19937 rng(19);
    make_inch_gerber(dir + "/inch.gbr", big, rng);
    make_inch_gerber(dir + "/inch-gerbv.gbr", for_gerbv, rng);
    make_inch_gerber(dir + "/inch-1k.gbr", 1024, rng);

    printf("\ngbrmetric benchmark\n\n");
    bool met = true;
    if (wanted("metric"))
        met &= against_cat(dir, "64 MB realistic inch Gerber (inch.gbr)", "inch.gbr",
                           {bin, "-o", "inch.mm.gbr", "inch.gbr"}, "inch.mm.gbr", 4.0);
    if (wanted("metric-gerbv")) {
        double mb = double(big) / (1 << 20), small_mb = double(for_gerbv) / (1 << 20);
        Cost ours =
            median_cost({{bin, "-o", "inch.mm.gbr", "inch.gbr"}, dir + "/console.txt"}, dir, 3);
        Cost gerbv = median_cost(
            {{"gerbv", "-x", "rs274x", "-o", "gerbv.out", "inch-gerbv.gbr"}, dir + "/gerbv.txt"},
            dir, 3);
        double ours_mbs = mb / ours.cpu_s, gerbv_mbs = small_mb / gerbv.cpu_s;
        printf("Against gerbv -x rs274x on a %.0f MB copy: gbrmetric %.1f MB/s, gerbv %.2f MB/s, "
               "%.0fx (target >= 50x: %s)\n",
               small_mb, ours_mbs, gerbv_mbs, ours_mbs / gerbv_mbs,
               verdict(ours_mbs / gerbv_mbs >= 50));
        met &= ours_mbs / gerbv_mbs >= 50;
    }
    if (wanted("metric-memory")) {
        long large =
            median_cost({{bin, "-o", "inch.mm.gbr", "inch.gbr"}, dir + "/console.txt"}, dir, 3)
                .max_rss_kb;
        long little =
            median_cost({{bin, "-o", "1k.mm.gbr", "inch-1k.gbr"}, dir + "/console.txt"}, dir, 3)
                .max_rss_kb;
        double ratio = double(large) / little;
        printf("Peak resident memory: 64 MB file %ld KB, 1 KB file %ld KB, ratio %.3f "
               "(target within 10%%: %s)\n",
               large, little, ratio, verdict(ratio <= 1.1));
        met &= ratio <= 1.1;
    }
    return met;
}

} // namespace

int main(int argc, char **argv)
{
    std::string bin = GBRSCALE_BIN, metric_bin = GBRMETRIC_BIN, dir;
    for (int opt; (opt = getopt(argc, argv, "n:b:m:d:")) != -1;) {
        if (opt == 'n')
            pairs = std::max(1, atoi(optarg));
        else if (opt == 'b')
            bin = optarg;
        else if (opt == 'm')
            metric_bin = optarg;
        else if (opt == 'd')
            dir = optarg;
        else
            return 2;
    }
    figures.assign(argv + optind, argv + argc);
    char tmpl[] = "/tmp/gbrscale-bench.XXXXXX";
    bool keep = !dir.empty();
    if (!keep)
        dir = mkdtemp(tmpl);

    bool scale_wanted = false, metric_wanted = false;
    for (const char *f : {"single", "real", "dense", "perl", "memory", "values"})
        scale_wanted |= wanted(f);
    for (const char *f : {"metric", "metric-gerbv", "metric-memory"})
        metric_wanted |= wanted(f);
    if (scale_wanted) {
        bool met = gbrscale_section(dir, bin);
        printf("\ngbrscale: %s\n", met ? "every target met" : "SOME TARGETS MISSED");
    }
    if (metric_wanted) {
        bool met = gbrmetric_section(dir, metric_bin);
        printf("\ngbrmetric: %s\n", met ? "every target met" : "SOME TARGETS MISSED");
    }
    if (wanted("drill") || wanted("drill-memory")) {
        printf("\n");
        bool drill = gbrmetric_drill_section(dir, metric_bin);
        printf("\ngbrmetric, drill files: %s\n",
               drill ? "every target met" : "SOME TARGETS MISSED");
    }

    std::error_code failed;
    if (!keep)
        std::filesystem::remove_all(dir, failed);
    return failed ? 1 : 0;
}
