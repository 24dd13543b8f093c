#include "gbrscale/rewrite.h"

void met_convert() {}
