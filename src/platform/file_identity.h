// Telling files apart by what was opened, not by name.
#pragma once

#include <sys/stat.h>

// Whether two stats describe the same file: the same device and inode.
inline bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file open on `fd` is as `start` found it: same size, not
// modified or changed since (an editor saving while it was read).
inline bool unchanged_since(int fd, const struct stat &start)
{
    struct stat now;
    return fstat(fd, &now) == 0 && now.st_size == start.st_size &&
           now.st_mtim.tv_sec == start.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == start.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == start.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == start.st_ctim.tv_nsec;
}
