// Preloaded into the program by the tests: right after its first open for
// writing of a file called $GBRSCALE_SWAP_NAME, renames $GBRSCALE_SWAP_WITH
// (in the same directory) over it, as another user racing the run would.
// That makes the race between the program's first look at its output and
// its later steps happen every time.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string>

namespace {

bool swapped; // the swap is made once, at the first matching open

void after_open(int fd, int dir, const char *path, int flags)
{
    const char *name = getenv("GBRSCALE_SWAP_NAME");
    const char *with = getenv("GBRSCALE_SWAP_WITH");
    if (swapped || fd < 0 || (flags & O_ACCMODE) == O_RDONLY || !name || !with)
        return;
    const char *base = strrchr(path, '/');
    if (strcmp(base ? base + 1 : path, name) != 0)
        return;
    swapped = true;
    std::string target(path, base ? base + 1 - path : 0);
    renameat(dir, (target + with).c_str(), dir, path);
}

template <typename Fn>
Fn next(const char *symbol)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

mode_t mode_arg(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

} // namespace

#define HOOK_OPEN(fn)                                                                              \
    extern "C" int fn(const char *path, int flags, ...)                                            \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode_t mode = mode_arg(flags, ap);                                                         \
        va_end(ap);                                                                                \
        static auto real = next<int (*)(const char *, int, ...)>(#fn);                             \
        int fd = real(path, flags, mode);                                                          \
        after_open(fd, AT_FDCWD, path, flags);                                                     \
        return fd;                                                                                 \
    }
#define HOOK_OPENAT(fn)                                                                            \
    extern "C" int fn(int dir, const char *path, int flags, ...)                                   \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode_t mode = mode_arg(flags, ap);                                                         \
        va_end(ap);                                                                                \
        static auto real = next<int (*)(int, const char *, int, ...)>(#fn);                        \
        int fd = real(dir, path, flags, mode);                                                     \
        after_open(fd, dir, path, flags);                                                          \
        return fd;                                                                                 \
    }

HOOK_OPEN(open)
HOOK_OPEN(open64)
HOOK_OPENAT(openat)
HOOK_OPENAT(openat64)
