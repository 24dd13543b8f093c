// The files CAD tools write beside a drill file that say its format where
// the drill file does not (Allegro's nc_param.txt and ncdrill.log, Eagle's
// NAME.dri): found beside the input, or in its folder of a zip, and read as
// text only.
#pragma once

#include "gbrmetric/converter.h"

#include <cstddef>
#include <string>
#include <sys/stat.h>

// The longest part of a companion file read; its format is near the top.
constexpr size_t COMPANION_MAX_READ = 64 * 1024;

// What the text of an Allegro NC parameter file or NC drill log says:
// FORMAT I.D (or INTEGER-PLACES and DECIMAL-PLACES), OUTPUT-UNITS,
// SUPPRESS-LEAD-ZEROES and SUPPRESS-TRAIL-ZEROES. False when it says none
// of them. `out.name` is left as it is.
bool read_allegro_parameters(const char *text, size_t n, CompanionFormat &out);

// What the text of Eagle's drill station info file (NAME.dri) says: the
// unit of a coordinate's last digit, "Units : 1/10000 Inch", so the
// decimals and the unit, not the integer digits or the zeros. False when it
// says nothing of it.
bool read_eagle_drill_info(const char *text, size_t n, CompanionFormat &out);

// Where a drill file's companions are read from: the directory its name is
// in, or its folder in a zip.
class CompanionSource {
public:
    using Reader = bool (*)(const char *text, size_t n, CompanionFormat &out);
    virtual ~CompanionSource() = default;
    // The companion `name` in the drill file's folder, read by `reader`
    // into `out` (through read_companion_text); false when there is none to
    // read or it says nothing.
    virtual bool read(const std::string &name, Reader reader, CompanionFormat &out) = 0;
};

// `n` bytes from the start of a companion, `whole` when that is all of it,
// read by `reader`. Of a cut text only the whole lines are read: a cut
// "INTEGER-PLACES 35" is not taken for 3.
bool read_companion_text(const char *text, size_t n, bool whole, CompanionSource::Reader reader,
                         CompanionFormat &out);

// The companion of the drill file `base` (its name without the folder) in
// `source`: nc_param.txt, else ncdrill.log, else NAME.dri for NAME.drd.
// `folder` is how messages name the folder ("" or ending in '/'); the
// companion's name in `out.name` is that and its own, quoted as names are.
// When the first two are there and disagree, none is used and
// `out.conflict` says so. False when there is none to use.
bool choose_companion(const std::string &base, const std::string &folder, CompanionSource &source,
                      CompanionFormat &out);

// Whether a companion is looked for: unless the command line gives all of
// the format.
bool companion_wanted(const ConvertOptions &how);

// Whether `base`, a file's name without its folder, is one a companion may
// have (so a zip's members need not all be kept in mind).
bool may_be_companion(const std::string &base);

// The companion beside `input` (a path as given; `input_st` is what the
// opened input is): nc_param.txt, else ncdrill.log, in the directory the
// input's name is in, only when that directory still holds the input under
// that name, and only a regular file (no link followed) owned by the
// input's owner or by the user running this; else Eagle's NAME.dri for
// NAME.drd there, alike. Its name in `out.name` is the
// path as the user would write it. When both are there and disagree, none
// is used and `out.conflict` says so. False when there is none to use.
bool find_companion(const std::string &input, const struct stat &input_st, CompanionFormat &out);
