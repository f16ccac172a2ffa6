// Compiled by the tests, not linked: with the build's numeric flags it
// compiles, and without them rounded/separate_rounding.h stops it.
#include "rounded/rounded_log.h"
#include "rounded/rounded_pow.h"

void probe(const uint32_t* n, double y, double* out) { rounded::roundedPowLanes<8, false>(n, y, out); }
