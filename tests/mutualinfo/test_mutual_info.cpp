#include "mutualinfo/mutual_info.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/bits.h"
#include "mutualinfo/mutual_info_reference.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Problem {
  int32_t nx = 7, ny = 6, nz = 5;
  std::vector<double> pts, ref, image, weight;
  double range[3] = {0, 0, 0};
  int32_t nbins = 16;
  double offset[3] = {0, 0, 0};
  double scale[3] = {1, 1, 1};

  int32_t n() const { return static_cast<int32_t>(ref.size()); }
  mutualinfo::MutualInfoInput input() const {
    mutualinfo::MutualInfoInput in;
    in.npoints = n();
    in.pts = pts.data();
    in.ref_data = ref.data();
    in.image = image.data();
    in.nx = nx, in.ny = ny, in.nz = nz;
    for (int a = 0; a < 3; ++a) in.mapping.offset[a] = offset[a], in.mapping.scale[a] = scale[a];
    in.range = range;
    in.nbins = nbins;
    in.point_weight = weight.data();
    return in;
  }
};

struct Result {
  double measure;
  std::vector<double> deriv[3];
};

Result run(const Problem& pr, kernel::CodePath path = kernel::bestCodePath(), int32_t threads = 1,
           bool derivatives = true) {
  Result r;
  for (auto& d : r.deriv) d.assign(pr.n(), -7.0);
  mutualinfo::MutualInfoOutput out = {&r.measure, {nullptr, nullptr, nullptr}};
  if (derivatives) out = {&r.measure, {r.deriv[0].data(), r.deriv[1].data(), r.deriv[2].data()}};
  mutualinfo::evaluateMutualInfo(pr.input(), out, path, threads);
  return r;
}

reference::MutualInfoResult referenceOf(const Problem& pr) {
  return reference::mutualInfo(pr.pts, pr.ref, pr.image, pr.nx, pr.ny, pr.nz, pr.range, pr.nbins, pr.offset,
                               pr.scale, pr.weight, mutualinfo::pointsPerPart(pr.nbins));
}

// Image values in [lo, hi), points inside the grid and some way out of it,
// reference values from the image at other points, plus noise.
Problem randomProblem(std::mt19937_64& rng, int32_t n, int32_t nbins, double lo, double hi) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Problem pr;
  pr.nbins = nbins;
  pr.image.resize(pr.nx * pr.ny * pr.nz);
  for (double& v : pr.image) v = lo + (hi - lo) * unit(rng);
  const int32_t ext[3] = {pr.nx, pr.ny, pr.nz};
  pr.pts.resize(3 * n);
  for (int a = 0; a < 3; ++a) {
    pr.offset[a] = unit(rng) - 0.5;
    pr.scale[a] = 0.5 + unit(rng);
    for (int j = 0; j < n; ++j) pr.pts[j + a * n] = pr.offset[a] + (unit(rng) * (ext[a] + 3) - 1) * pr.scale[a];
  }
  for (int j = 0; j < n; ++j) {
    pr.ref.push_back(lo + (hi - lo) * unit(rng));
    pr.weight.push_back(unit(rng));
  }
  return pr;
}

void expectSameBits(const Result& r, const reference::MutualInfoResult& want, int32_t n) {
  EXPECT_SAME_BITS(r.measure, want.measure);
  for (int a = 0; a < 3; ++a) {
    for (int j = 0; j < n; ++j) {
      EXPECT_SAME_BITS(r.deriv[a][j], want.deriv[a][j]) << "axis " << a << " point " << j;
      if (bitsOf(r.deriv[a][j]) != bitsOf(want.deriv[a][j])) return;
    }
  }
}

// ---- Bits --------------------------------------------------------------------

// Whole and non-whole edges, bin counts from 1, values beyond the bins on
// both sides (clamped), points outside the grid, counts that are no multiple
// of the block and more than one part; every code path, with and without
// the derivatives (the value-only sampler).
TEST(MutualInfoWork, SameBitsAsTheReference) {
  std::mt19937_64 rng(41);
  const double edges[][3] = {{0, 0, 0}, {-3, 9, 2}, {0.5, 0, 0.5}, {0.25, 0, -1.75}};
  struct Size { int32_t n, nbins; double lo, hi; };
  const Size sizes[] = {{57, 16, 0, 16}, {61, 5, -4, 9}, {40, 1, 0, 3}, {2 * 8192 + 37, 12, -1, 13}};
  for (const Size& z : sizes) {
    for (const auto& range : edges) {
      Problem pr = randomProblem(rng, z.n, z.nbins, z.lo, z.hi);
      for (int k = 0; k < 3; ++k) pr.range[k] = range[k];
      const reference::MutualInfoResult want = referenceOf(pr);
      for (kernel::CodePath path : kernel::supportedCodePaths()) {
        SCOPED_TRACE(testing::Message() << kernel::codePathName(path) << " n " << z.n << " nbins " << z.nbins
                                        << " edge " << range[0]);
        expectSameBits(run(pr, path), want, pr.n());
        EXPECT_SAME_BITS(run(pr, path, 1, false).measure, want.measure);
      }
    }
  }
}

