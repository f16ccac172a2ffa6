// roundedLog on 1.5 * 10^5 and more arguments of every family of its tests,
// against the golden bits: where the build has no MPFR (Windows, arm64),
// this is what checks it.
#include <vector>

#include <gtest/gtest.h>

#include "golden/golden_check.h"
#include "reference/exact_log.h"
#include "rounded/log_cases.h"
#include "rounded/rounded_log.h"

namespace {

TEST(RoundedGolden, LogTable) {
  golden::GoldenTable table("Rounded");
  std::vector<double> xs = logcases::specialValues();
  logcases::randomDoubles(61, 100000, xs);
  logcases::nearOne(1, 20000, 1, xs);
  logcases::subnormals(62, 10000, 1000, xs);
  logcases::nearPowersOfTwo(3, 1, xs);
  logcases::intervalEnds(2, {-1022, -1, 0, 1, 1023}, xs);
  logcases::hardCases(xs);
  std::vector<double> mine, exact;
  for (double x : xs) {
    mine.push_back(rounded::roundedLog(x));
    exact.push_back(reference::exactLog(x));
  }
  table.expectReference("log_table 0", golden::hashDoubles(exact.data(), exact.size()));
  table.expectModule("log_table 0", golden::hashDoubles(mine.data(), mine.size()));
  EXPECT_GT(xs.size(), 150000u);
}

}  // namespace
