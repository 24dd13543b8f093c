#include "gbrscale/run_state.h"

std::string infile;
std::string outfile;
char nstring[NSTRING_SIZE];
int nlength;
long num_conv;
long num_missed;
long num_declared;
const char ver_string[10] = "v1.0 2004";

void reset_pass_state()
{
    num_conv = 0;
    num_missed = 0;
    num_declared = 0;
    nlength = 0;
}
