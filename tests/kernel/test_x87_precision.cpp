// The 53-bit run of the tests really runs at 53 bits (CUBETOOLS_X87_PRECISION).
#include <gtest/gtest.h>

#include "x87_precision.h"

namespace {

TEST(X87Precision, AsRequested) {
  if (x87::precisionBits() == 0) GTEST_SKIP() << "no x87 here";
  if (x87::requested53()) {
    EXPECT_EQ(x87::precisionBits(), 53);
  } else {
    EXPECT_NE(x87::precisionBits(), 53) << "53 bits without being asked";
  }
}

}  // namespace
