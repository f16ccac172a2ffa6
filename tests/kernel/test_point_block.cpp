// The lane-wise steps of the eight-point blocks that are not plain copies of
// the one-point kernel.
#include "kernel/point_block.h"

#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "kernel/bits.h"

namespace {

TEST(PointBlock, WholePartIsStdFloorBitForBit) {
  const double cases[] = {0.0, -0.0, 0.3, -0.3, 0.5, -0.5, 1.0, -1.0, 2.5, -2.5, 3.5, -3.5,
                          std::nextafter(1.0, 0.0), -std::nextafter(1.0, 0.0), 5e-324, -5e-324,
                          0x1p52 - 0.5, -(0x1p52 - 0.5), 0x1p52, -0x1p52, 0x1p52 + 1, -(0x1p52 + 1),
                          0x1p53 + 2, 1e300, -1e300, DBL_MAX, -DBL_MAX, INFINITY, -INFINITY, NAN, 127.99999999999999};
  for (double u : cases) EXPECT_SAME_BITS(kernel::wholePartBelow(u), std::floor(u)) << " at " << u;
}

}  // namespace
