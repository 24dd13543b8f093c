#!/usr/bin/python3
# A case-blind file system over a directory, as sshfs or CIFS to a Windows or
# macOS share looks: "b.MET" reaches "b.met", and every lookup reports a new
# inode number, so comparing inodes cannot tell two names of one file apart.
# Usage: casefold_fs.py BACKING_DIR MOUNT_POINT  (stays in the foreground)
import errno
import itertools
import os
import sys

try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian's python3-fusepy
except ImportError:
    from fuse import FUSE, FuseOSError, Operations

inodes = itertools.count(1000)


class CaseFold(Operations):
    def __init__(self, root):
        self.root = root

    def real(self, path):
        parts = [p for p in path.split("/") if p]
        here = self.root
        for part in parts:
            try:
                names = os.listdir(here)
            except OSError:
                names = []
            match = [n for n in names if n.lower() == part.lower()]
            here = os.path.join(here, part if part in names or not match else match[0])
        return here

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self.real(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        attrs = {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_size", "st_uid",
                                             "st_gid", "st_atime", "st_mtime", "st_ctime")}
        attrs["st_ino"] = next(inodes)
        return attrs

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise FuseOSError(errno.EACCES)

    def open(self, path, flags):
        return os.open(self.real(path), flags & ~os.O_CREAT)

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self.real(path), length)

    def release(self, path, fh):
        os.close(fh)

    def flush(self, path, fh):
        return 0

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), times)

    def unlink(self, path):
        os.unlink(self.real(path))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))


if __name__ == "__main__":
    FUSE(CaseFold(sys.argv[1]), sys.argv[2], foreground=True, use_ino=True)
