/*
 * Checks that scatterRange adds the taps of a half-open range to an output it does not clear,
 * against a plain reference loop, hand-worked sums and the sampler whose adjoint it is. The tap
 * tables are random, written by hand or filled by cubesample::samplePoints, which brings in
 * clamped taps and repeated columns. A helper zeroes the output and runs the ranges one after
 * another on it. Where bits are compared, the reference covers the same ranges, since the order of
 * additions decides the last bits.
 */
#include "coefscatter/scatter_range.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "cubesample/sample_points.h"
#include "kernel/bits.h"
#include "reference/scatter_reference.h"

namespace {

using coefscatter::ScatterContext;
using coefscatter::scatterRange;

// The 64 taps of point p are contiguous, from 64 * p on, in both weights and indices, and each
// index must lie in [0, m). A scatter context only points into these vectors, so the table has to
// outlive it.
struct TapTable {
  int32_t n, m;
  std::vector<double> values;   // N x 3
  std::vector<double> weights;  // 64 x N
  std::vector<int32_t> indices; // 64 x N
};

TapTable randomTable(std::mt19937_64& rng, int32_t n, int32_t m) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // Both ends are inclusive, so m must be at least 1. With m below 64 a point is bound to repeat
  // indices, and with m = 1 all its taps hit one coefficient.
  std::uniform_int_distribution<int32_t> index(0, m - 1);
  TapTable t{n, m, std::vector<double>(3 * n), std::vector<double>(64 * n), std::vector<int32_t>(64 * n)};
  for (double& v : t.values) v = 10.0 * unit(rng);
  for (double& w : t.weights) w = unit(rng);
  for (int32_t& i : t.indices) i = index(rng);
  return t;
}

std::vector<double> scatter(const TapTable& t, const std::vector<int32_t>& borders) {
  std::vector<double> out(3 * static_cast<std::size_t>(t.m), 0.0);
  const ScatterContext ctx = {t.values.data(), t.weights.data(), out.data(), t.indices.data(), t.n, t.m};
  // Neighbouring borders form one range each, so n borders make n - 1 calls and equal borders make
  // an empty one. Writing the test as b + 1 < size avoids unsigned wraparound when the list is
  // empty.
  for (std::size_t b = 0; b + 1 < borders.size(); ++b) scatterRange(ctx, borders[b], borders[b + 1]);
  return out;
}

std::vector<double> plainScatter(const TapTable& t) {
  return reference::scatter(t.values, t.weights, t.indices, t.n, t.m);
}

TEST(ScatterRange, WorkedExample) {
  TapTable t{1, 2, {1, 2, 3}, std::vector<double>(64, 0.5), std::vector<int32_t>(64)};
  for (int n = 0; n < 64; ++n) t.indices[n] = n % 2;
  EXPECT_EQ(scatter(t, {0, 64}), (std::vector<double>{16, 16, 32, 32, 48, 48}));
}

TEST(ScatterRange, SameBitsAsAPlainLoop) {
  std::mt19937_64 rng(21);
  // With m = 1 all 37 * 64 = 2368 taps of a component go into one sum, where a changed order of
  // additions is likely to show in the last bits.
  for (int32_t m : {1, 7, 300}) {
    const TapTable t = randomTable(rng, 37, m);
    const std::vector<double> got = scatter(t, {0, 64 * t.n});
    const std::vector<double> want = plainScatter(t);
    for (std::size_t e = 0; e < got.size(); ++e) EXPECT_SAME_BITS(got[e], want[e]) << "m " << m << " e " << e;
  }
}

// Range borders may fall inside a point's 64 taps.
TEST(ScatterRange, AdjacentRangesAddUpToOneRange) {
  std::mt19937_64 rng(22);
  const TapTable t = randomTable(rng, 20, 50);
  const std::vector<double> whole = scatter(t, {0, 1280});
  // Border 77 is tap 13 of the second point and 1000 is tap 40 of the sixteenth, so both cut a
  // point in two. The repeated 77 and 0 add empty ranges.
  for (const std::vector<int32_t>& borders :
       {std::vector<int32_t>{0, 640, 1280}, {0, 1, 77, 77, 1000, 1280}, {0, 0, 1280}}) {
    const std::vector<double> parts = scatter(t, borders);
    // The tolerance is relative for large sums and about 1e-12 for sums near zero, where terms
    // cancel and a purely relative bound would be too strict.
    for (std::size_t e = 0; e < whole.size(); ++e) EXPECT_NEAR(parts[e], whole[e], 1e-12 * (1 + std::fabs(whole[e])));
  }
}

