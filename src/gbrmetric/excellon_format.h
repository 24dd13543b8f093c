// How an Excellon file's coordinates without a point read: digits and zeros
// from the command line, the unit statement, a format comment, a companion
// file or the numbers themselves, else Excellon's default; the fast path's
// tables made from it.
#pragma once

#include "gbrmetric/converter.h"
#include "gbrmetric/decimal.h"
#include "gbrmetric/drill_fast.h"

#include <string>

namespace excellon {

// Which zeros a coordinate without a point keeps, as the file says.
enum class FileZeros { unstated, leading_kept, trailing_kept };

class Format {
public:
    explicit Format(const ConvertOptions &options);

    // What the unit statement says (-1 and unstated where it says nothing).
    void stated(FileZeros zeros, int integer, int decimal);
    // What a format comment says; what it leaves out stays as it was. True
    // when that changes the reading the last coordinates without a point
    // were read in (read_as_name(), options_for_change()).
    bool commented(int integer, int decimal, FileZeros zeros);
    // What the numbers showed.
    void infer(FileZeros zeros);
    FileZeros inferred() const { return inferred_; }

    const ImpliedFormat &implied() const { return format_; }
    // With the zeros open, the loop takes only full-width numbers, which
    // read alike either way and so need no check against the zeros.
    const drill_fast::Tables &tables() const
    {
        return zeros_open_ ? full_width_tables_ : fast_tables_;
    }
    int width() const { return format_.integer_digits + format_.decimal_digits; }
    // Some of the reading is Excellon's default, not what anyone said.
    bool is_default() const { return format_is_default_; }
    // Neither the file nor the command line says which zeros are left off.
    bool zeros_open() const { return zeros_open_; }
    // Every coordinate is checked against the reading taken: the fast
    // paths, which do not check, are off.
    bool check_each() const { return check_each_; }
    // Checked only because the zeros are open: the loop may take the
    // full-width numbers (tables()).
    bool full_width_fast() const
    {
        return zeros_open_ && !(format_is_default_ && !options_.companion.conflict.empty());
    }
    // What the companion file says of the zeros, where it applies.
    FileZeros companion_zeros() const { return companion_zeros_; }
    bool full_width_only() const { return full_width_only_; }
    bool digits_given() const { return digits_from_ == DigitsFrom::given; }

    // A coordinate was read so: counts for the report.
    void note_use()
    {
        default_used_ = default_used_ || format_is_default_;
        companion_used_ = companion_used_ || format_from_companion_;
        read_ = true;
        read_as_ = format_;
    }
    std::string read_as_name() const;
    // The options that would settle what changed: "--format", "--zeros" or both.
    std::string options_for_change() const;
    bool default_used() const { return default_used_; }
    bool companion_used() const { return companion_used_; }

    std::string name() const;   // "2.4 LZ"
    std::string source() const; // where the digits come from, for messages

private:
    void update();

    const ConvertOptions &options_;
    FileZeros zeros_ = FileZeros::unstated;
    int header_integer_ = -1, header_decimal_ = -1;
    int comment_integer_ = -1, comment_decimal_ = -1;
    FileZeros comment_zeros_ = FileZeros::unstated;
    FileZeros inferred_ = FileZeros::unstated;
    // The reading, and whether any of it was a default rather than what
    // the file or the command line said.
    ImpliedFormat format_;
    drill_fast::Tables fast_tables_;       // format_ for the common lines' loop
    drill_fast::Tables full_width_tables_; // the same for full-width numbers only
    bool format_is_default_ = true;
    bool default_used_ = false;
    // The reading the last coordinate without a point was read in.
    bool read_ = false;
    ImpliedFormat read_as_;
    // The digits' source, for messages.
    enum class DigitsFrom { given, file, companion, assumed } digits_from_ = DigitsFrom::assumed;
    bool zeros_open_ = true;
    bool check_each_ = true;
    // The companion file's say, where it applies (not to a companion for
    // millimetres): a reading checked like any other.
    bool companion_applies_ = false;
    FileZeros companion_zeros_ = FileZeros::unstated;
    bool full_width_only_ = false; // it says no zeros are left off
    bool format_from_companion_ = false;
    bool companion_used_ = false;
};

} // namespace excellon
