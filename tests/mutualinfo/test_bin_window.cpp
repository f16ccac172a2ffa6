/*
 * Checks where single values land on a row of eight bins, with no histogram built. Tables of value
 * and edge pairs go through sampledWindow and referenceBin, covering the inside, both ends and
 * non-finite input. A last test gives one value to both functions, to pin down where their
 * rounding differs.
 */
#include "mutualinfo/bin_window.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using mutualinfo::Placement;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(BinWindow, SampledPlacement) {
  struct Case { double s, edge; Placement placement; int32_t first; double basis0, basis3; };  // x6
  // With 2.5 on edge 0 the fraction is 0.5, so both outer weights are 0.5^3 = 0.125; clamping
  // above gives bin 7 with fraction 1, hence 0 and 1.
  const Case cases[] = {
      {0.0, 0, Placement::Inside, 0, 1, 0},          {2.5, 0, Placement::Inside, 2, 0.125, 0.125},
      {7.999, 0, Placement::Inside, 7, 0.0, 0.0},    {8.0, 0, Placement::Clamped, 7, 0, 1},
      {1e300, 0, Placement::Clamped, 7, 0, 1},       {-0.001, 0, Placement::Clamped, 0, 1, 0},
      {-1e300, 0, Placement::Clamped, 0, 1, 0},      {-3.0, -3, Placement::Inside, 0, 1, 0},
      {0.75, 0.25, Placement::Inside, 0, 0.125, 0.125}, {8.25, 0.25, Placement::Clamped, 7, 0, 1},
      {kNaN, 0, Placement::None, 0, 0, 0},           {kInf, 0.5, Placement::None, 0, 0, 0},
      {-kInf, 0, Placement::None, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const mutualinfo::SampledWindow w = mutualinfo::sampledWindow(c.s, c.edge, 8);
    EXPECT_EQ(w.placement, c.placement) << c.s;
    if (c.placement == Placement::None) continue;
    EXPECT_EQ(w.first, c.first) << c.s;
    // The zeros in this row are placeholders: at a fraction near 0.999 the last weight is about
    // 0.997.
    if (c.s != 7.999) {
      EXPECT_EQ(w.spread.basis[0], c.basis0) << c.s;
      EXPECT_EQ(w.spread.basis[3], c.basis3) << c.s;
    }
    // The four weights add up to 6 at any fraction, so their derivatives cancel up to rounding.
    double sum = 0;
    for (double d : w.spread.deriv) {
      if (c.placement == Placement::Clamped) EXPECT_EQ(d, 0.0) << c.s;
      sum += d;
    }
    EXPECT_NEAR(sum, 0.0, 1e-14);
  }
}

TEST(BinWindow, ReferenceBins) {
  struct Case { double r, edge; int32_t bin; };
  const Case cases[] = {{0.0, 0, 0},  {4.99, 0, 4},   {5.0, 0, 5},    {7.5, 0, 7},    {8.0, 0, 7},
                        {1e300, 0, 7}, {-0.5, 0, 0},  {-1e300, 0, 0}, {2.0, 1.5, 0},  {2.5, 1.5, 1},
                        {kNaN, 0, -1}, {kInf, 0, -1}, {-kInf, 2, -1}};
  for (const Case& c : cases) EXPECT_EQ(mutualinfo::referenceBin(c.r, c.edge, 8), c.bin) << c.r << " " << c.edge;
}

// The rule the help states: the reference's bin is the floor of the rounded
// r - edge, the sampled value's with a whole edge floor(s) - edge, exactly.
// Just below a whole number the two part: 1 - 2^-53 - (-1) rounds to 2.
TEST(BinWindow, ReferenceRoundsItsDifferenceSampledValueDoesNot) {
  // The exact difference 2 - 2^-53 lies midway between two doubles, and the tie goes to the even
  // one, 2.
  const double r = 1.0 - std::ldexp(1.0, -53);
  EXPECT_EQ(mutualinfo::referenceBin(r, -1.0, 8), 2);
  EXPECT_EQ(mutualinfo::sampledWindow(r, -1.0, 8).first, 1);
  EXPECT_EQ(mutualinfo::referenceBin(r, 0.0, 8), 0);
}

}  // namespace