TEST(ScatterRange, EmptyRangeLeavesTheOutput) {
  std::mt19937_64 rng(23);
  const TapTable t = randomTable(rng, 2, 4);
  // Nonzero, distinct values reveal both a cleared output and a stray addition; 12 is 3 components
  // of 4 coefficients.
  std::vector<double> out = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const ScatterContext ctx = {t.values.data(), t.weights.data(), out.data(), t.indices.data(), t.n, t.m};
  scatterRange(ctx, 64, 64);
  EXPECT_EQ(out, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(ScatterRange, NonFiniteValuesThroughZeroAndNonzeroWeights) {
  const double inf = std::numeric_limits<double>::infinity();
  TapTable t{1, 2, {inf, 1, 1}, std::vector<double>(64, 0.0), std::vector<int32_t>(64, 0)};
  t.indices[1] = 1;
  t.weights[1] = 2.0;  // coefficient 1 gets inf * 2; coefficient 0 gets inf * 0 = NaN
  const std::vector<double> out = scatter(t, {0, 64});
  // The 63 zero weights must not be skipped as a shortcut: inf * 0 has to reach coefficient 0 as
  // NaN. The y column, out[2] and out[3], stays finite at 0 and 2.
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(out[1], inf);
  EXPECT_EQ(out[2], 0.0);
  EXPECT_EQ(out[3], 2.0);
}

// Neighbouring points that share their 64 coefficients, as when every voxel
// is a point of a coarser grid: runs of equal columns, runs cut by range
// borders, lone points, points outside the grid (equal columns whose taps
// share indices) and a NaN point between runs.
TapTable coherentTable(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const int32_t nx = 8, ny = 7, nz = 6, box[3] = {12, 9, 7};
  std::vector<double> pts;
  std::vector<std::array<double, 3>> p;
  for (int z = 1; z <= box[2]; ++z) {
    for (int y = 1; y <= box[1]; ++y) {
      for (int x = 1; x <= box[0]; ++x) p.push_back({double(x), double(y), double(z)});
    }
  }
  // Each position counts the points inserted before it. The four equal outside points become 150
  // to 153, the NaN point 300 and the lone point 301; the range borders of the test below rely on
  // these places.
  p.insert(p.begin() + 150, 4, {-40.0, 3.0, 500.0});
  p.insert(p.begin() + 300, {std::nan(""), 2.0, 2.0});
  p.insert(p.begin() + 301, {7.5, 2.0, 3.0});
  const int32_t n = static_cast<int32_t>(p.size()), m = nx * ny * nz;
  pts.resize(3 * p.size());
  for (int32_t i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) pts[i + a * n] = p[i][a];
  }
  TapTable t{n, m, std::vector<double>(3 * n), std::vector<double>(64 * n), std::vector<int32_t>(64 * n)};
  for (double& v : t.values) v = 10.0 * unit(rng);
  cubesample::SampleOutputs out = {nullptr, t.weights.data(), t.indices.data(), {nullptr, nullptr, nullptr}, nullptr};
  cubesample::samplePoints({pts.data(), n}, {nullptr, nx, ny, nz, 0}, {{-5, -5, -5}, {3, 3, 3}}, false, out);
  return t;
}

TEST(ScatterRange, CoherentTapsSameBitsAsAPlainLoop) {
  std::mt19937_64 rng(25);
  const TapTable t = coherentTable(rng);
  int runs = 0;
  for (int32_t p = 1; p < t.n; ++p) runs += std::equal(&t.indices[64 * p], &t.indices[64 * p + 64], &t.indices[64 * p - 64]);
  // Guards the fixture: if few points repeated the column before them, the comparison below could
  // pass without exercising runs.
  ASSERT_GT(runs, t.n / 2) << "the fixture has few shared columns";
  const int32_t taps = 64 * t.n;
  for (const std::vector<int32_t>& borders :
       {std::vector<int32_t>{0, taps}, {0, 64 * 3 + 17, 64 * 5, 64 * 5 + 64, 64 * 151 + 1, 64 * 302, taps},
        {0, 64, 128, taps - 63, taps - 1, taps}, {0, 64 * 10 + 5, 64 * 10 + 9, taps}}) {
    std::vector<double> want(3 * static_cast<std::size_t>(t.m), 0.0);
    for (std::size_t b = 0; b + 1 < borders.size(); ++b) {
      reference::scatterRange(t.values, t.weights, t.indices, t.n, t.m, borders[b], borders[b + 1], want);
    }
    const std::vector<double> got = scatter(t, borders);
    for (std::size_t e = 0; e < got.size(); ++e) {
      EXPECT_SAME_BITS(got[e], want[e]) << "borders " << borders.size() << " e " << e;
    }
  }
}

// Equal columns of the form base + x + X y + XY z whose strides are too
// small for distinct indices (X = 2, and XY = 3 + 3X): shared coefficients
// take their taps in tap order, so they go one tap at a time.
TEST(ScatterRange, EqualColumnsWithSharedIndicesKeepTapOrder) {
  std::mt19937_64 rng(26);
  for (const auto& [sx, sxy] : {std::pair{2, 40}, std::pair{4, 15}}) {
    TapTable t = randomTable(rng, 6, 200);
    for (int32_t p = 0; p < t.n; ++p) {
      // With X = 2, taps 2 and 4 both give 7 + 2 = 9. With X = 4 and XY = 15, taps 15 and 16 both
      // give 22. The largest index is 136, within the 200 coefficients.
      for (int n = 0; n < 64; ++n) t.indices[64 * p + n] = 7 + (n & 3) + sx * ((n >> 2) & 3) + sxy * (n >> 4);
    }
    const std::vector<double> got = scatter(t, {0, 64 * t.n});
    const std::vector<double> want = plainScatter(t);
    for (std::size_t e = 0; e < got.size(); ++e) EXPECT_SAME_BITS(got[e], want[e]) << "X " << sx << " e " << e;
  }
}

// sum_p sample(v)(p) . y(p) == sum_i v(i) . scatter(y)(i), on a tap table from
// the sampler with points outside the grid, so that clamped taps of one point
// share an index.
TEST(ScatterRange, IsTheAdjointOfSampling) {
  std::mt19937_64 rng(24);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int32_t nx = 5, ny = 4, nz = 6, m = nx * ny * nz, n = 200;
  std::vector<double> vol(3 * m), pts(3 * n), y(3 * n);
  for (double& v : vol) v = 2 * unit(rng) - 1;
  for (double& v : y) v = 2 * unit(rng) - 1;
  const int32_t ext[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a) {
    // Coordinates run from -3 to 4 past the extent, so some stencils hang over each side of the
    // grid.
    for (int p = 0; p < n; ++p) pts[p + a * n] = -3.0 + (ext[a] + 7.0) * unit(rng);
  }
  std::vector<double> values(3 * n), weights(64 * n);
  std::vector<int32_t> indices(64 * n);
  cubesample::SampleOutputs out = {values.data(), weights.data(), indices.data(), {nullptr, nullptr, nullptr}, nullptr};
  cubesample::samplePoints({pts.data(), n}, {vol.data(), nx, ny, nz, 3}, {{0, 0, 0}, {1, 1, 1}}, false, out);

  std::vector<double> g(3 * m, 0.0);
  // y takes the place of the point values, with the very weights and indices the sampler used, so
  // both sums below rest on the same matrix.
  scatterRange({y.data(), weights.data(), g.data(), indices.data(), n, m}, 0, 64 * n);

  double lhs = 0, rhs = 0;
  for (int e = 0; e < 3 * n; ++e) lhs += values[e] * y[e];
  for (int e = 0; e < 3 * m; ++e) rhs += vol[e] * g[e];
  EXPECT_NEAR(lhs, rhs, 1e-12 * std::fabs(lhs));
  int shared = 0;
  // Taps 0 and 1 differ only in their x node, so equal indices mean that x was clamped. At least
  // one such point must occur, or the shared-index case went untested.
  for (int p = 0; p < n; ++p) shared += indices[64 * p] == indices[64 * p + 1];
  EXPECT_GT(shared, 0) << "no clamped taps in the fixture";
}

}  // namespace
