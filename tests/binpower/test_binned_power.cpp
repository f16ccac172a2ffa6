#include "binpower/binned_power.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "cubesample/sample_points.h"
#include "kernel/bits.h"
#include "reference/binpower_reference.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Problem {
  int32_t nx = 6, ny = 5, nz = 4;
  std::vector<double> pts, ref, image, weight;
  double range[3] = {0, 0, 0};
  double offset[3] = {0, 0, 0};
  double scale[3] = {1, 1, 1};
  double p = 2;

  int32_t n() const { return static_cast<int32_t>(ref.size()); }
  binpower::BinnedPowerInput input() const {
    binpower::BinnedPowerInput in;
    in.npoints = n();
    in.pts = pts.data();
    in.ref_data = ref.data();
    in.image = image.data();
    in.nx = nx, in.ny = ny, in.nz = nz;
    for (int a = 0; a < 3; ++a) in.mapping.offset[a] = offset[a], in.mapping.scale[a] = scale[a];
    in.range = range;
    in.exponent = p;
    in.point_weight = weight.data();
    return in;
  }
};

struct Result {
  double measure;
  std::vector<double> deriv[3];
};

Result run(const Problem& pr, kernel::CodePath path = kernel::bestCodePath(), int32_t threads = 1) {
  Result r;
  for (auto& d : r.deriv) d.assign(pr.n(), -7.0);
  binpower::evaluateBinnedPower(pr.input(), {&r.measure, {r.deriv[0].data(), r.deriv[1].data(), r.deriv[2].data()}},
                                path, threads);
  return r;
}

// Points at whole grid coordinates inside the grid.
Problem zeroImage(int32_t n, double p) {
  Problem pr;
  pr.p = p;
  pr.image.assign(pr.nx * pr.ny * pr.nz, 0.0);
  for (int a = 0; a < 3; ++a) {
    for (int j = 0; j < n; ++j) pr.pts.push_back(2 + j % 3);
  }
  pr.ref.assign(n, 0.0);
  for (int j = 0; j < n; ++j) pr.weight.push_back(0.5 + j);
  return pr;
}

Problem randomProblem(std::mt19937_64& rng, int32_t n, double spread) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Problem pr;
  pr.image.resize(pr.nx * pr.ny * pr.nz);
  for (double& v : pr.image) v = spread * (2 * unit(rng) - 1);
  const int32_t ext[3] = {pr.nx, pr.ny, pr.nz};
  pr.pts.resize(3 * n);
  for (int a = 0; a < 3; ++a) {
    pr.offset[a] = unit(rng) - 0.5;
    pr.scale[a] = 0.5 + unit(rng);
    for (int j = 0; j < n; ++j) pr.pts[j + a * n] = pr.offset[a] + (unit(rng) * (ext[a] + 3) - 1) * pr.scale[a];
  }
  for (int j = 0; j < n; ++j) {
    pr.ref.push_back(spread * (2 * unit(rng) - 1));
    pr.weight.push_back(unit(rng));
  }
  return pr;
}

// ---- Closed forms -------------------------------------------------------------

// Equal whole values on whole edges: each point adds w (16 + 2^(p+1)) / (36 N).
TEST(BinnedPower, EqualIntegersGiveTheClosedForm) {
  struct Case { double p, per_weight; };
  for (const Case& c : {Case{1, 20}, Case{2, 24}, Case{3, 32}}) {
    const Problem pr = zeroImage(5, c.p);
    const Result r = run(pr);
    double w = 0;
    for (double x : pr.weight) w += x;
    EXPECT_NEAR(r.measure, c.per_weight * w / (36.0 * 5), 1e-15) << c.p;
    for (const auto& d : r.deriv)
      for (double x : d) EXPECT_NEAR(x, 0.0, 1e-15);
  }
}

TEST(BinnedPower, PowerZeroGivesTheMeanWeight) {
  std::mt19937_64 rng(31);
  Problem pr = randomProblem(rng, 50, 30);
  pr.p = 0;
  const Result r = run(pr);
  double w = 0;
  for (double x : pr.weight) w += x;
  EXPECT_NEAR(r.measure, w / 50, 1e-14);
  for (const auto& d : r.deriv)
    for (double x : d) EXPECT_NEAR(x, 0.0, 1e-12);
}

TEST(BinnedPower, NoPointsWritesOnlyTheMeasure) {
  Problem pr = zeroImage(0, 2);
  double measure = 99, sentinel = -7;
  binpower::evaluateBinnedPower(pr.input(), {&measure, {&sentinel, &sentinel, &sentinel}});
  EXPECT_EQ(measure, 0.0);
  EXPECT_EQ(sentinel, -7.0);
}

TEST(BinnedPower, ConstantImageHasNoDerivative) {
  std::mt19937_64 rng(32);
  Problem pr = randomProblem(rng, 40, 10);
  for (double& v : pr.image) v = 3.3;
  const Result r = run(pr);
  for (const auto& d : r.deriv)
    for (double x : d) EXPECT_NEAR(x, 0.0, 1e-13);
}

// ---- Bits --------------------------------------------------------------------

