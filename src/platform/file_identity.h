// Telling files apart by what was opened, not by name.
#pragma once

#include <sys/stat.h>

// Whether two stats describe the same file: the same device and inode.
inline bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
