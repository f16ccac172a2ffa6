/*
 * Samples small coefficient volumes through the whole one-point path, from world position over
 * axis stencils and taps to value and gradient, and compares with results worked out by hand.
 */
#include "kernel/sample_channel.h"

#include <vector>

#include <gtest/gtest.h>

#include "kernel/axis_stencil.h"
#include "kernel/grid_mapping.h"

namespace {

// Also checks, on every call, that the overload without derivatives returns the same value.
kernel::ChannelSample sampleAt(const std::vector<double>& coef, int32_t nx, int32_t ny, int32_t nz,
                               const double world[3], const kernel::GridMapping& m) {
  const kernel::AxisStencil sx = kernel::buildAxisStencil(kernel::mapToGrid(world[0], 0, m), nx);
  const kernel::AxisStencil sy = kernel::buildAxisStencil(kernel::mapToGrid(world[1], 1, m), ny);
  const kernel::AxisStencil sz = kernel::buildAxisStencil(kernel::mapToGrid(world[2], 2, m), nz);
  const kernel::TapSet taps = kernel::buildTapSet(sx, sy, sz, nx, ny);
  const kernel::ChannelSample s = kernel::sampleChannel(taps, coef.data(), kernel::buildTapDerivatives(sx, sy, sz));
  EXPECT_EQ(s.value, kernel::sampleChannel(taps, coef.data())) << "value without gradient";
  return s;
}

const kernel::GridMapping kUnit = {{0, 0, 0}, {1, 1, 1}};

// Index 56 is ix = 2, iy = 3, iz = 1, with x running fastest. At (3, 4, 2) each axis contributes
// 4, giving 64 / 216; at x = 3.5 the x factors become 2.875 and -3.75, giving 46 and -60.
TEST(SampleChannel, OneCoefficientAtNode231) {
  std::vector<double> coef(216, 0.0);
  coef[(1 * 6 + 3) * 6 + 2] = 1.0;
  struct Case { double world[3]; double value, gx; };
  const Case cases[] = {
      {{3, 4, 2}, 64.0 / 216.0, 0.0},
      {{3.5, 4, 2}, 46.0 / 216.0, -60.0 / 216.0},
  };
  for (const Case& c : cases) {
    const kernel::ChannelSample s = sampleAt(coef, 6, 6, 6, c.world, kUnit);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(s.gradient[0], c.gx);
    EXPECT_EQ(s.gradient[1], 0.0);
    EXPECT_EQ(s.gradient[2], 0.0);
  }
}

// c(ix, iy, iz) = ix: the spline repeats the edge coefficients beyond a face.
TEST(SampleChannel, RampClampedAtTheLowerFace) {
  // At ux = 1.5 the nodes are 0, 0, 1, 2, so the value is (2.875 + 2 * 0.125) / 6 = 25 / 48.
  std::vector<double> coef(216);
  for (int i = 0; i < 216; ++i) coef[i] = i % 6;
  struct Case { double ux, value, gx; };
  const Case cases[] = {{1.0, 1.0 / 6.0, 0.5}, {1.5, 25.0 / 48.0, 0.875}, {9.0, 5.0, 0.0}};
  for (const Case& c : cases) {
    const double world[3] = {c.ux, 3, 3};
    const kernel::ChannelSample s = sampleAt(coef, 6, 6, 6, world, kUnit);
    EXPECT_NEAR(s.value, c.value, 1e-14) << c.ux;
    EXPECT_NEAR(s.gradient[0], c.gx, 1e-14) << c.ux;
    EXPECT_NEAR(s.gradient[1], 0.0, 1e-14);
    EXPECT_NEAR(s.gradient[2], 0.0, 1e-14);
  }
}

TEST(SampleChannel, ConstantVolumeAndOffsetScale) {
  std::vector<double> coef(5 * 4 * 3, 2.5);
  // The weights sum to 1 wherever the point lands, so even a negative scale must leave the
  // constant unchanged.
  const kernel::GridMapping m = {{-1.0, 2.0, 0.5}, {0.5, 2.0, -0.25}};
  const double world[3] = {0.3, 7.1, -0.2};
  const kernel::ChannelSample s = sampleAt(coef, 5, 4, 3, world, m);
  EXPECT_NEAR(s.value, 2.5, 1e-14);
  for (double g : s.gradient) EXPECT_NEAR(g, 0.0, 1e-14);
}

}  // namespace
