// File names as messages and --check lines show them: a name that holds a
// control character is quoted as `ls` quotes it for a shell
// ('a'$'\n''b'), so no escape sequence reaches the terminal raw and each
// line stays one name.
#pragma once

#include <string>

std::string quoted_name(const std::string &name);
