// The cubic B-spline interpolation prefilter on plain arrays, without any
// host: the coefficients whose spline passes through every voxel, with the
// modules' border (the edge coefficient repeated outward).
#pragma once

#include <cstdint>

#include "kernel/code_path.h"

namespace prefilter {

// Along each axis of two nodes or more, in the order z, y, x: gain 6, one
// causal pass from the first node and one anticausal pass from the last,
// with the pole sqrt(3) - 2, started as the half-sample symmetric extension
// starts them (40 terms of the causal sum, or whole periods of a line of 20
// nodes or fewer divided by 1 - z^(2m)). in and out hold nx x ny x nz
// doubles, x fastest; out may be in (in place). Lines are filtered apart,
// so every code path and thread count gives the same bits. Throws
// std::bad_alloc when scratch cannot be had.
void splinePrefilter(const double* in, double* out, int32_t nx, int32_t ny, int32_t nz,
                     kernel::CodePath path = kernel::bestCodePath(), int32_t threads = 1);

}  // namespace prefilter
