// The sampler on rows of a lattice against every point on its own (the
// per-point path forced), bit for bit, on every code path and thread count.
#include "cubesample/sample_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cubesample/row_gradient.h"
#include "cubesample/sample_points.h"
#include "kernel/bits.h"
#include "reference/test_share.h"

namespace {

using cubesample::LatticeRows;

// Points x0 + i dx along each axis, x fastest, on a control grid of
// `grid` nodes with the given mapping; `alter` changes some afterwards.
struct Case {
  const char* name;
  int32_t box[3];
  double x0[3], dx[3];
  int32_t grid[3];
  double offset[3], scale[3];
  int32_t channels;
  void (*alter)(std::vector<double>& pts, int32_t n);
};

void none(std::vector<double>&, int32_t) {}

// One coordinate in 37 moved by one unit in the last place: rows that look
// whole but are not, stencils one ulp apart.
void nudge(std::vector<double>& pts, int32_t n) {
  for (int32_t p = 5; p < n; p += 37) {
    double& c = pts[p + (p % 3) * n];
    c = std::nextafter(c, p % 2 ? 1e300 : -1e300);
  }
}

// A zero of either sign, a NaN and infinities inside rows.
void oddValues(std::vector<double>& pts, int32_t n) {
  const double inf = std::numeric_limits<double>::infinity();
  const double odd[] = {-0.0, 0.0, std::nan(""), inf, -inf, 1e300};
  for (int32_t k = 0; k < 6 && 41 * k + 3 < n; ++k) pts[41 * k + 3 + (k % 3) * n] = odd[k];
  for (int32_t p = 200; p < n && p < 260; ++p) pts[p] = p % 2 ? -0.0 : 0.0;
}

// Fractions whose weights lie near and below the smallest magnitudes where
// the fused quotient is proven, along each axis; at 0x1.14e9736cdaf38p-356
// (four times its cube is 324 * 2^-1074) the fused quotient and the
// division differ (kernel/stencil_quotient.md).
void tinyFractions(std::vector<double>& pts, int32_t n) {
  const double tiny[] = {0x1p-100, 0x1p-106, 0x1.14e9736cdaf38p-356, 0x1p-320, 1e-105, 5e-324, -0.0, 0x1p-60, 0.5};
  for (int32_t p = 0; p < n; ++p) {
    pts[p] = tiny[p % 9];
    pts[p + n] = tiny[(p / 36) % 9];
    pts[p + 2 * n] = tiny[(p / 324) % 9];
  }
}

// Fractions whose weight derivatives fall below the proven set, on a tie
// of the quotient among them: at t = 0x1.4c8dc2e423980p-535 (3^1.5 2^-537),
// 3 t^2 is 81 * 2^-1074, and four times it, 324 * 2^-1074, is where the
// fused quotient and the division differ.
void tinyDerivativeFractions(std::vector<double>& pts, int32_t n) {
  const double tiny[] = {0x1.4c8dc2e423980p-535, 0.0, 0x1p-530, -0.0, 0x1.4c8dc2e423980p-536, 0.25};
  for (int32_t p = 0; p < n; ++p) {
    pts[p] = tiny[p % 6];
    pts[p + n] = tiny[(p / 24) % 6];
    pts[p + 2 * n] = tiny[(p / 144) % 6];
  }
}

// Every third point dropped: rows with gaps, chunks of every size.
void thinned(std::vector<double>& pts, int32_t n) {
  std::vector<double> kept;
  for (int a = 0; a < 3; ++a) {
    for (int32_t p = 0; p < n; ++p) {
      if (p % 3 != 1) kept.push_back(pts[p + a * n]);
    }
  }
  pts = kept;
}

// The first three points and the last five dropped: the first and last
// rows partial, their chunks cut.
void partialRows(std::vector<double>& pts, int32_t n) {
  std::vector<double> kept;
  for (int a = 0; a < 3; ++a) kept.insert(kept.end(), pts.begin() + a * n + 3, pts.begin() + (a + 1) * n - 5);
  pts = kept;
}

// x and y swapped at every other point: rows of one or two points, all of
// them point by point.
void swapped(std::vector<double>& pts, int32_t n) {
  for (int32_t p = 0; p + 1 < n; p += 2) std::swap(pts[p], pts[p + n]);
}

const Case kCases[] = {
    {"spacing 8, as a registration", {40, 20, 12}, {1, 1, 1}, {1, 1, 1}, {9, 7, 5}, {-15, -15, -15}, {8, 8, 8}, 3, none},
    {"spacing 5, offset 0.3", {33, 11, 9}, {1, 1, 1}, {1, 1, 1}, {11, 7, 6}, {0.3, 0.3, 0.3}, {5, 5, 5}, 1, none},
    {"anisotropic 4 x 6 x 3.5", {29, 13, 10}, {2, 1, 0.5}, {1, 0.5, 1.25}, {12, 5, 8}, {-6, -11, -6.5}, {4, 6, 3.5}, 2,
     none},
    {"spacing 10/3, every binade", {70, 5, 4}, {1, 1, 1}, {1, 1, 1}, {26, 6, 6}, {-5, -5, -5}, {10.0 / 3, 10.0 / 3, 10.0 / 3},
     4, none},
    {"clamped on both sides", {60, 9, 8}, {-20, -12, -9}, {1, 3, 2.5}, {4, 3, 2}, {0, 0, 0}, {8, 8, 8}, 2, none},
    {"one node along x", {24, 6, 5}, {1, 1, 1}, {1, 1, 1}, {1, 6, 6}, {-15, -7, -7}, {8, 4, 4}, 1, none},
    {"seven channels", {20, 6, 5}, {1, 1, 1}, {1, 1, 1}, {7, 6, 5}, {-15, -15, -15}, {8, 8, 8}, 7, none},
    {"no channels: tables alone", {20, 6, 5}, {1, 1, 1}, {1, 1, 1}, {7, 6, 5}, {-15, -15, -15}, {8, 8, 8}, 0, none},
    {"rows of 1100, cut", {1100, 3, 2}, {1, 1, 1}, {1, 1, 1}, {142, 5, 5}, {-15, -15, -15}, {8, 8, 8}, 3, none},
    {"points spread along x", {50, 4, 3}, {1, 1, 1}, {7, 1, 1}, {50, 5, 5}, {-1, -1, -1}, {8, 1, 1}, 3, none},
    {"nudged by one ulp", {40, 12, 8}, {1, 1, 1}, {1, 1, 1}, {9, 6, 5}, {-15, -15, -15}, {8, 8, 8}, 3, nudge},
    {"zeros, NaN and infinities", {40, 12, 8}, {-3, -3, -3}, {0.25, 1, 1}, {9, 6, 5}, {-7, -7, -7}, {2, 4, 4}, 3,
     oddValues},
    // Factors too small for the fused quotient: those chunks are divided.
    {"tiny fractions", {36, 9, 9}, {0, 0, 0}, {0, 0, 0}, {5, 5, 5}, {0, 0, 0}, {1, 1, 1}, 2, tinyFractions},
    {"tiny derivatives", {24, 6, 6}, {0, 0, 0}, {0, 0, 0}, {5, 5, 5}, {0, 0, 0}, {1, 1, 1}, 2, tinyDerivativeFractions},
    {"every third point dropped", {40, 12, 8}, {1, 1, 1}, {1, 1, 1}, {9, 6, 5}, {-15, -15, -15}, {8, 8, 8}, 3, thinned},
    {"rows of one or two points", {10, 10, 6}, {1, 1, 1}, {1, 1, 1}, {6, 6, 5}, {-7, -7, -7}, {4, 4, 4}, 1, swapped},
    {"one point", {1, 1, 1}, {3, 3, 3}, {1, 1, 1}, {5, 5, 5}, {-7, -7, -7}, {4, 4, 4}, 3, none},
    {"five points", {5, 1, 1}, {3, 3, 3}, {1, 1, 1}, {5, 5, 5}, {-7, -7, -7}, {4, 4, 4}, 3, none},
    {"many points", {120, 40, 30}, {1, 1, 1}, {1, 1, 1}, {19, 9, 8}, {-15, -15, -15}, {8, 8, 8}, 3, none},
    // Tiles of two chunks (8 and 2 points), of three, and of five: more
    // distinct chunks than a row keeps weights for.
    {"control points every 10", {182, 3, 2}, {1, 1, 1}, {1, 1, 1}, {23, 5, 5}, {-19, -19, -19}, {10, 10, 10}, 3, none},
    {"control points every 24", {150, 2, 2}, {1, 1, 1}, {1, 1, 1}, {11, 4, 4}, {-47, -47, -47}, {24, 24, 24}, 2, none},
    {"control points every 40", {200, 2, 2}, {1, 1, 1}, {1, 1, 1}, {9, 4, 4}, {-79, -79, -79}, {40, 40, 40}, 2, none},
    {"partial rows", {37, 7, 5}, {1, 1, 1}, {1, 1, 1}, {9, 6, 5}, {-15, -15, -15}, {8, 8, 8}, 2, partialRows},
    // Rows of every length around a chunk's: tiles that repeat along x, and
    // stencils that never repeat with clamped nodes at both ends.
    {"rows of 1, repeating", {1, 9, 4}, {1, 1, 1}, {1, 1, 1}, {5, 6, 5}, {-15, -15, -15}, {8, 8, 8}, 3, none},
    {"rows of 2, repeating", {2, 9, 4}, {1, 1, 1}, {1, 1, 1}, {5, 6, 5}, {-15, -15, -15}, {8, 8, 8}, 3, none},
    {"rows of 7, repeating", {7, 9, 4}, {1, 1, 1}, {1, 1, 1}, {5, 6, 5}, {-15, -15, -15}, {8, 8, 8}, 3, none},
    {"rows of 8, repeating", {8, 9, 4}, {1, 1, 1}, {1, 1, 1}, {5, 6, 5}, {-15, -15, -15}, {8, 8, 8}, 3, none},
    {"rows of 9, repeating", {9, 9, 4}, {1, 1, 1}, {1, 1, 1}, {5, 6, 5}, {-15, -15, -15}, {8, 8, 8}, 3, none},
    {"rows of 100, repeating", {100, 5, 3}, {1, 1, 1}, {1, 1, 1}, {17, 5, 5}, {-15, -15, -15}, {8, 8, 8}, 3, none},
    {"rows of 1, off the grid", {1, 9, 4}, {-9, -9, -9}, {1, 3, 4}, {5, 4, 3}, {0, 0, 0}, {10.0 / 3, 3, 3}, 2, none},
    {"rows of 2, off the grid", {2, 9, 4}, {-9, -9, -9}, {25, 3, 4}, {5, 4, 3}, {0, 0, 0}, {10.0 / 3, 3, 3}, 2, none},
    {"rows of 7, off the grid", {7, 9, 4}, {-9, -9, -9}, {5, 3, 4}, {5, 4, 3}, {0, 0, 0}, {10.0 / 3, 3, 3}, 2, none},
    {"rows of 8, off the grid", {8, 9, 4}, {-9, -9, -9}, {4.1, 3, 4}, {5, 4, 3}, {0, 0, 0}, {10.0 / 3, 3, 3}, 2, none},
    {"rows of 9, off the grid", {9, 9, 4}, {-9, -9, -9}, {3.7, 3, 4}, {5, 4, 3}, {0, 0, 0}, {10.0 / 3, 3, 3}, 2, none},
    {"rows of 100, off the grid", {100, 5, 3}, {-9, -9, -9}, {0.4, 3, 4}, {5, 4, 3}, {0, 0, 0}, {10.0 / 3, 3, 3}, 2,
     none},
};

std::vector<double> casePoints(const Case& c) {
  const int32_t n = c.box[0] * c.box[1] * c.box[2];
  std::vector<double> pts(3 * static_cast<std::size_t>(n));
  int32_t p = 0;
  for (int32_t k = 0; k < c.box[2]; ++k) {
    for (int32_t j = 0; j < c.box[1]; ++j) {
      for (int32_t i = 0; i < c.box[0]; ++i, ++p) {
        pts[p] = c.x0[0] + i * c.dx[0];
        pts[p + n] = c.x0[1] + j * c.dx[1];
        pts[p + 2 * n] = c.x0[2] + k * c.dx[2];
      }
    }
  }
  c.alter(pts, n);
  return pts;
}

// Every output is kept apart; one not asked for stays as it was made.
struct Sampled {
  std::vector<double> values, weights, stencil_weights, gradient[3], derivatives;
  std::vector<int32_t> indices, starts;
};

// Which outputs are asked for, and whether with the gradient work.
struct Asked {
  const char* name;
  bool with_gradient;
  bool values, taps, compact;
  bool gradient[3];
  bool derivatives;
};

const Asked kAsked[] = {
    {"every table", false, true, true, true, {false, false, false}, false},
    {"values and the compact table, as the registration's set-up", false, true, false, true, {false, false, false},
     false},
    {"the compact table alone", false, false, false, true, {false, false, false}, false},
    {"everything, gradient work", true, true, true, true, {true, true, true}, true},
    {"values and gradients, as the registration's result", true, true, false, false, {true, true, true}, false},
    {"gradients along x and z alone", true, false, false, false, {true, false, true}, false},
    {"tap-weight derivatives and the compact table", true, false, false, true, {false, false, false}, true},
    {"values with the gradient work, no gradient", true, true, false, false, {false, false, false}, false},
};

// The 64 x 3 table of a larger case would take hundreds of MB.
constexpr int32_t kMaxPointsWithDerivatives = 20000;

template <class T>
T* outputFor(bool wanted, std::vector<T>& v, std::size_t size, T fill) {
  if (!wanted) return nullptr;
  v.assign(size, fill);
  return v.data();
}

Sampled sample(const Case& c, const std::vector<double>& pts, const std::vector<double>& vol, const Asked& a,
               kernel::CodePath path, int32_t threads, LatticeRows rows) {
  const int32_t n = static_cast<int32_t>(pts.size() / 3);
  const std::size_t np = static_cast<std::size_t>(n), per_channel = np * c.channels;
  Sampled s;
  cubesample::SampleOutputs out = {outputFor(a.values, s.values, per_channel, -1.0),
                                   outputFor(a.taps, s.weights, 64 * np, -1.0),
                                   outputFor(a.taps, s.indices, 64 * np, -1),
                                   {outputFor(a.gradient[0], s.gradient[0], per_channel, -1.0),
                                    outputFor(a.gradient[1], s.gradient[1], per_channel, -1.0),
                                    outputFor(a.gradient[2], s.gradient[2], per_channel, -1.0)},
                                   outputFor(a.derivatives, s.derivatives, 192 * np, -1.0)};
  out.stencil_weights = outputFor(a.compact, s.stencil_weights, 12 * np, -1.0);
  out.stencil_starts = outputFor(a.compact, s.starts, 3 * np, -9);
  const kernel::GridMapping m = {{c.offset[0], c.offset[1], c.offset[2]}, {c.scale[0], c.scale[1], c.scale[2]}};
  cubesample::samplePoints({pts.data(), n}, {vol.data(), c.grid[0], c.grid[1], c.grid[2], c.channels}, m,
                           a.with_gradient, out, path, threads, rows);
  return s;
}

template <class T>
void expectSameBits(const std::vector<T>& got, const std::vector<T>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  std::size_t wrong = 0, first = 0;
  for (std::size_t e = 0; e < got.size(); ++e) {
    const bool same = bitsOf(static_cast<double>(got[e])) == bitsOf(static_cast<double>(want[e]));
    if (!same && wrong++ == 0) first = e;
  }
  EXPECT_EQ(wrong, 0u) << what << ": first at element " << first << ", " << got[first] << " against " << want[first];
}

TEST(SampleRows, SameBitsAsEveryPointOnItsOwn) {
  std::mt19937_64 rng(43);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int64_t cases = 0;
  for (const Case& c : kCases) {
    const std::vector<double> pts = casePoints(c);
    std::vector<double> vol(static_cast<std::size_t>(c.grid[0]) * c.grid[1] * c.grid[2] * c.channels);
    for (double& v : vol) v = 20.0 * unit(rng);
    for (const Asked& asked : kAsked) {
      if (asked.derivatives && pts.size() / 3 > static_cast<std::size_t>(kMaxPointsWithDerivatives)) continue;
      const Sampled want = sample(c, pts, vol, asked, kernel::CodePath::Baseline, 1, LatticeRows::Off);
      for (kernel::CodePath path : kernel::supportedCodePaths()) {
        for (int32_t threads : {1, 3, 16}) {
          if (!testshare::takes(cases++)) continue;
          const std::string what = std::string(c.name) + ", " + kernel::codePathName(path) + ", " +
                                   std::to_string(threads) + " threads, " + asked.name;
          const Sampled got = sample(c, pts, vol, asked, path, threads, LatticeRows::Shared);
          expectSameBits(got.values, want.values, what + ", values");
          expectSameBits(got.weights, want.weights, what + ", tap weights");
          expectSameBits(got.indices, want.indices, what + ", tap indices");
          expectSameBits(got.stencil_weights, want.stencil_weights, what + ", stencil weights");
          expectSameBits(got.starts, want.starts, what + ", stencil starts");
          for (int a = 0; a < 3; ++a) {
            expectSameBits(got.gradient[a], want.gradient[a], what + ", gradient " + std::to_string(a));
          }
          expectSameBits(got.derivatives, want.derivatives, what + ", tap-weight derivatives");
        }
      }
    }
  }
}

// The cases above reach the row paths: a lattice's row takes them, a row
// whose points each have their own stencil does not, and leaves its
// outputs alone.
TEST(SampleRows, TakesRowsWhoseChunksPay) {
  struct Row {
    const char* name;
    double dx;
    bool taken;
  };
  using RowFn = bool (*)(const cubesample::Points&, const cubesample::Volume&, const kernel::GridMapping&,
                         const cubesample::SampleOutputs&, std::size_t, std::size_t, cubesample::rows::RowAxis&);
  const RowFn paths[] = {cubesample::rows::sampleRow<false>, cubesample::rows::sampleRowWithGradient<false>};
  for (const RowFn path : paths) {
    for (const Row& r : {Row{"a voxel apart, control points every 8", 1.0, true},
                         Row{"two voxels apart", 2.0, true},
                         Row{"seven voxels apart", 7.0, false}}) {
      const int32_t n = 64;
      std::vector<double> pts(3 * n, 2.0), vol(40 * 5 * 5, 1.0), values(n, -1.0), gradient(n, -1.0);
      for (int32_t p = 0; p < n; ++p) pts[p] = 1.0 + r.dx * p;
      cubesample::SampleOutputs out = {values.data(), nullptr, nullptr, {gradient.data(), nullptr, nullptr}, nullptr};
      cubesample::rows::RowAxis axis;
      const bool taken = path({pts.data(), n}, {vol.data(), 40, 5, 5, 1}, {{-15, -15, -15}, {8, 8, 8}}, out, 0, n, axis);
      const bool with_gradient = path != paths[0];
      EXPECT_EQ(taken, r.taken) << r.name << (with_gradient ? ", with gradient" : "");
      EXPECT_EQ(values[0] == -1.0, !r.taken) << r.name;
      EXPECT_EQ(gradient[0] == -1.0, !(r.taken && with_gradient)) << r.name;
    }
  }
}

// A row ends where y or z changes bits, at kRowMax points, or at the end.
TEST(SampleRows, RowEndsWhereYOrZChanges) {
  const std::size_t n = 1200;
  std::vector<double> y(n, 3.0), z(n, 4.0);
  y[17] = std::nextafter(3.0, 4.0);
  z[30] = -0.0;
  z[31] = 0.0;
  EXPECT_EQ(cubesample::rows::rowEnd(y.data(), z.data(), 0, n), 17u);
  EXPECT_EQ(cubesample::rows::rowEnd(y.data(), z.data(), 17, n), 18u);
  EXPECT_EQ(cubesample::rows::rowEnd(y.data(), z.data(), 18, n), 30u);
  EXPECT_EQ(cubesample::rows::rowEnd(y.data(), z.data(), 30, n), 31u);
  EXPECT_EQ(cubesample::rows::rowEnd(y.data(), z.data(), 32, n), 32u + cubesample::rows::kRowMax);
  EXPECT_EQ(cubesample::rows::rowEnd(y.data(), z.data(), 1000, 1013), 1013u);
}

}  // namespace
