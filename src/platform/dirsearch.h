// Directory search: is there an ordinary file that a name, perhaps with
// wildcards, designates?
#pragma once

#include "platform/file_identity.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

// What the search found: the path of the first matching file.
struct FoundFile {
    std::string name;
};

// True when `pattern` names a regular file (symbolic links followed). Its
// last component may hold '*' (any run of bytes) and '?' (any one byte);
// every other byte, '[' and '\' included, stands for itself. Directories,
// devices, FIFOs and sockets never match.
bool find_first_file(const std::string &pattern, FoundFile *found);

// The wildcard comparison of one name against one pattern component.
bool wildcard_match(std::string_view pattern, std::string_view name);

// False when `path` reaches an existing file but its directory holds no entry
// of exactly that name: on a case-blind file system "b.met" may reach
// "b.MET". True when the directory cannot be listed, as nothing is known.
bool listed_exactly(const std::string &path);
