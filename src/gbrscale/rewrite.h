// Rewriting of one number run that ends in "in".
#pragma once

// Turns the run in nstring, X.XXXin, into its millimetre text in place,
// reports it and counts it in num_conv; a run of another shape is reported,
// counted in num_missed and left as it is.
void met_convert();
