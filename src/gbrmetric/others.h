// A package's files that are neither Gerber nor Excellon: copied as they
// are, but some hold lengths in inches that gbrmetric does not convert
// (drill and aperture reports, pick-and-place files), and the user must be
// told which.
#pragma once

#include <cstddef>
#include <string>

// Why a file of neither kind named `name`, starting with the `n` bytes at
// `p` (binary when `binary`), may still hold inches or be a CAM file after
// all ("a drill report, whose inch lengths gbrmetric does not convert");
// empty when nothing says so.
std::string inches_left(const std::string &name, const char *p, size_t n, bool binary);
