// The Gerber statement cutter: the input's pieces cut into data blocks and %
// statements, lines counted, a statement open across reads kept, the held
// bytes' limit; each statement handed to the rules.
#include "gbrmetric/gerber_converter.h"

namespace gerber {

bool GerberConverter::refuse(const char *stmt, const char *at, std::string what, long more_lines)
{
    return refusal_.refuse(stmt_line_ + (stmt && at ? count_lines(stmt, at) : 0) + more_lines,
                           std::move(what));
}

bool GerberConverter::feed(const char *p, size_t n)
{
    if (refusal_.refused())
        return false;
    return lex(p, n);
}

bool GerberConverter::lex(const char *p, size_t n)
{
    const char *end = p + n;
    // Once the unit is known, what is not changed goes out in runs: `run`
    // is where the bytes not yet put out begin. Every data block that
    // starts before the piece's last '*' ends within the piece.
    const char *run = p;
    const char *last_star = n > 0 ? static_cast<const char *>(memrchr(p, '*', n)) : nullptr;
    auto flush = [&](const char *upto) {
        if (decided_ && upto > run)
            out_.put(run, static_cast<size_t>(upto - run));
        run = upto;
    };
    while (p < end) {
        if (open_ != Open::none) {
            char term = open_ == Open::extended ? '%' : '*';
            const char *t = static_cast<const char *>(memchr(p, term, end - p));
            size_t take = t ? static_cast<size_t>(t + 1 - p) : static_cast<size_t>(end - p);
            if (pending_.size() + take > GERBER_STATEMENT_LIMIT)
                return refuse(nullptr, nullptr, "a statement longer than a megabyte");
            pending_.append(p, take);
            p += take;
            run = p;
            if (!t)
                return true;
            bool ext = open_ == Open::extended;
            open_ = Open::none;
            if (!statement(pending_.data(), pending_.size(), ext))
                return false;
            pending_.clear();
            continue;
        }
        char c = *p;
        if (is_blank(c)) {
            const char *q = p;
            long first = line_;
            while (q < end && is_blank(*q))
                line_ += *q++ == '\n';
            if (!decided_) {
                // Held blanks are held bytes like any: the limit counts them.
                size_t room = held_.room();
                if (static_cast<size_t>(q - p) > room) {
                    stmt_line_ = first + count_lines(p, p + room);
                    return refuse(nullptr, nullptr, NO_UNIT_HELD);
                }
                held_.add(p, static_cast<size_t>(q - p), first);
            }
            p = q;
            continue;
        }
        if (decided_ && c != '%' && p < last_star) {
            if (fast_ready()) {
                flush(p);
                const char *q = fast_blocks(fast_lines(p, end), end, 1);
                if (q != p) {
                    p = run = q;
                    continue;
                }
            }
            // The common case: a data block read in place.
            stmt_line_ = line_;
            p = data_block(p, end, run);
            if (!p)
                return false;
            continue;
        }
        bool ext = c == '%';
        const char *from = ext ? p + 1 : p;
        const char *t = static_cast<const char *>(memchr(from, ext ? '%' : '*', end - from));
        stmt_line_ = line_;
        flush(p);
        if (!t) {
            open_ = ext ? Open::extended : Open::data;
            pending_.assign(p, end);
            run = end;
            if (pending_.size() > GERBER_STATEMENT_LIMIT)
                return refuse(nullptr, nullptr, "a statement longer than a megabyte");
            return true;
        }
        if (!statement(p, static_cast<size_t>(t + 1 - p), ext))
            return false;
        p = t + 1;
        run = p;
    }
    flush(end);
    return true;
}

bool GerberConverter::finish()
{
    if (refusal_.refused())
        return false;
    if (open_ == Open::extended)
        return refuse(nullptr, nullptr, "a % block the file ends in before its closing '%'");
    if (open_ == Open::data) {
        const char *p = pending_.data();
        for (size_t i = 0; i < pending_.size(); ++i)
            if (!is_blank(p[i]))
                return refuse(nullptr, nullptr, "the file ends inside a block without its '*'");
    }
    if (!decided_)
        return decide(Unit::unknown, false);
    return true;
}

} // namespace gerber

std::unique_ptr<Converter> make_gerber_converter(OutBuffer &out, const ConvertOptions &)
{
    return std::make_unique<gerber::GerberConverter>(out, true);
}

std::unique_ptr<Converter> make_gerber_converter_general(OutBuffer &out)
{
    return std::make_unique<gerber::GerberConverter>(out, false);
}
