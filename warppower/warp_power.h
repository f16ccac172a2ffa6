// WarpPower's work on plain arrays, without any host: BinPower's measure of
// an image sampled through a B-spline deformation, and its exact gradient
// on the deformation's coefficients, in one call. The result has the bits
// of the three modules chained as README writes it:
//   u = CubeSample(P, C, doff, dsc)
//   [m, dx, dy, dz] = BinPower(A(P + u), ref, Image, range, 0, ioff, isc, p, w)
//   G = CoefScatter(A' [w.*dx/isc(1), w.*dy/isc(2), w.*dz/isc(3)], ...)
// with no N x 3 array kept beyond one slice of the points.
#pragma once

#include <cstdint>

#include "kernel/code_path.h"
#include "kernel/grid_mapping.h"

namespace warppower {

struct WarpPowerInput {
  int32_t npoints;             // N, with 36 N within 32 bits
  const double* pts;           // N x 3: axis a of point j at j + a N
  const double* deformation;   // X x Y x Z x 3 coefficients, x fastest
  int32_t deformation_extent[3];
  kernel::GridMapping deformation_mapping;
  const double* ref_data;      // N reference values
  const double* image;         // X' x Y' x Z' coefficients
  int32_t image_extent[3];
  kernel::GridMapping image_mapping;
  const double* range;         // [0]: lower edge of the sampled value's bins; [2]: of the reference's
  double exponent;             // p
  const double* point_weight;  // N, or one for every point (one_weight)
  bool one_weight = false;
  // Row-major 3 x 4: the image is sampled at A (x + u(x)); null for the
  // identity (no step at all, so the bits are those of the chain without A).
  const double* affine;
};

struct WarpPowerOutput {
  double* measure;
  double* gradient;  // X Y Z x 3, cleared by the caller; null: not wanted
};

// Points a slice: its arrays are 132 bytes a point (8.3 MiB), and its
// scatter's plan 12 more; two slices' on a team (one is scattered while the next is formed), while each
// slice still has a part for every thread several times over.
constexpr int32_t kSlicePoints = 1 << 16;

// Throws std::bad_alloc when scratch memory cannot be had. Every code path,
// thread count and slice size (at least 1) gives the same bits.
void evaluateWarpPower(const WarpPowerInput& in, const WarpPowerOutput& out,
                       kernel::CodePath path = kernel::bestCodePath(), int32_t threads = 1,
                       int32_t slice_points = kSlicePoints);

}  // namespace warppower
