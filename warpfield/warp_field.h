// WarpField's work on plain arrays, without any host: a B-spline
// deformation u at every voxel of a grid, the determinant of the Jacobian
// of x + u(x) there, and an image sampled at x + u(x) (or A(x + u(x))). The
// bits are those of CubeSample and the arithmetic that WarpField's help
// writes out, with no table or gradient array beyond one part of the voxels.
#pragma once

#include <cstdint>

#include "kernel/code_path.h"
#include "kernel/grid_mapping.h"

namespace warpfield {

struct WarpFieldInput {
  // The voxels: a box of extent[a] along each axis from voxel first[a]
  // (1-based), in memory order, x fastest; voxel (i, j, k) lies at world
  // (i, j, k).
  int32_t first[3];
  int32_t extent[3];
  const double* deformation;    // X x Y x Z x 3 coefficients, x fastest
  int32_t deformation_extent[3];
  kernel::GridMapping deformation_mapping;
  const double* image;          // X' x Y' x Z' coefficients; null: no image
  int32_t image_extent[3];
  kernel::GridMapping image_mapping;
  // Row-major 3 x 4: the image is sampled at A (x + u(x)); null for the
  // identity (no step at all).
  const double* affine;
};

// Each pointer may be null: that output is not wanted (the gradient work is
// done only for the determinant). V = the voxel count: displacement V x 3
// (component a of voxel v at v + a V), determinant and warped V each.
struct WarpFieldOutput {
  double* displacement;
  double* determinant;
  double* warped;
};

// Every code path and thread count gives the same bits. Throws
// std::bad_alloc when scratch memory cannot be had.
void evaluateWarpField(const WarpFieldInput& in, const WarpFieldOutput& out,
                       kernel::CodePath path = kernel::bestCodePath(), int32_t threads = 1);

}  // namespace warpfield
