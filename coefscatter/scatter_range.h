// The transpose of sampling, on plain arrays: each tap adds its weight times
// its point's value onto the coefficient that it names.
#pragma once

#include <cstdint>

#include "kernel/code_path.h"

namespace coefscatter {

// Owns nothing; every array belongs to the caller.
struct ScatterContext {
  const double* point_values;  // N x 3: component c of point p at p + c * N
  const double* tap_weights;   // 64 x N: tap k = 64 p + n
  double* scattered;           // M x 3: component c of coefficient i at i + c * M
  const int32_t* tap_indices;  // 64 x N, each in [0, M)
  int32_t npoints;             // N
  int32_t ncoefs;              // M
};

// Adds the contributions of taps [start, end) into scattered, through a
// private buffer of 3M doubles that is added in once at the end: adjacent
// ranges give the result of one range, up to the rounding of that addition.
// Requires 0 <= start <= end <= 64 N and 3M within 32 bits. Throws
// std::bad_alloc when the buffer cannot be had. Every code path gives the
// same bits.
void scatterRange(const ScatterContext& context, int32_t start, int32_t end,
                  kernel::CodePath path = kernel::bestCodePath());

// True when a point's 64 indices (col) are those of an unclamped 4 x 4 x 4
// block, base + x + X y + XY z with X > 3 and XY > 3 + 3X: then no two are
// equal, and the 16 taps of z-layer z lie in [base + XY z, base + XY z +
// 3 + 3X].
bool isDistinctBlock(const int32_t* col);

}  // namespace coefscatter
