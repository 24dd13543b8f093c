// Names as messages show them, each row as `ls --quoting-style=shell-escape`
// shows the same name in a UTF-8 locale.
#include "gbrmetric/quote.h"

#include <gtest/gtest.h>

namespace {

TEST(QuotedName, ControlCharactersQuotedAsLsDoes)
{
    const struct {
        const char *name, *shown;
    } rows[] = {
        {"board.gtl", "board.gtl"},
        {"caf\xc3\xa9.gbr", "caf\xc3\xa9.gbr"}, // UTF-8 text stays
        {"it's a board", "it's a board"},       // no control character: as given
        {"a\nb", "'a'$'\\n''b'"},
        {"\nb", "''$'\\n''b'"},
        {"a\n", "'a'$'\\n'"},
        {"x\x1b]0;t\x07y", "'x'$'\\033'']0;t'$'\\a''y'"}, // a terminal's title
        {"it's\tz", "'it'\\''s'$'\\t''z'"},
        {"a\xc2\x85"
         "b",
         "'a'$'\\302\\205''b'"}, // C1 NEL, as UTF-8
        {"a\xc2\x9f"
         "b",
         "'a'$'\\302\\237''b'"}, // the last C1 control
        {"a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"}, // no-break space, the first character past them
        {"a\xff"
         "b",
         "'a'$'\\377''b'"}, // no UTF-8 at all
        {"x\x7f", "'x'$'\\177'"},
        {"a\xe2\x82", "'a'$'\\342\\202'"}, // a sequence cut short
    };
    for (const auto &r : rows)
        EXPECT_EQ(quoted_name(r.name), r.shown) << r.shown;
}

} // namespace
