// The Excellon lines held until the file settles how to read them (the
// line cutter itself is the template in excellon_cutter.h).
#include "gbrmetric/excellon_cutter.h"

namespace excellon {

bool HeldLines::hold(const char *p, size_t n)
{
    if (!held_.fits(n))
        return place_.refuse("no unit statement and no coordinate in the first 1 MiB");
    held_.add(p, n, place_.line);
    return true;
}

bool HeldLines::release()
{
    long line = place_.line;
    std::string eol = place_.eol;
    std::string held = held_.take();
    replaying_ = true;
    place_.line = held_.from() - 1;
    for (size_t at = 0; at < held.size();) {
        size_t nl = held.find('\n', at);
        size_t to = nl == std::string::npos ? held.size() : nl + 1;
        const char *p = held.data() + at;
        if (!rules_.line(p, to - at, next_line(place_, p, to - at)))
            return false;
        at = to;
    }
    replaying_ = false;
    place_.line = line;
    place_.eol = eol;
    return true;
}

} // namespace excellon
