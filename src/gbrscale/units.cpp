#include "gbrscale/units.h"

#include "common/ascii.h"
#include "gbrscale/run_state.h"
#include "platform/console.h"

#include <cstring>

namespace {

// One declaration: its bytes, where it may start, and the bytes that must
// follow it for it to count (null: it is complete with its last byte;
// otherwise the end of the file counts as well).
struct Declaration {
    const char *text;
    size_t length;
    // BLOCK: at the start of a block or after the G codes that open it.
    enum Start { ANYWHERE, BLOCK, LINE_START } start;
    const char *followed_by;
};

const Declaration declarations[] = {
    {"%MOIN*%", 7, Declaration::ANYWHERE, nullptr},
    {"G70*", 4, Declaration::BLOCK, nullptr},
    {"INCH", 4, Declaration::LINE_START, ",\r\n"},
    {"M72", 3, Declaration::LINE_START, "\r\n"},
};
constexpr int KINDS = sizeof declarations / sizeof declarations[0];

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

void report(const Declaration &d)
{
    cprintf("Note! %s declares inch units, its coordinates were not converted." LINE_END, d.text);
    ++num_declared;
    delay(10);
}

} // namespace

int UnitWatch::starting(char c) const
{
    if (c != '%' && c != 'G' && c != 'I' && c != 'M')
        return -1; // no declaration starts with any other byte
    for (int k = 0; k < KINDS; ++k) {
        const Declaration &d = declarations[k];
        if (c == d.text[0] &&
            (d.start == Declaration::ANYWHERE ||
             (d.start == Declaration::BLOCK && (block_ == BLOCK_START || block_ == G_CODES)) ||
             (d.start == Declaration::LINE_START && line_start_)))
            return k;
    }
    return -1;
}

UnitWatch::Block UnitWatch::next_block(Block block, char c)
{
    if (is_line_end(c) || c == '*')
        return BLOCK_START;
    if (c == 'G')
        return block == BLOCK_START || block == G_CODES ? G_LETTER : OTHER;
    if (is_digit(c))
        return block == G_LETTER || block == G_CODES ? G_CODES : OTHER;
    return OTHER;
}

void UnitWatch::after(char c)
{
    line_start_ = is_line_end(c);
    block_ = next_block(block_, c);
}

void UnitWatch::step(char c)
{
    if (candidate_ >= 0) {
        const Declaration &d = declarations[candidate_];
        if (matched_ < d.length && c == d.text[matched_]) {
            if (++matched_ < d.length || d.followed_by) {
                after(c);
                return;
            }
            report(d); // its last byte may start the next one: "%MOIN*%MOIN*%"
        } else if (matched_ == d.length && c != '\0' && strchr(d.followed_by, c)) {
            report(d);
        }
        candidate_ = -1;
    }
    // None of a declaration's inner bytes can start one, so a byte that
    // ends a candidate is the only one that needs this fresh look.
    candidate_ = starting(c);
    matched_ = 1;
    after(c);
}

void UnitWatch::skip(const char *p, const char *q)
{
    if (q == p)
        return;
    line_start_ = is_line_end(q[-1]);
    // The block is still G codes alone only if nothing but 'G' and digits
    // came since its start: look back no further than the last other byte.
    const char *from = q;
    while (from > p && (from[-1] == 'G' || is_digit(from[-1])))
        --from;
    if (from > p) {
        if (!is_line_end(from[-1]) && from[-1] != '*') {
            block_ = OTHER;
            return;
        }
        block_ = BLOCK_START;
    }
    for (; from < q && block_ != OTHER; ++from)
        block_ = next_block(block_, *from);
}

void UnitWatch::finish()
{
    if (candidate_ >= 0) {
        const Declaration &d = declarations[candidate_];
        if (matched_ == d.length && d.followed_by)
            report(d);
    }
    candidate_ = -1;
    matched_ = 0;
    line_start_ = true;
    block_ = BLOCK_START;
}