TEST(MutualInfoWork, SameBitsOnOneThreeAndSixteenThreads) {
  std::mt19937_64 rng(42);
  for (int32_t n : {1, 8192, 5 * 8192 + 1001}) {
    Problem pr = randomProblem(rng, n, 20, -2, 22);
    pr.range[0] = 0.5;
    if (n > 8192) pr.ref[n - 3] = kNaN;
    for (kernel::CodePath path : kernel::supportedCodePaths()) {
      const Result one = run(pr, path, 1);
      for (int32_t threads : {3, 16}) {
        SCOPED_TRACE(testing::Message() << n << " points, " << threads << " threads, " << kernel::codePathName(path));
        const Result many = run(pr, path, threads);
        EXPECT_SAME_BITS(one.measure, many.measure);
        for (int a = 0; a < 3; ++a) {
          EXPECT_TRUE(std::equal(one.deriv[a].begin(), one.deriv[a].end(), many.deriv[a].begin(),
                                 [](double x, double y) { return bitsOf(x) == bitsOf(y); }));
        }
      }
    }
  }
}

// ---- Edges and bins ------------------------------------------------------------

// A point without a bin adds nothing, makes M NaN and its derivatives NaN;
// the other points keep theirs. Finite values however far out are clamped.
TEST(MutualInfoWork, OnlyNonFiniteValuesHaveNoBin) {
  struct Case { double ref; double pt_x; bool nan; };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {{kNaN, 3, true}, {inf, 3, true}, {-inf, 3, true}, {4, kNaN, true},
                        {1e300, 3, false}, {-1e300, 3, false}, {3e9, 3, false}};
  std::mt19937_64 rng(43);
  const Problem base = randomProblem(rng, 5, 8, 0, 8);
  for (const Case& c : cases) {
    Problem pr = base;
    pr.ref[1] = c.ref;
    pr.pts[1] = c.pt_x;
    const Result r = run(pr);
    EXPECT_EQ(std::isnan(r.measure), c.nan) << c.ref;
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(std::isnan(r.deriv[a][1]), c.nan) << c.ref;
      EXPECT_FALSE(std::isnan(r.deriv[a][0]));
    }
  }
}

// Values beyond the bins count as the nearest end: the same measure as the
// end itself, and no derivative.
TEST(MutualInfoWork, ValuesBeyondTheBinsCountAsTheEnds) {
  Problem pr;
  pr.nbins = 4;
  pr.image.assign(pr.nx * pr.ny * pr.nz, 0.0);
  for (int a = 0; a < 3; ++a) pr.pts.insert(pr.pts.end(), {3.0, 3.0, 3.0});
  pr.ref = {0.5, 1.5, 2.5};
  pr.weight = {1, 1, 1};
  const Result at_edge = run(pr);  // every value 0: on the lower edge
  for (double v : {-0.25, -7.0, -1e300}) {
    for (double& x : pr.image) x = v;
    const Result below = run(pr);
    EXPECT_SAME_BITS(below.measure, at_edge.measure) << v;
    for (double d : below.deriv[0]) EXPECT_EQ(d, 0.0);
  }
  // Just below the upper edge and beyond it: the same windows in the limit.
  for (double& x : pr.image) x = 4 - 1e-12;
  const double inside = run(pr).measure;
  for (double v : {4.0, 9.5, 1e300}) {
    for (double& x : pr.image) x = v;
    EXPECT_NEAR(run(pr).measure, inside, 1e-10) << v;
  }
}

TEST(MutualInfoWork, NoPointsWritesOnlyTheMeasure) {
  Problem pr;
  double measure = 99, sentinel = -7;
  mutualinfo::evaluateMutualInfo(pr.input(), {&measure, {&sentinel, &sentinel, &sentinel}});
  EXPECT_EQ(measure, 0.0);
  EXPECT_EQ(sentinel, -7.0);
}

// ---- Derivatives -------------------------------------------------------------

// w_j times the derivative outputs is M's derivative in point j's grid
// coordinates.
TEST(MutualInfoWork, DerivativesMatchCentralDifferences) {
  std::mt19937_64 rng(44);
  for (double edge : {0.0, 0.5}) {
    Problem pr = randomProblem(rng, 25, 6, -0.5, 6.5);
    pr.range[0] = pr.range[2] = edge;
    const Result r = run(pr);
    const double h = 1e-6;
    for (int j = 0; j < pr.n(); ++j) {
      for (int a = 0; a < 3; ++a) {
        Problem plus = pr, minus = pr;
        plus.pts[j + a * pr.n()] += h * pr.scale[a];
        minus.pts[j + a * pr.n()] -= h * pr.scale[a];
        const double fd = (run(plus).measure - run(minus).measure) / (2 * h);
        EXPECT_NEAR(fd, pr.weight[j] * r.deriv[a][j], 1e-6 * (1 + std::fabs(fd))) << "edge " << edge << " j " << j;
      }
    }
  }
}

