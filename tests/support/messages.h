// The program's own messages, as the plain console shows them, for the tests
// that expect them.
#pragma once

#include <string>

inline const std::string usage = "Usage: GBRSCALE  <filename>\n";
inline const std::string missing_tail = " does not exist!\n" + usage;
inline const std::string overwrite_error =
    "Error! The output file would overwrite the input file, will abort!\n";
inline const std::string write_error = "Error! Could not write the output file, will abort!\n";
inline const std::string read_error = "Error! Could not read the input file, will abort!\n";
inline const std::string open_error = "Error! Could not open file(s), will abort!\n";
