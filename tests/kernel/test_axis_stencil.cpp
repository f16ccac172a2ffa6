/*
 * Checks the four nodes, basis values and derivatives that buildAxisStencil returns for one grid
 * coordinate and an extent. Small tables pin exact values and clamped nodes, including non-finite
 * and huge coordinates; random coordinates then check the sums and compare every bit with
 * reference::axisAt. The last test uses a coordinate at which fused arithmetic is known to differ,
 * so that the bit comparison can tell the two apart. Basis and derivatives are both left six times
 * too large here; the division comes later.
 */
#include "kernel/axis_stencil.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "kernel/bits.h"
#include "kernel/exact_fma.h"
#include "reference/spline_reference.h"

namespace {

using kernel::AxisStencil;
using kernel::buildAxisStencil;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both fractions are short binary numbers, so every step is exact and EXPECT_EQ is justified. At u
// = 3.5 the fraction t is 0.5: basis[1] = 3 t^3 - 6 t^2 + 4 = 0.375 - 1.5 + 4 = 2.875, and
// deriv[1] = 9 t^2 - 12 t = 2.25 - 6 = -3.75.
TEST(AxisStencil, ExactValuesAtWholeAndHalfSteps) {
  struct Case {
    double u;
    double basis[4];
    double deriv[4];
  };
  const Case cases[] = {
      {3.0, {1, 4, 1, 0}, {-3, 0, 3, 0}},
      {3.5, {0.125, 2.875, 2.875, 0.125}, {-0.75, -3.75, 3.75, 0.75}},
  };
  for (const Case& c : cases) {
    const AxisStencil s = buildAxisStencil(c.u, 100);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(s.basis[k], c.basis[k]) << "u=" << c.u << " k=" << k;
      EXPECT_EQ(s.deriv[k], c.deriv[k]) << "u=" << c.u << " k=" << k;
    }
  }
}

// The candidates floor(u) - 2 to floor(u) + 1 are each clamped to 0 .. extent - 1: u = 6 with
// extent 6 gives 4, 5, 6, 7 and so 4, 5, 5, 5. Nodes must be valid indices for every input, NaN
// included, since they address coefficients.
TEST(AxisStencil, NodesAroundTheFloorAndClampedAtTheFaces) {
  struct Case {
    double u;
    int32_t extent;
    int32_t nodes[4];
  };
  const Case cases[] = {
      {3.0, 10, {1, 2, 3, 4}},  // whole u: u - 2 .. u + 1
      {3.75, 10, {1, 2, 3, 4}},
      {1.5, 6, {0, 0, 1, 2}},    // candidate -1 reads node 0
      {-0.25, 6, {0, 0, 0, 0}},  // u < 0
      {6.0, 6, {4, 5, 5, 5}},
      {6.999, 6, {4, 5, 5, 5}},
      {7.0, 6, {5, 5, 5, 5}},    // u >= E + 1
      {1e300, 6, {5, 5, 5, 5}},  // far beyond the 32-bit range
      {-1e300, 6, {0, 0, 0, 0}},
      {kInf, 6, {5, 5, 5, 5}},
      {-kInf, 6, {0, 0, 0, 0}},
      {kNaN, 6, {0, 0, 0, 0}},
      {2.5, 1, {0, 0, 0, 0}},  // extent 1
      {-40.0, 1, {0, 0, 0, 0}},
      {4e9, 1, {0, 0, 0, 0}},
      {2147483648.0, 2147483647, {2147483646, 2147483646, 2147483646, 2147483646}},
  };
  for (const Case& c : cases) {
    const AxisStencil s = buildAxisStencil(c.u, c.extent);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.nodes[k], c.nodes[k]) << "u=" << c.u << " k=" << k;
  }
}

TEST(AxisStencil, NonFiniteCoordinatesGiveNaNWeights) {
  for (double u : {kInf, -kInf, kNaN}) {
    const AxisStencil s = buildAxisStencil(u, 6);
    for (int k = 0; k < 4; ++k) {
      EXPECT_TRUE(std::isnan(s.basis[k])) << u;
      EXPECT_TRUE(std::isnan(s.deriv[k])) << u;
    }
  }
}

TEST(AxisStencil, BasisSumsToSixAndDerivativesToZero) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> coord(-20.0, 20.0);
  for (int i = 0; i < 1000; ++i) {
    const AxisStencil s = buildAxisStencil(coord(rng), 12);
    EXPECT_NEAR(s.basis[0] + s.basis[1] + s.basis[2] + s.basis[3], 6.0, 1e-14);
    EXPECT_NEAR(s.deriv[0] + s.deriv[1] + s.deriv[2] + s.deriv[3], 0.0, 1e-14);
  }
}

// Growing ranges move most points outside the 17 nodes and leave fewer bits for the fraction.
TEST(AxisStencil, SameBitsAsTheSeparatelyRoundedReference) {
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double scales[] = {1.0, 8.0, 1e3, 1e6};
  for (double range : scales) {
    for (int i = 0; i < 2000; ++i) {
      const double u = (2.0 * unit(rng) - 1.0) * range;
      const AxisStencil s = buildAxisStencil(u, 17);
      const reference::Axis r = reference::axisAt(u, 17);
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s.nodes[k], r.node[k]);
        EXPECT_SAME_BITS(s.basis[k], r.basis[k]);
        EXPECT_SAME_BITS(s.deriv[k], r.deriv[k]);
      }
    }
  }
}

// At this coordinate a fused multiply-add changes the bits of basis[1] and
// deriv[1], whichever product the compiler fuses: a build that contracts
// fails here.
TEST(AxisStencil, FusedMultiplyAddWouldChangeTheseBits) {
  volatile double opaque = 0x1.7acef5b038887p-1;  // not folded at compile time
  const double u = opaque;
  // u lies between 0 and 1, so its floor is 0 and the fraction is u itself.
  const double t = u, t2 = t * t, t3 = t2 * t;
  const reference::Axis r = reference::axisAt(u, 10);
  const double fused_basis1[] = {testing_fma::exactFma(3.0, t3, -(6.0 * t2)) + 4.0,
                                 testing_fma::exactFma(-6.0, t2, 3.0 * t3) + 4.0};
  const double fused_deriv1[] = {testing_fma::exactFma(9.0, t2, -(12.0 * t)),
                                 testing_fma::exactFma(-12.0, t, 9.0 * t2)};
  // Asserted first: if a fused form gave the same bits here, the comparison below could not detect
  // contraction.
  for (double f : fused_basis1) ASSERT_NE(bitsOf(f), bitsOf(r.basis[1]));
  for (double f : fused_deriv1) ASSERT_NE(bitsOf(f), bitsOf(r.deriv[1]));

  const AxisStencil s = buildAxisStencil(u, 10);
  EXPECT_SAME_BITS(s.basis[1], r.basis[1]);
  EXPECT_SAME_BITS(s.deriv[1], r.deriv[1]);
}

}  // namespace
