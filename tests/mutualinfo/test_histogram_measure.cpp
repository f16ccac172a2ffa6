#include "mutualinfo/histogram_measure.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "mutualinfo/bin_window.h"

namespace {

struct Joint {
  int32_t nbins;
  std::vector<double> h;
  explicit Joint(int32_t n) : nbins(n), h(static_cast<std::size_t>(mutualinfo::histogramCells(n)), 0.0) {}
  double& at(int32_t r, int32_t s) { return h[static_cast<std::size_t>(r) * mutualinfo::sampledBins(nbins) + s]; }
};

double measureOf(const Joint& j, std::vector<double>* slope = nullptr) {
  kernel::WorkTeam team(1);
  if (slope) slope->assign(j.h.size(), -1.0);
  return mutualinfo::histogramMeasure(j.h.data(), j.nbins, slope ? slope->data() : nullptr, team);
}

// Closed forms: k equal cells on a one-to-one pairing carry log k; a
// product of marginals carries nothing; one bin carries nothing.
TEST(HistogramMeasure, ClosedForms) {
  for (int32_t k : {1, 2, 5, 16}) {
    Joint j(16);
    for (int32_t b = 0; b < k; ++b) j.at(b, (7 * b) % 19) = 3.5;
    EXPECT_NEAR(measureOf(j), -std::log(static_cast<double>(k)), 1e-15) << k;
  }
  Joint product(6);
  const double ps[] = {1, 0, 2, 7, 0.5, 3, 0, 1, 4}, pr[] = {2, 1, 0, 5, 0.25, 3};
  for (int32_t r = 0; r < 6; ++r)
    for (int32_t s = 0; s < 9; ++s) product.at(r, s) = pr[r] * ps[s];
  EXPECT_NEAR(measureOf(product), 0.0, 1e-15);
  Joint one(1);
  one.at(0, 0) = 1, one.at(0, 1) = 4, one.at(0, 2) = 1;
  EXPECT_EQ(measureOf(one), 0.0);
  EXPECT_EQ(measureOf(Joint(3)), 0.0);  // no counts
}

// Moving a little weight between two cells of one reference row (a zero-sum
// change, as a window's) changes M by the difference of their slopes.
TEST(HistogramMeasure, SlopesMatchDifferences) {
  Joint j(5);
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t s = 0; s < 6; ++s) j.at(r, s) = 1 + ((3 * r + 5 * s) % 7);
  std::vector<double> slope;
  measureOf(j, &slope);
  const int32_t ns = mutualinfo::sampledBins(5);
  for (int32_t r = 0; r < 5; ++r) {
    for (int32_t s = 0; s + 1 < 6; ++s) {
      const double d = 1e-6;
      Joint plus = j, minus = j;
      plus.at(r, s) += d, plus.at(r, s + 1) -= d;
      minus.at(r, s) -= d, minus.at(r, s + 1) += d;
      const double fd = (measureOf(plus) - measureOf(minus)) / (2 * d);
      EXPECT_NEAR(fd, slope[r * ns + s] - slope[r * ns + s + 1], 1e-8) << r << " " << s;
    }
  }
  EXPECT_EQ(slope[5 * ns - 1], 0.0);  // an empty cell (the last two sampled bins)
}

TEST(HistogramMeasure, ANegativeCountIsNaN) {
  Joint j(2);
  j.at(0, 0) = 2, j.at(1, 1) = -1;
  EXPECT_TRUE(std::isnan(measureOf(j)));
}

// The cells of many parts are summed in one order whatever the team.
TEST(HistogramMeasure, SameBitsOnAnyTeam) {
  Joint j(300);
  for (std::size_t c = 0; c < j.h.size(); ++c) j.h[c] = (c * 2654435761u) % 1000 < 300 ? 0.0 : 0.001 * (c % 977);
  std::vector<double> one_slope, many_slope(j.h.size());
  const double one = measureOf(j, &one_slope);
  kernel::WorkTeam team(7);
  const double many = mutualinfo::histogramMeasure(j.h.data(), j.nbins, many_slope.data(), team);
  EXPECT_EQ(one, many);
  EXPECT_EQ(one_slope, many_slope);
}

}  // namespace