// Whole and non-whole edges, small and large bin distances (past the pow
// table), several powers, points outside the grid, point counts that are
// not a multiple of the block; on every code path.
TEST(BinnedPower, SameBitsAsTheReference) {
  std::mt19937_64 rng(33);
  const double edges[][3] = {{0, 0, 0}, {-3, 9, 2}, {0.5, 0, 0.5}, {0.25, 0, -1.75}, {-2, 0, 0.3}};
  for (kernel::CodePath path : kernel::supportedCodePaths()) {
  for (double spread : {4.0, 300.0}) {
    for (const auto& range : edges) {
      for (double p : {0.0, 1.0, 1.5, 2.0, 3.7}) {
        Problem pr = randomProblem(rng, 57 + static_cast<int>(p), spread);
        for (int k = 0; k < 3; ++k) pr.range[k] = range[k];
        pr.p = p;
        const Result r = run(pr, path);
        const reference::BinPowerResult want = reference::binPower(pr.pts, pr.ref, pr.image, pr.nx, pr.ny, pr.nz,
                                                                   pr.range, pr.offset, pr.scale, p, pr.weight);
        SCOPED_TRACE(std::string(kernel::codePathName(path)) + " spread " + std::to_string(spread) + " edge " +
                     std::to_string(range[0]) + " p " + std::to_string(p));
        EXPECT_SAME_BITS(r.measure, want.measure);
        for (int a = 0; a < 3; ++a)
          for (int j = 0; j < pr.n(); ++j) EXPECT_SAME_BITS(r.deriv[a][j], want.deriv[a][j]);
      }
    }
  }
  }
}

// Coordinates on and past every face (rows clamped in x, y or z), far
// outside, NaN and infinite; weights of either sign and zero, and small
// bin distances, so that zero terms of both signs arise; more points than
// a part holds. The reference's bits on every code path and thread count.
TEST(BinnedPower, FacesAndNonFinitePointsOnEveryPathAndThreadCount) {
  std::mt19937_64 rng(36);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Problem pr;
  pr.nx = 9, pr.ny = 8, pr.nz = 7;
  pr.image.resize(pr.nx * pr.ny * pr.nz);
  for (double& v : pr.image) v = 6 * unit(rng) - 3;
  const int32_t n = 3000;
  const int32_t extent[3] = {pr.nx, pr.ny, pr.nz};
  pr.pts.resize(3 * n);
  for (int a = 0; a < 3; ++a) {
    const double e = extent[a];
    // Node k sits at grid coordinate k + 1: the faces are at 1 and e.
    const double special[] = {0.2, 1, 1.5, 2, 2.5, 3, e - 2, e - 1, e - 0.5, e, e + 0.5, e + 2,
                              -40, 1e300, -1e300, kNaN, kInf, -kInf};
    for (int j = 0; j < n; ++j) {
      const uint64_t pick = rng() % 64;
      pr.pts[j + a * n] = pick < 18 && (pick < 12 || j % 7 == 0) ? special[pick] : 1 + (e - 1) * unit(rng);
    }
  }
  for (int j = 0; j < n; ++j) {
    const uint64_t pick = rng() % 16;
    pr.ref.push_back(pick == 0 ? kNaN : 6 * unit(rng) - 3);
    pr.weight.push_back(pick == 1 ? 0.0 : pick == 2 ? -0.0 : 2 * unit(rng) - 1);
  }
  const double edges[][3] = {{0, 0, 0}, {0.5, 0, 0.25}};
  for (const auto& range : edges) {
    for (double p : {1.0, 2.0}) {
      for (int k = 0; k < 3; ++k) pr.range[k] = range[k];
      pr.p = p;
      const reference::BinPowerResult want = reference::binPower(pr.pts, pr.ref, pr.image, pr.nx, pr.ny, pr.nz,
                                                                 pr.range, pr.offset, pr.scale, p, pr.weight);
      for (kernel::CodePath path : kernel::supportedCodePaths()) {
        for (int32_t threads : {1, 3, 16}) {
          SCOPED_TRACE(std::string(kernel::codePathName(path)) + " threads " + std::to_string(threads) + " edge " +
                       std::to_string(range[0]) + " p " + std::to_string(p));
          const Result r = run(pr, path, threads);
          EXPECT_SAME_BITS(r.measure, want.measure);
          for (int a = 0; a < 3; ++a)
            for (int j = 0; j < n; ++j) EXPECT_SAME_BITS(r.deriv[a][j], want.deriv[a][j]) << " point " << j;
        }
      }
    }
  }
}

// A sum carried on from -0 takes its zero terms too: onto -0, +0 terms
// give +0 and -0 terms keep -0, on one thread or several.
TEST(BinnedPower, SumCarriedOnFromMinusZero) {
  for (double w : {0.0, -0.0}) {
    Problem pr = zeroImage(3000, 2);
    for (double& x : pr.weight) x = w;
    for (kernel::CodePath path : kernel::supportedCodePaths()) {
      for (int32_t threads : {1, 3}) {
        const double sum = binpower::continueBinnedPower(pr.input(), {nullptr, {nullptr, nullptr, nullptr}}, pr.n(),
                                                         -0.0, path, threads);
        EXPECT_SAME_BITS(sum, w) << kernel::codePathName(path) << " threads " << threads;
      }
    }
  }
}

