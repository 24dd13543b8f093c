#include "common/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

void keep_standard_fds_open(const char *program, int status, bool closed_fails)
{
    static const char *const names[] = {"input", "output", "error"};
    for (int fd = 0; fd <= 2; ++fd) {
        int mode = !closed_fails ? O_RDWR : fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
        if (fcntl(fd, F_GETFD) != -1 || open("/dev/null", mode) == fd)
            continue;
        std::string msg = std::string(program) + ": /dev/null: " + strerror(errno) +
                          " (needed in place of the closed standard " + names[fd] + ")\n";
        if (fcntl(STDERR_FILENO, F_GETFD) != -1 &&
            write(STDERR_FILENO, msg.data(), msg.size()) < 0) {
            // Nowhere left to say it; the status tells.
        }
        _exit(status);
    }
}

void catch_signal(int sig, void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        sigaction(sig, &sa, nullptr);
}
