// The two fixed screens: the title box of every start and the help text.
#pragma once

// Six rows of 45 columns on brown; leaves light grey on black and pauses.
void draw_title();

// What the program does, shown when it is called without an argument.
void noargsmessage();
