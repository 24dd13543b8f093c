#include "gbrscale/screens.h"

#include "gbrscale/run_state.h"
#include "platform/console.h"

namespace {

// Every row of the title box is this wide.
constexpr int TITLE_WIDTH = 45;

constexpr int width(const char *s)
{
    int n = 0;
    while (s[n])
        ++n;
    return n;
}

// The title row's format; "%s" takes ver_string.
constexpr const char title_row[] = "    GbrScale %s   inch-to-mm for PCBs ";
static_assert(width(title_row) - 2 + sizeof ver_string - 1 == TITLE_WIDTH);

// The credit rows, black on brown.
constexpr const char *credit_rows[] = {
    " Written for the bench, where boards meet    ",
    " metric drawings. Ported to Linux by the     ",
    " gbrscale developers. Free to use and share. ",
};
static_assert(width(credit_rows[0]) == TITLE_WIDTH);
static_assert(width(credit_rows[1]) == TITLE_WIDTH);
static_assert(width(credit_rows[2]) == TITLE_WIDTH);

constexpr const char description_row[] = " Converts X.XXXin to X.XXXmm in Gerber files ";
constexpr const char usage_row[] = " Usage:  GBRSCALE <filename>                 ";
static_assert(width(description_row) == TITLE_WIDTH);
static_assert(width(usage_row) == TITLE_WIDTH);

// A box row ends on black so that the line end's space is black.
void end_row()
{
    textbackground(BLACK);
    cprintf(LINE_END);
}

} // namespace

void draw_title()
{
    cprintf(LINE_END);

    textbackground(BROWN);
    textcolor(BLUE);
    cprintf(title_row, ver_string);
    end_row();

    textcolor(BLACK);
    for (const char *row : credit_rows) {
        textbackground(BROWN);
        cprintf("%s", row);
        end_row();
    }

    textbackground(BROWN);
    textcolor(WHITE);
    cprintf("%s", description_row);
    end_row();

    textbackground(BROWN);
    cprintf("%s", usage_row);
    end_row();

    textbackground(BLACK);
    textcolor(LIGHTGRAY);
    delay(200);
}

void noargsmessage()
{
    cprintf("This Program converts the imperial (inches) data in a Gerber file into" LINE_END);
    cprintf("metric (millimeters). Only the imperial data is changed, all other data" LINE_END);
    cprintf("in the file is left unchanged. " LINE_END);
    cprintf(LINE_END);
    cprintf("The output file has the SAME NAME but has a .MET extension." LINE_END);
    cprintf(LINE_END);
    cprintf("The inches data MUST be in the format   X.XXXin    (gerber standard)" LINE_END);
    cprintf("and cannot be more than 9.999in " LINE_END);
    cprintf(LINE_END);
    cprintf("Any data that cannot be converted will be mentioned and left for manual " LINE_END);
    cprintf("conversion later. " LINE_END);
}
