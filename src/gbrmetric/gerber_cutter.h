// The Gerber statement cutter: the input's pieces cut into data blocks and %
// statements, lines counted, a statement open across reads kept, the limits
// on a statement and on held blanks; each statement handed to the sink (the
// converter), which knows what they mean. A template on the sink, so that
// the loop over a piece calls its rules directly.
#pragma once

#include "common/out_buffer.h"
#include "gbrmetric/first_refusal.h"
#include "gbrmetric/gerber.h"
#include "gbrmetric/gerber_bytes.h"

#include <cstring>
#include <string>

namespace gerber {

// The sink offers: decided() (the unit is known, so bytes go out rather
// than being held), held_room() and hold_blanks() for blanks before that,
// fast_ready() and fast() (the fast path from a byte, returning where it
// stopped), data_block() and statement() (a whole statement), each of the
// last three adding the lines it passes to the line counter it is given.
template <class Sink>
class StatementCutter {
public:
    StatementCutter(Sink &sink, OutBuffer &out, FirstRefusal &refusal)
        : sink_(sink), out_(out), refusal_(refusal)
    {
    }

    // The next `n` bytes of the input: false once refused.
    bool cut(const char *p, size_t n);
    // The input has ended: false when a statement is left open.
    bool finish();
    // Runs `cut_all` (cuts of bytes held from the start of the input) with
    // the lines counted from 1, then goes on from where it was.
    template <class F>
    bool from_start(F &&cut_all)
    {
        long line = line_, stmt_line = stmt_line_;
        line_ = 1;
        bool ok = cut_all();
        line_ = line;
        stmt_line_ = stmt_line;
        return ok;
    }
    // Where the statement under way began, for refusals.
    long statement_line() const { return stmt_line_; }

private:
    bool refuse(const char *what) { return refusal_.refuse(stmt_line_, what); }

    Sink &sink_;
    OutBuffer &out_;
    FirstRefusal &refusal_;
    // An unfinished statement between pieces.
    enum class Open { none, data, extended } open_ = Open::none;
    std::string pending_;
    long line_ = 1;      // of the next byte
    long stmt_line_ = 1; // where the statement under way began
};

template <class Sink>
bool StatementCutter<Sink>::cut(const char *p, size_t n)
{
    const char *end = p + n;
    // Once the unit is known, what is not changed goes out in runs: `run`
    // is where the bytes not yet put out begin. Every data block that
    // starts before the piece's last '*' ends within the piece.
    const char *run = p;
    const char *last_star = n > 0 ? static_cast<const char *>(memrchr(p, '*', n)) : nullptr;
    auto flush = [&](const char *upto) {
        if (sink_.decided() && upto > run)
            out_.put(run, static_cast<size_t>(upto - run));
        run = upto;
    };
    while (p < end) {
        if (open_ != Open::none) {
            char term = open_ == Open::extended ? '%' : '*';
            const char *t = static_cast<const char *>(memchr(p, term, end - p));
            size_t take = t ? static_cast<size_t>(t + 1 - p) : static_cast<size_t>(end - p);
            if (pending_.size() + take > GERBER_STATEMENT_LIMIT)
                return refuse("a statement longer than a megabyte");
            pending_.append(p, take);
            p += take;
            run = p;
            if (!t)
                return true;
            bool ext = open_ == Open::extended;
            open_ = Open::none;
            if (!sink_.statement(pending_.data(), pending_.size(), ext, line_))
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
            if (!sink_.decided()) {
                // Held blanks are held bytes like any: the limit counts them.
                size_t room = sink_.held_room();
                if (static_cast<size_t>(q - p) > room) {
                    stmt_line_ = first + count_lines(p, p + room);
                    return refuse(NO_UNIT_HELD);
                }
                sink_.hold_blanks(p, static_cast<size_t>(q - p), first);
            }
            p = q;
            continue;
        }
        if (sink_.decided() && c != '%' && p < last_star) {
            if (sink_.fast_ready()) {
                flush(p);
                const char *q = sink_.fast(p, end, line_);
                if (q != p) {
                    p = run = q;
                    continue;
                }
            }
            // The common case: a data block read in place.
            stmt_line_ = line_;
            p = sink_.data_block(p, end, run, line_);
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
                return refuse("a statement longer than a megabyte");
            return true;
        }
        if (!sink_.statement(p, static_cast<size_t>(t + 1 - p), ext, line_))
            return false;
        p = t + 1;
        run = p;
    }
    flush(end);
    return true;
}

template <class Sink>
bool StatementCutter<Sink>::finish()
{
    if (open_ == Open::extended)
        return refuse("a % block the file ends in before its closing '%'");
    if (open_ == Open::data) {
        const char *p = pending_.data();
        for (size_t i = 0; i < pending_.size(); ++i)
            if (!is_blank(p[i]))
                return refuse("the file ends inside a block without its '*'");
    }
    return true;
}

} // namespace gerber