// The image is sampled by the same kernel steps as CubeSample's.
TEST(BinnedPower, SamplesTheImageWithCubeSampleBits) {
  std::mt19937_64 rng(34);
  const Problem pr = randomProblem(rng, 100, 5);
  const int32_t n = pr.n();
  std::vector<double> v(n), g[3] = {std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  cubesample::samplePoints({pr.pts.data(), n}, {pr.image.data(), pr.nx, pr.ny, pr.nz, 1}, pr.input().mapping, true,
                           {v.data(), nullptr, nullptr, {g[0].data(), g[1].data(), g[2].data()}, nullptr});
  const binpower::BinnedPowerInput in = pr.input();
  for (int j = 0; j < n; ++j) {
    const double world[3] = {pr.pts[j], pr.pts[j + n], pr.pts[j + 2 * n]};
    const kernel::ChannelSample s = binpower::sampleImage(in, world);
    EXPECT_SAME_BITS(s.value, v[j]);
    for (int a = 0; a < 3; ++a) EXPECT_SAME_BITS(s.gradient[a], g[a][j]);
  }
}

// ---- Mended behaviours -----------------------------------------------------------

// With a non-whole edge, a sampled value equal to its reference still shares
// its bin: by symmetry the measure is then stationary in the sampled value.
TEST(BinnedPower, EqualValuesShareABinForEveryEdge) {
  for (double edge : {0.5, 0.37, -1.25}) {
    Problem pr = zeroImage(3, 2);
    pr.range[0] = pr.range[2] = edge;
    const Result r = run(pr);
    for (const auto& d : r.deriv)
      for (double x : d) EXPECT_NEAR(x, 0.0, 1e-15) << edge;
  }
}

// The measure is continuous in the reference value across a bin border of a
// non-whole edge.
TEST(BinnedPower, ContinuousAcrossBinBordersOfANonWholeEdge) {
  for (double edge : {0.5, 0.3}) {
    Problem below = zeroImage(1, 1.5), above = zeroImage(1, 1.5);
    below.range[0] = below.range[2] = above.range[0] = above.range[2] = edge;
    below.ref = {edge + 2 - 1e-9};
    above.ref = {edge + 2 + 1e-9};
    EXPECT_NEAR(run(below).measure, run(above).measure, 1e-7) << edge;
  }
}

// A point without a bin makes its derivatives and the measure NaN; the other
// points keep theirs.
TEST(BinnedPower, PointsWithoutABinAreNaN) {
  struct Case { double ref; double pt_x; bool nan; };
  const Case cases[] = {
      {kNaN, 2, true},          {kInf, 2, true},           {-kInf, 2, true},
      {1e300, 2, true},         {3e9, 2, true},            {2, kNaN, true},
      {2147483647.0, 2, true},  // i0 = INT32_MAX > INT32_MAX - 3
      {-2147483648.0, 2, true}, // i0 = INT32_MIN < INT32_MIN + 4
      {2147483644.0, 2, false}, {-2147483644.0, 2, false},
  };
  for (const Case& c : cases) {
    Problem pr = zeroImage(3, 2);
    pr.ref[1] = c.ref;
    pr.pts[1] = c.pt_x;
    for (kernel::CodePath path : kernel::supportedCodePaths()) {
    const Result r = run(pr, path);
    EXPECT_EQ(std::isnan(r.measure), c.nan) << c.ref;
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(std::isnan(r.deriv[a][1]), c.nan) << c.ref;
      EXPECT_FALSE(std::isnan(r.deriv[a][0]));
      EXPECT_FALSE(std::isnan(r.deriv[a][2]));
    }
    if (!c.nan) EXPECT_TRUE(std::isfinite(r.measure));
    }
  }
}

// ---- Derivatives -------------------------------------------------------------

// w_j times the derivative outputs is the derivative of the measure with
// respect to point j's grid coordinates.
TEST(BinnedPower, DerivativesMatchCentralDifferences) {
  std::mt19937_64 rng(35);
  for (double p : {2.0, 1.5}) {
    for (double edge : {0.0, 0.5}) {
      Problem pr = randomProblem(rng, 20, 6);
      pr.p = p;
      pr.range[0] = pr.range[2] = edge;
      const Result r = run(pr);
      const double h = 1e-6;
      for (int j = 0; j < pr.n(); ++j) {
        for (int a = 0; a < 3; ++a) {
          Problem plus = pr, minus = pr;
          plus.pts[j + a * pr.n()] += h * pr.scale[a];
          minus.pts[j + a * pr.n()] -= h * pr.scale[a];
          const double fd = (run(plus).measure - run(minus).measure) / (2 * h);
          EXPECT_NEAR(fd, pr.weight[j] * r.deriv[a][j], 1e-6 * (1 + std::fabs(fd))) << "p " << p << " j " << j;
        }
      }
    }
  }
}

}  // namespace
