#include "support/run_binary.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

const char plain_title[] = "\n"
                           "    GbrScale v1.0 2004   inch-to-mm for PCBs \n"
                           " Written for the bench, where boards meet    \n"
                           " metric drawings. Ported to Linux by the     \n"
                           " gbrscale developers. Free to use and share. \n"
                           " Converts X.XXXin to X.XXXmm in Gerber files \n"
                           " Usage:  GBRSCALE <filename>                 \n";

std::string after_title(const RunResult &r)
{
    std::string title = plain_title;
    return r.out.compare(0, title.size(), title) == 0 ? r.out.substr(title.size()) : r.out;
}

RunResult run_gbrscale(const std::vector<std::string> &args, const RunOptions &opt)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        setsid(); // no controlling terminal: the console is standard output
        if (chdir(opt.cwd.c_str()) != 0)
            _exit(120);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        if (!opt.stdout_file.empty()) {
            int f = open(opt.stdout_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (f < 0)
                _exit(121);
            dup2(f, 1);
        } else {
            dup2(out_pipe[1], 1);
        }
        dup2(opt.stderr_to_stdout ? 1 : err_pipe[1], 2);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        if (opt.close_stdout)
            close(1);
        for (const std::string &e : opt.env)
            putenv(const_cast<char *>(e.c_str()));
        if (opt.no_dev_null && (unshare(CLONE_NEWNS) != 0 ||
                                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                mount("none", "/dev", "tmpfs", 0, "size=16k") != 0))
            _exit(cannot_arrange);
        if (opt.as_nobody) {
            gid_t groups[] = {65534, 100};
            if (setgroups(2, groups) != 0 || setgid(65534) != 0 || setuid(65534) != 0 ||
                access(GBRSCALE_BIN, X_OK) != 0) // a build under a private home
                _exit(cannot_arrange);
        }
        if (opt.file_size_limit >= 0) {
            rlimit lim{static_cast<rlim_t>(opt.file_size_limit),
                       static_cast<rlim_t>(opt.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("gbrscale"));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(GBRSCALE_BIN, argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (opt.stdout_reader_gone)
        close(out_pipe[0]);

    RunResult r;
    bool acted = !opt.when;
    pollfd fds[2] = {{opt.stdout_reader_gone ? -1 : out_pipe[0], POLLIN, 0},
                     {err_pipe[0], POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    auto start = std::chrono::steady_clock::now();
    int ws = 0;
    rusage ru{};
    for (;;) {
        pid_t done = wait4(pid, &ws, WNOHANG, &ru);
        if (!acted && done == 0 && opt.when()) {
            acted = true;
            if (opt.then)
                opt.then(pid);
        }
        // Read what is there; after the exit, the rest.
        while (poll(fds, 2, done == pid ? 0 : 5) > 0) {
            bool got = false;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    into[i]->append(buf, static_cast<size_t>(n));
                    got = true;
                } else if (n == 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                }
            }
            if (!got && done != pid)
                break;
        }
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(opt.timeout_ms)) {
            kill(pid, SIGKILL);
            r.timed_out = true;
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0)
            close(p.fd);
    r.max_rss_kb = ru.ru_maxrss;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r;
}
