// MutualInfo's work on plain arrays, without any host: the negated mutual
// information of a sampled image against reference values (Mattes et al.
// 2003), and its per-point derivatives.
#pragma once

#include <cstdint>

#include "kernel/code_path.h"
#include "kernel/grid_mapping.h"

namespace mutualinfo {

// Most bins on each axis: the histogram has nbins (nbins + 3) cells.
constexpr int32_t kMaxBins = 1024;

struct MutualInfoInput {
  int32_t npoints;           // N
  const double* pts;         // N x 3: axis a of point j at j + a N
  const double* ref_data;    // N reference values
  const double* image;       // X x Y x Z coefficients, x fastest
  int32_t nx, ny, nz;
  kernel::GridMapping mapping;
  const double* range;       // [0]: lower edge of the sampled value's bins; [2]: of the reference's (finite)
  int32_t nbins;             // 1 .. kMaxBins
  const double* point_weight;  // N, at least 0, or one for every point (one_weight)
  bool one_weight = false;
};

// Any derivative pointer may be null: that output is not wanted.
struct MutualInfoOutput {
  double* measure;
  double* deriv[3];  // N each: M's derivative in the sampled value per unit weight, times the gradient along x, y, z
};

// Points of one part of the histogram: each part's histogram is summed in
// point order, and the parts' histograms cell by cell in part order. A
// function of the bin count alone (a part holds at least as many points as
// its histogram has cells), so the bits never depend on the threads.
inline int64_t pointsPerPart(int32_t nbins) {
  constexpr int64_t kUnit = 8192;
  const int64_t cells = static_cast<int64_t>(nbins) * (nbins + 3);
  return kUnit * ((cells + kUnit - 1) / kUnit);
}

// Each point adds its weight times its window's four x6 weights to the
// cells of its reference bin (bin_window.h); M is histogramMeasure's. A point
// whose sampled or reference value is NaN or infinite adds nothing, gets
// NaN derivatives and makes M NaN; a clamped point's derivatives are 0.
// Every code path and every thread count gives the same bits. Throws
// std::bad_alloc when scratch memory cannot be had.
void evaluateMutualInfo(const MutualInfoInput& in, const MutualInfoOutput& out,
                        kernel::CodePath path = kernel::bestCodePath(), int32_t threads = 1);

}  // namespace mutualinfo
