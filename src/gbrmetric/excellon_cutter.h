// The Excellon line cutter: pieces cut into lines (their numbers and ends, a
// line open across reads) for a sink that takes each line, and whole runs
// of common lines where it says it can; and the lines held until the file
// settles how to read them, run through the rules once it does.
#pragma once

#include "gbrmetric/excellon.h"
#include "gbrmetric/excellon_place.h"
#include "gbrmetric/held_bytes.h"

#include <cstring>
#include <string>

namespace excellon {

// Where a line goes once it is cut: `eol` is the length of its end.
class LineRules {
public:
    virtual bool line(const char *p, size_t n, size_t eol) = 0;

protected:
    ~LineRules() = default;
};

// Counts the line of `n` bytes at `p` and notes its end: the end's length.
inline size_t next_line(Place &place, const char *p, size_t n)
{
    ++place.line;
    size_t eol = 0;
    if (n > 0 && p[n - 1] == '\n')
        eol = n > 1 && p[n - 2] == '\r' ? 2 : 1;
    if (eol > 0 && eol != place.eol.size())
        place.eol.assign(p + n - eol, eol);
    return eol;
}

// `Sink` has line() as LineRules, and the fast paths: fast_ready() while
// whole lines may go to them, common_lines(first, p, end) for a run of
// lines from `p` (returning where the first one it did not take begins),
// coordinates_only(p, e, eol) for one line. A template, so that the
// asking is inlined in the loop over a piece's lines.
template <class Sink>
class LineCutter {
public:
    LineCutter(Sink &sink, Place &place) : sink_(sink), place_(place) {}

    bool feed(const char *p, size_t n)
    {
        if (place_.refusal.refused())
            return false;
        const char *first = p, *end = p + n;
        while (p < end) {
            if (partial_.empty() && sink_.fast_ready()) {
                p = sink_.common_lines(first, p, end);
                if (p == end)
                    return true;
            }
            const char *nl =
                static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            const char *stop = nl ? nl + 1 : end;
            size_t len = static_cast<size_t>(stop - p);
            if (nl && partial_.empty() && sink_.fast_ready()) {
                // Most lines of a body: what the rules would do with them,
                // less the looking around.
                size_t eol = len > 1 && nl[-1] == '\r' ? 2 : 1;
                if (sink_.coordinates_only(p, stop - eol, eol)) {
                    ++place_.line; // the end is noted for the lines that use it
                    p = stop;
                    continue;
                }
            }
            if (partial_.size() + len > EXCELLON_MAX_LINE) {
                ++place_.line;
                return place_.refuse("a line longer than 1 MiB");
            }
            if (!nl) {
                partial_.append(p, len);
                return true;
            }
            if (partial_.empty()) {
                if (!sink_.line(p, len, next_line(place_, p, len)))
                    return false;
            } else {
                partial_.append(p, len);
                if (!sink_.line(partial_.data(), partial_.size(),
                                next_line(place_, partial_.data(), partial_.size())))
                    return false;
                partial_.clear();
            }
            p = stop;
        }
        return true;
    }

    // The last line, which has no end.
    bool finish()
    {
        if (place_.refusal.refused())
            return false;
        if (!partial_.empty() && !sink_.line(partial_.data(), partial_.size(),
                                             next_line(place_, partial_.data(), partial_.size())))
            return false;
        partial_.clear();
        return true;
    }

private:
    Sink &sink_;
    Place &place_;
    // An unfinished line between pieces, at most EXCELLON_MAX_LINE bytes.
    std::string partial_;
};

// The lines before the unit is known (a header may state it after its
// tools, or in the body after the header), or while the numbers have not
// settled which zeros are left off, run once the file settles it: one
// after another in one string, so that a line costs its bytes and no more.
class HeldLines {
public:
    HeldLines(LineRules &rules, Place &place) : rules_(rules), place_(place) {}

    // Holds the current line; refused past the limit.
    bool hold(const char *p, size_t n);
    // Holds it with no limit: the caller bounds what it holds.
    void keep(const char *p, size_t n) { held_.add(p, n, place_.line); }
    size_t size() const { return held_.size(); }
    // The held lines are being run.
    bool replaying() const { return replaying_; }
    // Runs them through the rules, numbered as they were read; the line
    // being read and its end are as they were after.
    bool release();

private:
    LineRules &rules_;
    Place &place_;
    HeldBytes held_{EXCELLON_MAX_LINE};
    bool replaying_ = false;
};

} // namespace excellon
