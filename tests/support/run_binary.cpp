#include "support/run_binary.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

const char plain_title[] =
    "\n"
    "    GbrScale v1.0 2004   inch-to-mm for PCBs \n"
    " Written for the bench, where boards meet    \n"
    " metric drawings. Ported to Linux by the     \n"
    " gbrscale developers. Free to use and share. \n"
    " Converts X.XXXin to X.XXXmm in Gerber files \n"
    " Usage:  GBRSCALE <filename>                 \n";

RunResult run_gbrscale(const std::vector<std::string> &args, const RunOptions &opt)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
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
        dup2(pipefd[1], 1);
        dup2(null, 2);
        close(pipefd[0]);
        close(pipefd[1]);
        if (opt.close_stdout)
            close(1);
        if (opt.file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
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
    close(pipefd[1]);
    if (opt.interrupt_after_ms >= 0) {
        usleep(static_cast<useconds_t>(opt.interrupt_after_ms) * 1000);
        kill(pid, SIGINT);
    }
    RunResult r;
    if (opt.stdout_reader_gone) {
        close(pipefd[0]);
    } else {
        char buf[4096];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                r.out.append(buf, static_cast<size_t>(n));
        close(pipefd[0]);
    }
    int ws;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r;
}

