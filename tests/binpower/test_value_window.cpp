/*
 * Checks how a value and a bin edge become a bin number and a fraction: value - edge is split at
 * its floor, and the fraction sets four spread weights. Reference and sample values go through
 * separate functions that must agree on both, so that equal values share a bin. A bin number
 * outside 32 signed bits must be reported as no bin.
 */
#include "binpower/value_window.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

using binpower::ValueWindow;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ValueWindow, BinAndFraction) {
  struct Case { double value, edge; int32_t ref_bin, sample_bin; double frac; };
  const Case cases[] = {
      {5.25, 2.0, 3, 3, 0.25},
      {-2.5, 0.0, -3, -3, 0.5},
      {7.0, -3.0, 10, 10, 0.0},
      {0.2, 0.5, -1, -1, 0.7},   // non-whole edge: both windows shift first
      {1.0, 0.25, 0, 0, 0.75},
      {-0.25, -0.75, 0, 0, 0.5},
  };
  // 0.2 - 0.5 = -0.3 floors to -1 and leaves 0.7; truncation would give bin 0.
  for (const Case& c : cases) {
    const ValueWindow r = binpower::referenceWindow(c.value, c.edge);
    const ValueWindow s = binpower::sampleWindow(c.value, c.edge);
    EXPECT_TRUE(r.has_bin && s.has_bin);
    EXPECT_EQ(r.bin, c.ref_bin) << c.value << " " << c.edge;
    EXPECT_EQ(s.bin, c.sample_bin) << c.value << " " << c.edge;
    // The subtraction may round, so a few units are allowed here, but none between the two
    // windows.
    EXPECT_DOUBLE_EQ(r.frac, c.frac);
    EXPECT_EQ(r.frac, s.frac);
  }
}

TEST(ValueWindow, FractionZeroSpreadsOverThreeBins) {
  const ValueWindow w = binpower::sampleWindow(4.0, 0.0);
  // Cubic B-spline weights times 6: they sum to 6, their derivatives to 0.
  const double basis[4] = {1, 4, 1, 0}, deriv[4] = {-3, 0, 3, 0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(w.spread.basis[k], basis[k]);
    EXPECT_EQ(w.spread.deriv[k], deriv[k]);
  }
}

// No bin within 32 bits: the conversion is never made.
TEST(ValueWindow, ValuesWithoutABin) {
  struct Case { double value, edge; bool has_bin; };
  // The floor decides: 2147483647.5 still fits, -2147483648.5 does not, and edge -1 lifts
  // 2147483647 to 2^31.
  const Case cases[] = {
      {kNaN, 0.0, false},        {kInf, 0.0, false},         {-kInf, 0.0, false},
      {3e9, 0.0, false},         {-3e9, 0.0, false},         {1e300, 0.5, false},
      {2147483647.5, 0.0, true}, {-2147483648.0, 0.0, true}, {-2147483648.5, 0.0, false},
      {2.0, kNaN, false},        {2.0, kInf, false},         {2147483647.0, -1.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(binpower::referenceWindow(c.value, c.edge).has_bin, c.has_bin) << c.value << " " << c.edge;
    EXPECT_EQ(binpower::sampleWindow(c.value, c.edge).has_bin, c.has_bin) << c.value << " " << c.edge;
  }
}

}  // namespace
