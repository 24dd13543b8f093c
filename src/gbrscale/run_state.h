// The state of one run, shared by the entry, the pass and the rewriting.
#pragma once

#include <string>

// The input file name exactly as given on the command line.
extern std::string infile;

// The output file name: the input's, with MET after the point of its last
// component.
extern std::string outfile;

// Room for the number run in hand: at most 20 characters, one more for the
// byte after an 'i', and the millimetre text that may replace it.
constexpr int NSTRING_SIZE = 32;

// The number run in hand; after rewriting, its millimetre text.
extern char nstring[NSTRING_SIZE];

// How many characters of nstring go to the output.
extern int nlength;

// Values converted, and inch values found but left, in this pass; the
// summary and the exit status are made from them.
extern long num_conv;
extern long num_missed;

// Inch-unit declarations found in this pass: not values, so counted apart;
// any of them means the file's bare coordinates are still in inches.
extern long num_declared;

// The version shown in the title row.
extern const char ver_string[10];

// Clears the counters and the run, as the start of a pass does.
void reset_pass_state();
