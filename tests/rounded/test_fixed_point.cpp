// The careful paths' ends that no input reaches stop a test build loudly
// (fixed_point::unreachedEnd): reached here on purpose by ladders that end
// before their first rung.
#include "rounded/fixed_point.h"

#include <gtest/gtest.h>

#include "rounded/rounded_log.h"
#include "rounded/rounded_pow.h"

namespace {

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
TEST(UnreachedEnds, StopATestBuild) {
  EXPECT_DEATH(rounded::pow_detail::carefulPowUpTo(3, 0.7, 96), "carefulPow reached the end");
  EXPECT_DEATH(rounded::log_detail::carefulLogUpTo(3.0, 96), "carefulLog reached the end");
}
#endif

}  // namespace
