/*
 * Checks how three one-axis stencils combine into the 64 nodes, weights and derivative weights of
 * one cubic spline sample. at() makes the stencils from a coordinate and an extent per axis, and
 * the kernel's builders multiply them out. Hand-worked indices fix the tap order, random points
 * check sums and index ranges, and a separate reference must agree bit for bit.
 */
#include "kernel/tap_set.h"

#include <random>

#include <gtest/gtest.h>

#include "kernel/axis_stencil.h"
#include "kernel/bits.h"
#include "reference/spline_reference.h"

namespace {

using kernel::AxisStencil;
using kernel::buildAxisStencil;

struct Stencils {
  AxisStencil x, y, z;
};

Stencils at(double ux, double uy, double uz, int32_t nx, int32_t ny, int32_t nz) {
  return {buildAxisStencil(ux, nx), buildAxisStencil(uy, ny), buildAxisStencil(uz, nz)};
}

TEST(TapSet, IndicesRunXFastestThenYThenZ) {
  const Stencils s = at(3, 4, 2, 6, 6, 6);
  const kernel::TapSet taps = kernel::buildTapSet(s.x, s.y, s.z, 6, 6);
  // Coordinates count nodes from 1, so the first tap of (3, 4, 2) is node (1, 2, 0) counted from
  // 0, at 1 + 6 * 2 + 36 * 0 = 13; the fifth tap starts the next row, 6 further on.
  const int32_t first[] = {13, 14, 15, 16, 19, 20};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(taps.index[n], first[n]);
  EXPECT_EQ(taps.index[61], 140);
  EXPECT_EQ(taps.index[62], 141);
  EXPECT_EQ(taps.index[63], 142);
}

TEST(TapSet, WeightsSumToOneAndDerivativesToZero) {
  std::mt19937_64 rng(3);
  // Runs past both ends of each extent, so the index bounds below must also hold for points
  // outside the grid.
  std::uniform_real_distribution<double> coord(-3.0, 12.0);
  for (int i = 0; i < 500; ++i) {
    const Stencils s = at(coord(rng), coord(rng), coord(rng), 9, 5, 7);
    const kernel::TapSet taps = kernel::buildTapSet(s.x, s.y, s.z, 9, 5);
    const kernel::TapDerivatives d = kernel::buildTapDerivatives(s.x, s.y, s.z);
    double sum = 0, dsum[3] = {0, 0, 0};
    for (int n = 0; n < 64; ++n) {
      sum += taps.weight[n];
      for (int a = 0; a < 3; ++a) dsum[a] += d.along[a][n];
      EXPECT_GE(taps.index[n], 0);
      EXPECT_LT(taps.index[n], 9 * 5 * 7);
    }
    EXPECT_NEAR(sum, 1.0, 1e-14);
    for (double v : dsum) EXPECT_NEAR(v, 0.0, 1e-14);
  }
}

TEST(TapSet, SameBitsAsTheReference) {
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> coord(-2.0, 10.0);
  const double offset[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
  // Zeros will do, since only weights and indices are compared, not sampled values.
  const std::vector<double> vol(8 * 6 * 5, 0.0);
  for (int i = 0; i < 500; ++i) {
    const double p[3] = {coord(rng), coord(rng), coord(rng)};
    const Stencils s = at(p[0], p[1], p[2], 8, 6, 5);
    const kernel::TapSet taps = kernel::buildTapSet(s.x, s.y, s.z, 8, 6);
    const kernel::TapDerivatives d = kernel::buildTapDerivatives(s.x, s.y, s.z);
    const reference::PointSample r = reference::samplePoint(p, 1, 0, vol.data(), 8, 6, 5, 1, offset, scale);
    for (int n = 0; n < 64; ++n) {
      EXPECT_SAME_BITS(taps.weight[n], r.weight[n]);
      EXPECT_EQ(taps.index[n], r.index[n]);
      for (int a = 0; a < 3; ++a) EXPECT_SAME_BITS(d.along[a][n], r.dweight[64 * a + n]);
    }
  }
}

TEST(TapSet, TapWeightDerivativesOfOneTap) {
  const Stencils s = at(3.5, 4, 2, 6, 6, 6);
  // Tap (kx, ky, kz) = (1, 1, 1): basis x 2.875, deriv x -3.75; y and z at
  // t = 0: basis 4, deriv 0.
  const kernel::TapWeightGradient g = kernel::tapWeightDerivatives(s.x, s.y, s.z, 1, 1, 1);
  // -3.75 * 4 * 4 = -60, and the factor of 6 on each axis divides out as 216.
  EXPECT_EQ(g.axis[0], -60.0 / 216.0);
  EXPECT_EQ(g.axis[1], 0.0);
  EXPECT_EQ(g.axis[2], 0.0);
}

}  // namespace
