// Excellon zeros the file does not state, told from its numbers: which
// lines to hold until one settles them, and the numbers that contradict the
// reading taken.
#pragma once

#include "gbrmetric/excellon_format.h"
#include "gbrmetric/excellon_place.h"
#include "gbrmetric/excellon_text.h"

#include <string>

namespace excellon {

class Zeros {
public:
    Zeros(const ConvertOptions &options, Format &format, Place &place)
        : options_(options), format_(format), place_(place)
    {
    }

    // What to do with a line of inches while the reading may be open.
    enum class Hold { no, hold, hold_and_run };
    // `held` is how many bytes would be held with this line.
    Hold look_ahead(const char *p, const char *e, size_t held);
    // The end of the file: a reading still open takes the default.
    void finish();
    // A coordinate without a point, checked against the reading.
    bool check(const char *letter, const char *v, size_t n);
    // Lines are being held until a number settles the reading.
    bool holding() const { return holding_; }

    // The first number that settled the reading, for the report.
    const std::string &inferred_by() const { return inferred_by_; }
    long inferred_line() const { return inferred_line_; }

private:
    bool undecided() const;
    Evidence line_evidence(const char *p, const char *e, bool &stop) const;
    void infer(FileZeros z, const char *letter, size_t n);

    const ConvertOptions &options_;
    Format &format_;
    Place &place_;
    // The first number that showed the reading the numbers settle.
    std::string inferred_by_;
    long inferred_line_ = 0;
    // A coordinate that reads differently either way was read with leading
    // zeros left off (the default) before anything settled it.
    bool default_taken_ = false;
    std::string ambiguous_by_;
    long ambiguous_line_ = 0;
    // Lines are held from the first such coordinate until one settles the
    // reading (at most EXCELLON_MAX_LINE bytes).
    bool holding_ = false;
};

} // namespace excellon
