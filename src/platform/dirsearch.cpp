#include "platform/dirsearch.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

bool is_regular(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool wildcard_match(std::string_view pattern, std::string_view name)
{
    // Greedy with one backtrack point: the last '*' seen and where the name
    // stood when it was met.
    size_t p = 0, n = 0;
    size_t star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool find_first_file(const std::string &pattern, FoundFile *found)
{
    size_t slash = pattern.rfind('/');
    size_t base_at = slash == std::string::npos ? 0 : slash + 1;
    std::string_view base = std::string_view(pattern).substr(base_at);

    if (base.find_first_of("*?") == std::string_view::npos) {
        if (!is_regular(pattern))
            return false;
        found->name = pattern;
        return true;
    }

    std::string dir = pattern.substr(0, base_at); // "" or ending in '/'
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return false;
    bool hit = false;
    while (dirent *e = readdir(d)) {
        if (wildcard_match(base, e->d_name) && is_regular(dir + e->d_name)) {
            found->name = dir + e->d_name;
            hit = true;
            break;
        }
    }
    closedir(d);
    return hit;
}

bool listed_exactly(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR *d = opendir(dir.c_str());
    if (!d)
        return true;
    bool listed = false;
    while (dirent *e = readdir(d))
        if (base == e->d_name) {
            listed = true;
            break;
        }
    closedir(d);
    return listed;
}
