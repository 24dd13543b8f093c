// How both programs set up their process before any file is opened.
#pragma once

// Keeps descriptors 0-2 open, on /dev/null where one is closed, so that a
// file opened later never lands there and is taken for a standard stream.
// Without /dev/null to stand in, says so on standard error if that is open
// and exits with `status`. With `closed_fails`, the stand-in is opened for
// the other direction (standard input write-only, the others read-only): a
// use of the closed stream still fails with EBADF, as `cat` reports it,
// instead of reading nothing or writing into nothing with success.
void keep_standard_fds_open(const char *program, int status, bool closed_fails = false);

// Installs `handler` for `sig`, unless it was set to be ignored (nohup and
// the like keep what they set).
void catch_signal(int sig, void (*handler)(int));
