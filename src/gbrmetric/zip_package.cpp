#include "gbrmetric/zip_package.h"

#include "common/out_buffer.h"
#include "common/output_file.h"
#include "gbrmetric/companion.h"
#include "gbrmetric/quote.h"
#include "gbrmetric/zip_library.h"
#include "platform/file_identity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Against zip bombs: a member may expand to 64 MiB whatever its ratio, past
// that to 200 times its compressed size (the Protel layers pack about 4
// times), and the whole zip to 8 GiB; more members than a zip without its
// 64-bit extension holds are refused too.
constexpr zip_uint64_t free_expansion = 64u << 20;
constexpr zip_uint64_t max_ratio = 200;
constexpr zip_uint64_t max_total = 8ull << 30;
constexpr zip_int64_t max_members = 65535;

// Reads and writes for libzip: the archive is read from the input as the
// jobs layer opened it, and a new one written to the output's temporary
// file, which OutputFile then renames into place.
struct ArchiveIo {
    int in;
    zip_uint64_t size;
    zip_uint64_t pos = 0;
    int out = -1; // -1: read only
    zip_error_t error;
};

// libzip's calls, once the first zip has loaded it (ZipJob::run).
const ZipLibrary *zl = nullptr;

zip_int64_t io_fail(zip_error_t *error, int ze)
{
    zl->zip_error_set(error, ze, errno);
    return -1;
}

// A command's arguments, as zip.h's ZIP_SOURCE_GET_ARGS takes them.
template <typename T>
T *args_of(void *data, zip_uint64_t len, zip_error_t *error)
{
    if (len < sizeof(T)) {
        zl->zip_error_set(error, ZIP_ER_INVAL, 0);
        return nullptr;
    }
    return static_cast<T *>(data);
}

