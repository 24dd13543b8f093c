// The conversion pass over one file: naming, opening, scanning, closing and
// the summary.
#pragma once

#include <cstddef>
#include <string>

// The input is read in pieces of this size; memory stays fixed however
// large the file. 128 KiB measured as fast as 256 KiB (bench/).
constexpr size_t READ_SIZE = 1 << 17;

// The output name for `input`: MET after the first point of the last path
// component, in place of up to three characters. Without such a point the
// name comes back unchanged, which the pass refuses.
std::string output_name_for(const std::string &input);

// Names outfile after infile, converts infile into it and writes the
// summary. Returns the exit status.
int convert_it();