TEST(MutualInfoWork, ConstantImageHasNoDerivative) {
  std::mt19937_64 rng(45);
  Problem pr = randomProblem(rng, 40, 10, 0, 10);
  for (double& v : pr.image) v = 3.3;
  const Result r = run(pr);
  for (const auto& d : r.deriv)
    for (double x : d) EXPECT_NEAR(x, 0.0, 1e-13);
}

// ---- Properties of mutual information ------------------------------------------

// A smooth image whose values fill [0, 24) on a 20^3 grid, its voxels as
// points, and the image's own values as the reference.
Problem selfProblem() {
  Problem pr;
  pr.nx = pr.ny = pr.nz = 20;
  pr.nbins = 24;
  for (int z = 0; z < 20; ++z)
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        pr.image.push_back(12 + 5 * std::sin(0.31 * x + 0.1 * y) + 6 * std::cos(0.23 * y - 0.17 * z) * std::sin(0.13 * z));
  for (int a = 0; a < 3; ++a)
    for (int z = 4; z < 18; ++z)
      for (int y = 4; y < 18; ++y)
        for (int x = 4; x < 18; ++x) pr.pts.push_back(a == 0 ? x + 0.25 : a == 1 ? y + 0.5 : z + 0.75);
  pr.weight.assign(pr.pts.size() / 3, 1.0);
  const int32_t n = static_cast<int32_t>(pr.weight.size());
  for (int32_t j = 0; j < n; ++j) {
    pr.ref.push_back(reference::samplePoint(pr.pts.data(), n, j, pr.image.data(), 20, 20, 20, 1, pr.offset, pr.scale)
                         .value[0]);
  }
  return pr;
}

TEST(MutualInfoWork, AnImageAgainstItselfIsTheMinimum) {
  const Problem pr = selfProblem();
  const double self = run(pr).measure;
  EXPECT_LT(self, -1.0);
  for (int a = 0; a < 3; ++a) {
    for (double shift : {-1.0, -0.4, 0.4, 1.0}) {
      Problem moved = pr;
      for (int j = 0; j < pr.n(); ++j) moved.pts[j + a * pr.n()] += shift;
      EXPECT_GT(run(moved).measure, self + 0.01) << "axis " << a << " shift " << shift;
    }
  }
}

// Mutual information sees only which points share a reference bin: any
// relabelling of the reference's bins, monotonic or not, keeps M and the
// derivatives (up to the order of the sums over bins).
TEST(MutualInfoWork, RelabellingTheReferenceBinsKeepsTheMeasure) {
  const Problem pr = selfProblem();
  std::vector<int32_t> bins;
  for (double r : pr.ref) bins.push_back(static_cast<int32_t>(std::floor(r)));
  std::vector<int32_t> shuffled(pr.nbins);
  std::iota(shuffled.begin(), shuffled.end(), 0);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(46));
  struct Relabelling { const char* name; int32_t nbins; std::function<int32_t(int32_t)> label; };
  const Relabelling relabellings[] = {
      {"reversed", pr.nbins, [&](int32_t b) { return pr.nbins - 1 - b; }},
      {"spread over twice the bins", 2 * pr.nbins, [](int32_t b) { return 2 * b + 1; }},
      {"shuffled", pr.nbins, [&](int32_t b) { return shuffled[b]; }},
  };
  Problem centred = pr;
  for (int j = 0; j < pr.n(); ++j) centred.ref[j] = bins[j] + 0.5;
  const Result want = run(centred);
  for (const Relabelling& l : relabellings) {
    Problem relabelled = centred;
    relabelled.nbins = l.nbins;
    for (int j = 0; j < pr.n(); ++j) relabelled.ref[j] = l.label(bins[j]) + 0.5;
    const Result got = run(relabelled);
    EXPECT_NEAR(got.measure, want.measure, 1e-13) << l.name;
    for (int a = 0; a < 3; ++a) {
      const double largest = std::fabs(*std::max_element(want.deriv[a].begin(), want.deriv[a].end(),
                                                         [](double x, double y) { return std::fabs(x) < std::fabs(y); }));
      for (int j = 0; j < pr.n(); ++j) EXPECT_NEAR(got.deriv[a][j], want.deriv[a][j], 1e-12 * largest) << l.name;
    }
  }
}

}  // namespace