zip_int64_t archive_io(void *user, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    ArchiveIo &io = *static_cast<ArchiveIo *>(user);
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        return io.out < 0
                   ? zl->zip_source_make_command_bitmap(
                         ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                         ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                         ZIP_SOURCE_SUPPORTS, -1)
                   : zl->zip_source_make_command_bitmap(
                         ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                         ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                         ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                         ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE,
                         ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_OPEN:
        io.pos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        if (io.pos >= io.size)
            return 0;
        size_t n = static_cast<size_t>(len < io.size - io.pos ? len : io.size - io.pos);
        ssize_t r;
        do
            r = pread(io.in, data, n, static_cast<off_t>(io.pos));
        while (r < 0 && errno == EINTR);
        if (r < 0)
            return io_fail(&io.error, ZIP_ER_READ);
        io.pos += static_cast<zip_uint64_t>(r);
        return r;
    }
    case ZIP_SOURCE_SEEK: {
        zip_int64_t to = zl->zip_source_seek_compute_offset(io.pos, io.size, data, len, &io.error);
        if (to < 0)
            return -1;
        io.pos = static_cast<zip_uint64_t>(to);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(io.pos);
    case ZIP_SOURCE_STAT: {
        zip_stat_t *st = args_of<zip_stat_t>(data, len, &io.error);
        if (!st)
            return -1;
        zl->zip_stat_init(st);
        st->size = io.size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof *st;
    }
    case ZIP_SOURCE_BEGIN_WRITE:
        return lseek(io.out, 0, SEEK_SET) == 0 ? 0 : io_fail(&io.error, ZIP_ER_SEEK);
    case ZIP_SOURCE_WRITE: {
        const char *p = static_cast<const char *>(data);
        for (zip_uint64_t done = 0; done < len;) {
            ssize_t w = write(io.out, p + done, static_cast<size_t>(len - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return io_fail(&io.error, ZIP_ER_WRITE);
            done += static_cast<zip_uint64_t>(w);
        }
        return static_cast<zip_int64_t>(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
        auto *args = args_of<zip_source_args_seek_t>(data, len, &io.error);
        if (!args)
            return -1;
        return lseek(io.out, args->offset, args->whence) < 0 ? io_fail(&io.error, ZIP_ER_SEEK) : 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        off_t at = lseek(io.out, 0, SEEK_CUR);
        return at < 0 ? io_fail(&io.error, ZIP_ER_TELL) : at;
    }
    // The rename, or the removal, is OutputFile's.
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_ERROR:
        return zl->zip_error_to_data(&io.error, data, len);
    default:
        zl->zip_error_set(&io.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// A member's conversion, a stretch of the spool, as libzip's source for it.
struct Region {
    int fd;
    off_t start;
    zip_uint64_t len, pos = 0;
    time_t mtime;
    zip_error_t error;
};

zip_int64_t region_io(void *user, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    Region &r = *static_cast<Region *>(user);
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        return zl->zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_OPEN:
        r.pos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        size_t n = static_cast<size_t>(len < r.len - r.pos ? len : r.len - r.pos);
        if (n == 0)
            return 0;
        ssize_t got;
        do
            got = pread(r.fd, data, n, r.start + static_cast<off_t>(r.pos));
        while (got < 0 && errno == EINTR);
        if (got <= 0)
            return io_fail(&r.error, ZIP_ER_READ);
        r.pos += static_cast<zip_uint64_t>(got);
        return got;
    }
    case ZIP_SOURCE_STAT: {
        zip_stat_t *st = args_of<zip_stat_t>(data, len, &r.error);
        if (!st)
            return -1;
        zl->zip_stat_init(st);
        st->size = r.len;
        st->mtime = r.mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof *st;
    }
    case ZIP_SOURCE_ERROR:
        return zl->zip_error_to_data(&r.error, data, len);
    case ZIP_SOURCE_FREE:
        delete &r;
        return 0;
    case ZIP_SOURCE_CLOSE:
        return 0;
    default:
        zl->zip_error_set(&r.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// A member read for a converter, checked against the bomb limits as it
// expands. A fault ends the stream early and is kept in `fault`: the caller
// refuses the zip for it, whatever the converter made of the short input.
class MemberStream : public Stream {
public:
    MemberStream(zip_file_t *f, const zip_stat_t &st, zip_uint64_t &total)
        : f_(f), declared_(st.size), compressed_(st.comp_size ? st.comp_size : 1), total_(total)
    {
    }
    ssize_t read(char *p, size_t n) override
    {
        if (!fault.empty())
            return 0;
        zip_int64_t r = zl->zip_fread(f_, p, n);
        if (r < 0) {
            fault = std::string("cannot be read: ") + zl->zip_file_strerror(f_);
            return 0;
        }
        got_ += static_cast<zip_uint64_t>(r);
        total_ += static_cast<zip_uint64_t>(r);
        if (got_ > declared_)
            fault = "holds more than its header says";
        else if (got_ > free_expansion && got_ / compressed_ > max_ratio)
            fault = "expands more than " + std::to_string(max_ratio) +
                    " times past 64 MiB: refused as a zip bomb";
        else if (total_ > max_total)
            fault = "takes the zip past 8 GiB expanded: refused as a zip bomb";
        return fault.empty() ? static_cast<ssize_t>(r) : 0;
    }
    std::string fault;

private:
    zip_file_t *f_;
    zip_uint64_t declared_, compressed_, got_ = 0;
    zip_uint64_t &total_;
};

// Why a member's name must not be written, or null: nothing may land
// outside the directory it is extracted into, nor pass for a path there.
const char *bad_name(const std::string &name)
{
    if (name.empty())
        return "has an empty name";
    if (name[0] == '/')
        return "has an absolute name";
    if (name.find('\\') != std::string::npos)
        return "has a backslash in its name, which some tools take for a directory";
    size_t end = name.back() == '/' ? name.size() - 1 : name.size(); // a directory's own '/'
    for (size_t at = 0; at <= end;) {
        size_t slash = name.find('/', at);
        if (slash == std::string::npos || slash > end)
            slash = end;
        std::string part = name.substr(at, slash - at);
        if (part == "..")
            return "has '..' in its name, which would reach outside the zip's directory";
        if (part.empty() || part == ".")
            return "has an empty or '.' part in its name";
        at = slash + 1;
    }
    return nullptr;
}

// A drill member's companions: the members of its folder in the zip, by
// the same rules as beside a file. Each is read once for the whole zip;
// one that cannot be read here says nothing, and the first pass refuses
// the zip when it comes to it.
class ZipCompanions : public CompanionSource {
public:
    // Notes the members that may be companions.
    void index(zip_t *za, zip_int64_t n)
    {
        za_ = za;
        for (zip_int64_t i = 0; i < n; ++i) {
            const char *raw = zl->zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
            const char *slash = raw ? strrchr(raw, '/') : nullptr;
            if (raw && may_be_companion(slash ? slash + 1 : raw))
                members_.emplace(raw, static_cast<zip_uint64_t>(i));
        }
    }
    // The companion of the member named `member`, as choose_companion.
    bool find(const std::string &member, CompanionFormat &out)
    {
        size_t slash = member.rfind('/');
        folder_ = slash == std::string::npos ? "" : member.substr(0, slash + 1);
        return choose_companion(member.substr(folder_.size()), folder_, *this, out);
    }
    bool read(const std::string &name, Reader reader, CompanionFormat &out) override
    {
        auto member = members_.find(folder_ + name);
        if (member == members_.end())
            return false;
        auto seen = read_.find(member->second);
        if (seen == read_.end()) {
            CompanionFormat c;
            bool said = read_member(member->second, reader, c);
            seen = read_.emplace(member->second, std::make_pair(said, c)).first;
        }
        out = seen->second.second;
        return seen->second.first;
    }

private:
    bool read_member(zip_uint64_t index, Reader reader, CompanionFormat &out)
    {
        zip_file_t *f = zl->zip_fopen_index(za_, index, 0);
        if (!f)
            return false;
        // One byte past the cap tells a cut text.
        static char text[COMPANION_MAX_READ + 1];
        size_t got = 0;
        zip_int64_t r = 0;
        while (got < sizeof text && (r = zl->zip_fread(f, text + got, sizeof text - got)) > 0)
            got += static_cast<size_t>(r);
        zl->zip_fclose(f);
        return r >= 0 && read_companion_text(text, got, got <= COMPANION_MAX_READ, reader, out);
    }

    zip_t *za_ = nullptr;
    std::map<std::string, zip_uint64_t> members_; // those that may be companions
    std::map<zip_uint64_t, std::pair<bool, CompanionFormat>> read_;
    std::string folder_; // the drill member's, "" or ending in '/'
};

// One member as the first pass left it.
struct Kept {
    zip_uint64_t index;
    std::string name; // as stored, byte for byte
    bool directory = false;
    bool converted = false; // else copied as it is
    bool replace = true;    // converted and not the same bytes as stored
    off_t start = 0;        // the conversion in the spool
    zip_uint64_t len = 0;
    time_t mtime = 0;
};

class ZipJob {
public:
    ZipJob(const CliOptions &options, const Input &input, std::set<std::string> &written)
        : options_(options), input_(input), written_(written)
    {
    }
    Outcome run(Unit &unit);

private:
    bool open_archive(int out);
    Outcome first_pass(Unit &unit);
    Outcome write_zip(OutputFile &file);
    Outcome write_directory();
    bool copy_input(int out);
    bool same_as_member(const Kept &k);
    std::string member_shown(const std::string &name) const
    {
        return input_.shown + ": " + quoted_name(name);
    }
    void refuse(const std::string &what) { complain(what + "; nothing written"); }

    const CliOptions &options_;
    const Input &input_;
    std::set<std::string> &written_;
    ArchiveIo io_{};
    zip_t *za_ = nullptr;
    int spool_ = -1;
    std::vector<Kept> kept_;
    ZipCompanions companions_;
};

bool ZipJob::open_archive(int out)
{
    io_.in = input_.fd;
    io_.size = static_cast<zip_uint64_t>(input_.st.st_size);
    io_.out = out;
    zl->zip_error_init(&io_.error);
    zip_error_t error;
    zl->zip_error_init(&error);
    zip_source_t *src = zl->zip_source_function_create(archive_io, &io_, &error);
    if (src)
        za_ = zl->zip_open_from_source(src, ZIP_CHECKCONS, &error);
    if (!za_) {
        complain(input_.shown + ": not a zip that can be read: " + zl->zip_error_strerror(&error));
        zl->zip_source_free(src);
    }
    zl->zip_error_fini(&error);
    return za_ != nullptr;
}

// Every member read and converted, or copied, into the spool; the first
// refusal ends it. --check prints each member's line here.
Outcome ZipJob::first_pass(Unit &unit)
{
    zip_int64_t n = zl->zip_get_num_entries(za_, 0);
    if (n > max_members) {
        complain(input_.shown + ": more than " + std::to_string(max_members) +
                 " members: refused as a zip bomb; nothing written");
        return Outcome::refused;
    }
    if (!options_.check) {
        std::string dir = spool_directory();
        spool_ = open_spool(dir);
        if (spool_ < 0) {
            complain(system_error("the zip's spool in " + dir, "cannot create"));
            return Outcome::failed;
        }
    }
    // Kept members are copied from the zip as they are, not read, but for
    // -d, which writes them out.
    Others others = options_.directory.empty() ? Others::skipped : Others::copied;
    bool companions = companion_wanted(options_.convert);
    if (companions)
        companions_.index(za_, n);
    zip_uint64_t total = 0;
    off_t spooled = 0;
    std::set<std::string> names; // this zip's, for -d
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_uint64_t index = static_cast<zip_uint64_t>(i);
        Kept k;
        k.index = index;
        const char *raw = zl->zip_get_name(za_, index, ZIP_FL_ENC_RAW);
        zip_stat_t st;
        if (!raw || zl->zip_stat_index(za_, index, ZIP_FL_ENC_RAW, &st) != 0) {
            refuse(input_.shown + ": member " + std::to_string(i + 1) +
                   " cannot be read: " + zl->zip_strerror(za_));
            return Outcome::refused;
        }
        k.name = raw;
        const std::string shown = member_shown(k.name);
        if (const char *why = bad_name(k.name)) {
            refuse(shown + ": " + why);
            return Outcome::refused;
        }
        // -d: one member or file of the run per name in the directory.
        if (!options_.directory.empty() && k.name.back() != '/' &&
            (written_.count(k.name) || !names.insert(k.name).second)) {
            refuse(shown + ": " + quoted_name(options_.directory + "/" + k.name) +
                   " is written from another member or file of this run");
            return Outcome::refused;
        }
        k.mtime = st.mtime;
        k.directory = k.name.back() == '/';
        if (k.directory) {
            kept_.push_back(k);
            continue;
        }
        if (st.encryption_method != ZIP_EM_NONE) {
            refuse(shown + ": is encrypted");
            return Outcome::refused;
        }
        if (st.size > free_expansion && st.size / (st.comp_size ? st.comp_size : 1) > max_ratio) {
            refuse(shown + ": says it expands more than " + std::to_string(max_ratio) +
                   " times past 64 MiB: refused as a zip bomb");
            return Outcome::refused;
        }
        zip_file_t *f = zl->zip_fopen_index(za_, index, 0);
        if (!f) {
            refuse(shown + ": cannot be read: " + zl->zip_strerror(za_));
            return Outcome::refused;
        }
        MemberStream in(f, st, total);
        class Discard : public OutBuffer {
            bool drain(const char *, size_t) override { return true; }
        } discard;
        if (spool_ >= 0 && lseek(spool_, spooled, SEEK_SET) != spooled) {
            zl->zip_fclose(f);
            complain(system_error("the zip's spool", "cannot write"));
            return Outcome::failed;
        }
        FdOut to_spool(spool_, OUTPUT_BLOCK);
        OutBuffer &out = spool_ >= 0 ? static_cast<OutBuffer &>(to_spool) : discard;
        ConvertOptions how = options_.convert;
        if (companions)
            companions_.find(k.name, how.companion);
        Converted got;
        Outcome done = convert_stream(in, out, how, k.name, shown, others, got);
        zl->zip_fclose(f);
        if (!in.fault.empty()) {
            refuse(shown + ": " + in.fault);
            return Outcome::refused;
        }
        if (done == Outcome::refused) {
            refuse(refusal_message(shown, got));
            return Outcome::refused;
        }
        if (done == Outcome::failed)
            return done;
        if (!out.flush()) {
            complain(system_error("the zip's spool", "cannot write"));
            return Outcome::failed;
        }
        off_t end = spool_ >= 0 ? lseek(spool_, 0, SEEK_CUR) : 0;
        k.start = spooled;
        k.len = static_cast<zip_uint64_t>(end - spooled);
        spooled = end;
        k.converted = done == Outcome::converted;
        const Report &r = got.report;
        // A metric member converts to itself: kept as stored, like the rest.
        if (k.converted && spool_ >= 0 && k.len == st.size && r.unit != Unit::inch &&
            r.unit != Unit::mixed && same_as_member(k))
            k.replace = false;
        if (k.converted && (r.unit == Unit::inch || r.unit == Unit::mixed))
            unit = Unit::inch;
        const char *left = options_.check ? "left as it is" : "copied unchanged";
        std::string said = k.converted ? std::string(kind_name(got.kind)) + ", " +
                                             unit_name(r.unit) + assumed_note(r)
                                       : "neither Gerber nor Excellon";
        if (options_.check)
            printf("%s: %s\n", shown.c_str(), said.c_str());
        if (options_.verbose)
            complain(shown + ": " + said +
                     (k.converted ? ": " + r.details : ", " + std::string(left)));
        if (!k.converted && !got.inches_left.empty())
            complain(shown + ": warning: " + left + ": " + got.inches_left);
        kept_.push_back(k);
    }
    return Outcome::converted;
}

// Whether the member's conversion in the spool is its own bytes.
bool ZipJob::same_as_member(const Kept &k)
{
    zip_file_t *f = zl->zip_fopen_index(za_, k.index, 0);
    if (!f)
        return false;
    char a[1 << 15], b[1 << 15];
    bool same = true;
    for (zip_uint64_t at = 0; same;) {
        zip_int64_t n = zl->zip_fread(f, a, sizeof a);
        if (n <= 0) {
            same = n == 0 && at == k.len;
            break;
        }
        ssize_t m = pread(spool_, b, static_cast<size_t>(n), k.start + static_cast<off_t>(at));
        same = m == n && memcmp(a, b, static_cast<size_t>(n)) == 0;
        at += static_cast<zip_uint64_t>(n);
    }
    zl->zip_fclose(f);
    return same;
}

bool ZipJob::copy_input(int out)
{
    char buf[1 << 16];
    FdOut o(out, OUTPUT_BLOCK);
    for (off_t at = 0;;) {
        ssize_t r = pread(input_.fd, buf, sizeof buf, at);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            break;
        o.put(buf, static_cast<size_t>(r));
        at += r;
    }
    return o.flush();
}

// The new zip: the converted members replaced, every other one copied by
// libzip as it is stored, compressed data and all.
Outcome ZipJob::write_zip(OutputFile &file)
{
    bool replaced = false;
    for (const Kept &k : kept_) {
        if (!k.converted || !k.replace)
            continue;
        Region *r = new Region{spool_, k.start, k.len, 0, k.mtime, {}};
        zl->zip_error_init(&r->error);
        zip_error_t error;
        zl->zip_error_init(&error);
        zip_source_t *src = zl->zip_source_function_create(region_io, r, &error);
        zl->zip_error_fini(&error);
        if (!src) {
            delete r;
            complain(input_.shown + ": cannot write: out of memory");
            return Outcome::failed;
        }
        if (zl->zip_file_replace(za_, k.index, src, 0) != 0 ||
            zl->zip_set_file_compression(za_, k.index, ZIP_CM_DEFLATE, 0) != 0 ||
            zl->zip_file_set_mtime(za_, k.index, k.mtime, 0) != 0) {
            zl->zip_source_free(src);
            complain(member_shown(k.name) + ": cannot write: " + zl->zip_strerror(za_));
            return Outcome::failed;
        }
        replaced = true;
    }
    // Nothing to change: libzip would write nothing at all.
    if (!replaced) {
        if (!copy_input(file.fd())) {
            complain(system_error(input_.shown, "cannot copy"));
            return Outcome::failed;
        }
        return Outcome::converted;
    }
    if (zl->zip_close(za_) != 0) {
        complain(input_.shown + ": cannot write the new zip: " + zl->zip_strerror(za_));
        return Outcome::failed;
    }
    za_ = nullptr;
    return Outcome::converted;
}

// Makes each directory on the way to `path` under the -d directory; a link
// there, planted or not, is not followed.
bool make_parents(const std::string &top, const std::string &path)
{
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string dir = top + "/" + path.substr(0, slash);
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
            complain(system_error(quoted_name(dir), "cannot create the directory"));
            return false;
        }
        struct stat st;
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            complain(quoted_name(dir) + ": not a directory (a link is not followed there)");
            return false;
        }
    }
    return true;
}

// -d: each member under its own path in the directory, its conversion or
// its copy from the spool.
Outcome ZipJob::write_directory()
{
    const std::string &top = options_.directory;
    char buf[1 << 16];
    for (const Kept &k : kept_) {
        if (!make_parents(top, k.name))
            return Outcome::failed;
        if (k.directory)
            continue;
        std::string name = top + "/" + k.name;
        OutputFile file("gbrmetric");
        if (!open_output(file, options_, input_.shown, input_.st, name))
            return Outcome::failed;
        FdOut out(file.fd(), OUTPUT_BLOCK);
        for (zip_uint64_t done = 0; done < k.len;) {
            size_t want =
                static_cast<size_t>(k.len - done < sizeof buf ? k.len - done : sizeof buf);
            ssize_t r = pread(spool_, buf, want, k.start + static_cast<off_t>(done));
            if (r <= 0) {
                if (r < 0 && errno == EINTR)
                    continue;
                file.discard();
                complain(system_error("the zip's spool", "cannot read"));
                return Outcome::failed;
            }
            out.put(buf, static_cast<size_t>(r));
            done += static_cast<zip_uint64_t>(r);
        }
        if (!out.flush() || !file.commit()) {
            if (out.failed())
                file.discard();
            complain(quoted_name(name) + ": cannot write: " + strerror(errno));
            return Outcome::failed;
        }
        // The member's time, as unzip keeps it.
        struct timespec times[2] = {{k.mtime, 0}, {k.mtime, 0}};
        utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return Outcome::converted;
}

Outcome ZipJob::run(Unit &unit)
{
    std::string why;
    if (!(zl = zip_library(why))) {
        complain(input_.shown + ": cannot read zips: " + why);
        return Outcome::failed;
    }
    OutputFile file("gbrmetric");
    bool to_zip = !options_.check && options_.directory.empty();
    std::string out_name = options_.in_place ? input_.name : options_.output;
    if (to_zip) {
        if (out_name.empty()) {
            complain(input_.shown + ": a zip goes to a new zip (-o), a directory (-d) or "
                                    "itself (-i), not to standard output");
            return Outcome::failed;
        }
        // The output is opened first: a name that cannot be written is said
        // before the zip is read.
        if (!open_output(file, options_, input_.shown, input_.st, out_name))
            return Outcome::failed;
    }
    Outcome done = Outcome::refused;
    if (open_archive(to_zip ? file.fd() : -1)) {
        done = first_pass(unit);
        if (done == Outcome::converted && to_zip)
            done = write_zip(file);
    }
    if (za_)
        zl->zip_discard(za_);
    za_ = nullptr;
    // Rewritten while it was read: neither version's conversion.
    if (done == Outcome::converted && !unchanged_since(input_.fd, input_.st)) {
        complain(input_.shown + ": changed while it was read; nothing written");
        done = Outcome::failed;
    }
    if (done == Outcome::converted && !options_.directory.empty()) {
        done = write_directory();
        for (const Kept &k : kept_)
            written_.insert(k.name);
    }
    if (spool_ >= 0)
        close(spool_);
    if (to_zip) {
        if (done == Outcome::converted && !options_.backup.empty() &&
            !keep_backup(input_.fd, input_.name, options_.backup))
            done = Outcome::failed;
        if (done != Outcome::converted) {
            file.discard();
        } else if (!file.commit()) {
            complain(quoted_name(out_name) + ": cannot write: " + file.reason());
            done = Outcome::failed;
        }
    }
    return done;
}

} // namespace

bool is_zip(const Input &input)
{
    if (!S_ISREG(input.st.st_mode))
        return false;
    char magic[4];
    ssize_t r;
    do
        r = pread(input.fd, magic, sizeof magic, 0);
    while (r < 0 && errno == EINTR);
    return r == 4 && (memcmp(magic, "PK\3\4", 4) == 0 || memcmp(magic, "PK\5\6", 4) == 0);
}

Outcome convert_zip(const CliOptions &options, const Input &input, Unit &unit,
                    std::set<std::string> &written)
{
    return ZipJob(options, input, written).run(unit);
}
