#include "coefscatter/scatter_stencils.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cubesample/sample_points.h"
#include "kernel/axis_stencil.h"
#include "kernel/bits.h"
#include "reference/scatter_reference.h"

namespace {

using coefscatter::StencilContext;

// One set of points on one grid, as both tables of the sampler.
struct Tables {
  int32_t n, extent[3];
  std::vector<double> values;          // N x 3, the values scattered
  std::vector<double> weights;         // 64 x N
  std::vector<int32_t> indices;        // 64 x N
  std::vector<double> stencil_weights; // 12 x N
  std::vector<int32_t> starts;         // 3 x N
  int32_t m() const { return extent[0] * extent[1] * extent[2]; }
};

Tables sampleBoth(const std::vector<double>& pts, int32_t nx, int32_t ny, int32_t nz, const kernel::GridMapping& g,
                  std::mt19937_64& rng) {
  const int32_t n = static_cast<int32_t>(pts.size() / 3);
  Tables t{n, {nx, ny, nz}, std::vector<double>(3 * n), std::vector<double>(64 * n), std::vector<int32_t>(64 * n),
           std::vector<double>(12 * n), std::vector<int32_t>(3 * n)};
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (double& v : t.values) v = 10.0 * unit(rng);
  cubesample::SampleOutputs full = {nullptr, t.weights.data(), t.indices.data(), {nullptr, nullptr, nullptr}, nullptr};
  cubesample::samplePoints({pts.data(), n}, {nullptr, nx, ny, nz, 0}, g, false, full);
  cubesample::SampleOutputs compact = {nullptr, nullptr, nullptr, {nullptr, nullptr, nullptr}, nullptr};
  compact.stencil_weights = t.stencil_weights.data();
  compact.stencil_starts = t.starts.data();
  cubesample::samplePoints({pts.data(), n}, {nullptr, nx, ny, nz, 0}, g, false, compact);
  return t;
}

// Points in and around the grid, far outside it, NaN and infinite ones, and
// ones whose stencils have factors too small for the fused quotient.
std::vector<double> mixedPoints(std::mt19937_64& rng, int32_t n, const int32_t extent[3]) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> pts(3 * static_cast<std::size_t>(n));
  for (int a = 0; a < 3; ++a) {
    for (int32_t p = 0; p < n; ++p) pts[p + a * n] = -4.0 + (extent[a] + 9.0) * unit(rng);
  }
  const double inf = std::numeric_limits<double>::infinity();
  const double odd[] = {std::nan(""), inf, -inf, 1e300, -1e300, 3e9, 1e-70, 2.0 + 1e-15, 5e-324};
  for (int k = 0; k < 9 && 3 * k + 2 < n; ++k) pts[3 * k + (k % 3) * n] = odd[k];
  return pts;
}

// A lattice of points x0 + i dx along each axis, x fastest (a deformation's
// points: every voxel of a box), on a control grid with the given mapping;
// `alter` changes some points afterwards.
struct Lattice {
  int32_t box[3];
  double x0[3], dx[3];
  double offset[3], scale[3];
  void (*alter)(std::vector<double>& pts, int32_t n);
  void (*tamper)(Tables& t);  // the tables afterwards, or null
};

void unaltered(std::vector<double>&, int32_t) {}

// One coordinate in 29 moved by one unit in the last place: runs whose
// stencils differ from their neighbours' in one factor's last bit.
void nudged(std::vector<double>& pts, int32_t n) {
  for (int32_t p = 3; p < n; p += 29) {
    double& c = pts[p + (p % 3) * n];
    c = std::nextafter(c, 1e300);
  }
}

// Every third point dropped: runs of every length.
void thinned(std::vector<double>& pts, int32_t n) {
  std::vector<double> kept;
  for (int a = 0; a < 3; ++a) {
    for (int32_t p = 0; p < n; ++p) {
      if (p % 3 != 1) kept.push_back(pts[p + a * n]);
    }
  }
  pts = kept;
}

// A table that CubeSample does not make, with unclamped starts: two runs in
// three with factors 81 * 2^-1074, 4 and 1 in one tap, whose quotient the
// fused form gets wrong (kernel/stencil_quotient.md); the full table is
// the compact one's expansion.
void tinyFactors(Tables& t) {
  const double w[12] = {0x1.44p-1068, 0.5, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1};
  for (int32_t p = 0; p < t.n; ++p) {
    if ((p / 8) % 3 == 2) continue;
    for (int k = 0; k < 12; ++k) t.stencil_weights[12 * p + k] = w[k];
    for (int n = 0; n < 64; ++n) {
      const int kx = n & 3, ky = (n >> 2) & 3, kz = n >> 4;
      t.weights[64 * p + n] = ((w[4 + ky] * w[kx]) * w[8 + kz]) / 216.0;
    }
  }
}

std::vector<double> latticePoints(const Lattice& l) {
  const int32_t n = l.box[0] * l.box[1] * l.box[2];
  std::vector<double> pts(3 * static_cast<std::size_t>(n));
  int32_t p = 0;
  for (int32_t k = 0; k < l.box[2]; ++k) {
    for (int32_t j = 0; j < l.box[1]; ++j) {
      for (int32_t i = 0; i < l.box[0]; ++i, ++p) {
        pts[p] = l.x0[0] + i * l.dx[0];
        pts[p + n] = l.x0[1] + j * l.dx[1];
        pts[p + 2 * n] = l.x0[2] + k * l.dx[2];
      }
    }
  }
  l.alter(pts, n);
  return pts;
}

std::vector<double> scatterCompact(const Tables& t, int32_t threads, kernel::CodePath path) {
  std::vector<double> out(3 * static_cast<std::size_t>(t.m()), 0.0);
  StencilContext ctx = {t.values.data(), t.stencil_weights.data(), t.starts.data(), out.data(), t.n, {}};
  for (int a = 0; a < 3; ++a) ctx.extent[a] = t.extent[a];
  coefscatter::scatterStencils(ctx, threads, path);
  return out;
}

struct Case {
  const char* name;
  int32_t nx, ny, nz;
  const Lattice* lattice;  // null: random points
};

// Lattices of more than one part's points (4096), so that threads divide
// the coefficients. Runs of 8, 5 and 20 points along x (longer than the weights kept), runs
// whose fractions change with the binade (spacing 10/3), clamped at both
// ends, one node along x, and lattices that are not quite one.
const Lattice kEvery4 = {{40, 24, 20}, {1, 1, 1}, {1, 1, 1}, {-7, -7, -7}, {4, 4, 4}, unaltered, nullptr};
const Lattice kEvery8 = {{70, 20, 12}, {1, 1, 1}, {1, 1, 1}, {-15, -15, -15}, {8, 8, 8}, unaltered, nullptr};
const Lattice kEvery5 = {{43, 11, 9}, {1, 1, 1}, {1, 1, 1}, {0.3, -9, -9}, {5, 5, 5}, unaltered, nullptr};
const Lattice kEvery20 = {{90, 9, 8}, {1, 1, 1}, {1, 1, 1}, {-39, -3, -3}, {20, 4, 4}, unaltered, nullptr};
const Lattice kThird = {{80, 9, 8}, {1, 1, 1}, {1, 1, 1}, {-5.0 / 3, -5.0 / 3, -5.0 / 3}, {10.0 / 3, 10.0 / 3, 10.0 / 3},
                        unaltered, nullptr};
const Lattice kClamped = {{60, 9, 8}, {-20, -12, -9}, {1, 3, 2.5}, {0, 0, 0}, {8, 8, 8}, unaltered, nullptr};
const Lattice kOneNode = {{30, 6, 5}, {1, 1, 1}, {1, 1, 1}, {-15, -7, -7}, {8, 4, 4}, unaltered, nullptr};
// Rows a control step apart: every row has the same stencils, and the next
// row's first run the weights of the row before's last, other rows.
const Lattice kRowsAStepApart = {{64, 12, 12}, {1, 1, 1}, {1, 4, 4}, {-7, -7, -7}, {4, 4, 4}, unaltered, nullptr};
const Lattice kNudged = {{48, 12, 16}, {1, 1, 1}, {1, 1, 1}, {-15, -15, -15}, {8, 8, 8}, nudged, nullptr};
const Lattice kThinned = {{48, 12, 16}, {1, 1, 1}, {1, 1, 1}, {-15, -15, -15}, {8, 8, 8}, thinned, nullptr};
const Lattice kTiny = {{48, 8, 12}, {1, 1, 1}, {1, 1, 1}, {-15, -15, -15}, {8, 8, 8}, unaltered, tinyFactors};

const Case kCases[] = {
    {"random points, 9 x 8 x 7", 9, 8, 7, nullptr},
    {"random points, axes of 1, 2 and 3 nodes", 1, 2, 3, nullptr},
    {"random points, 4 x 5 x 30", 4, 5, 30, nullptr},
    {"every voxel of 40 x 24 x 20, control points every 4", 14, 10, 9, &kEvery4},
    {"every voxel of 70 x 20 x 12, control points every 8", 13, 7, 6, &kEvery8},
    {"control points every 5, offset 0.3", 13, 7, 6, &kEvery5},
    {"control points every 20 along x", 8, 6, 6, &kEvery20},
    {"control points every 10/3", 28, 7, 7, &kThird},
    {"clamped on both sides", 4, 3, 2, &kClamped},
    {"one node along x", 1, 6, 6, &kOneNode},
    {"nudged by one ulp", 10, 6, 6, &kNudged},
    {"every third point dropped", 10, 6, 6, &kThinned},
    {"rows a control step apart", 20, 15, 15, &kRowsAStepApart},
    {"factors too small for the fused quotient", 10, 5, 6, &kTiny},
};

Tables tablesOf(const Case& c, std::mt19937_64& rng) {
  const int32_t extent[3] = {c.nx, c.ny, c.nz};
  if (c.lattice) {
    const Lattice& l = *c.lattice;
    Tables t = sampleBoth(latticePoints(l), c.nx, c.ny, c.nz,
                          {{l.offset[0], l.offset[1], l.offset[2]}, {l.scale[0], l.scale[1], l.scale[2]}}, rng);
    if (l.tamper) l.tamper(t);
    return t;
  }
  return sampleBoth(mixedPoints(rng, 5000, extent), c.nx, c.ny, c.nz, {{0, 0, 0}, {1, 1, 1}}, rng);
}

// The compact table names the full table's taps: the weights have its bits
// and the nodes its indices.
TEST(ScatterStencils, CompactTableExpandsToTheFullOne) {
  std::mt19937_64 rng(31);
  for (const Case& c : kCases) {
    const Tables t = tablesOf(c, rng);
    for (int32_t p = 0; p < t.n; ++p) {
      const double* w = &t.stencil_weights[12 * p];
      const int32_t* s = &t.starts[3 * p];
      for (int a = 0; a < 3; ++a) {
        ASSERT_GE(s[a], -3) << c.name;
        ASSERT_LE(s[a], t.extent[a]) << c.name;
      }
      for (int n = 0; n < 64; ++n) {
        const int kx = n & 3, ky = (n >> 2) & 3, kz = n >> 4;
        const int32_t index = (kernel::stencilNode(s[2], kz, c.nz) * c.ny + kernel::stencilNode(s[1], ky, c.ny)) * c.nx +
                              kernel::stencilNode(s[0], kx, c.nx);
        ASSERT_EQ(index, t.indices[64 * p + n]) << c.name << ", point " << p << ", tap " << n;
        EXPECT_SAME_BITS(((w[4 + ky] * w[kx]) * w[8 + kz]) / 216.0, t.weights[64 * p + n])
            << c.name << ", point " << p << ", tap " << n;
      }
    }
  }
}

TEST(ScatterStencils, SameBitsAsTheFullTableOnEveryPathAndThreadCount) {
  std::mt19937_64 rng(32);
  for (const Case& c : kCases) {
    const Tables t = tablesOf(c, rng);
    const std::vector<double> want = reference::scatter(t.values, t.weights, t.indices, t.n, t.m());
    for (kernel::CodePath path : kernel::supportedCodePaths()) {
      for (int32_t threads : {1, 2, 3, 7, 16}) {
        const std::vector<double> got = scatterCompact(t, threads, path);
        for (std::size_t e = 0; e < got.size(); ++e) {
          EXPECT_SAME_BITS(got[e], want[e]) << c.name << ", " << kernel::codePathName(path) << ", " << threads
                                            << " threads, element " << e;
        }
      }
    }
  }
}

// Points of a tall grid in two clusters of rows, one at either end: the
// owners' bands between them take no item.
std::vector<double> twoClusters(std::mt19937_64& rng, int32_t n, const int32_t extent[3]) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> pts(3 * static_cast<std::size_t>(n));
  for (int32_t p = 0; p < n; ++p) {
    pts[p] = (extent[0] - 1) * unit(rng);
    pts[p + n] = (p / 600) % 2 == 0 ? 1.5 * unit(rng) : extent[1] - 2.5 + 1.5 * unit(rng);
    pts[p + 2 * n] = (extent[2] - 1) * unit(rng);
  }
  return pts;
}

// The scatter as WarpPower drives it: the points in slices onto one
// output, each slice targeted, planned and divided in turn, its parts
// planned and its owners run in reverse order (any order gives the bits).
std::vector<double> scatterOwnedSlices(const Tables& t, int32_t slice, int32_t threads, kernel::CodePath path) {
  std::vector<double> out(3 * static_cast<std::size_t>(t.m()), 0.0);
  coefscatter::OwnedScatter owned(slice, threads, path);
  for (int32_t b = 0; b < t.n; b += slice) {
    const int32_t count = t.n - b < slice ? t.n - b : slice;
    std::vector<double> values(3 * static_cast<std::size_t>(count));
    for (int c = 0; c < 3; ++c) {
      for (int32_t p = 0; p < count; ++p) values[p + c * count] = t.values[b + p + c * t.n];
    }
    StencilContext ctx = {values.data(), t.stencil_weights.data() + 12 * static_cast<std::size_t>(b),
                          t.starts.data() + 3 * static_cast<std::size_t>(b), out.data(), count, {}};
    for (int a = 0; a < 3; ++a) ctx.extent[a] = t.extent[a];
    owned.target(ctx);
    for (int64_t j = owned.parts() - 1; j >= 0; --j) owned.planPart(j);
    owned.divide();
    for (int64_t o = owned.owners() - 1; o >= 0; --o) owned.addOwner(o);
  }
  return out;
}

// Slices of one point, of 77 (one part), of one part and one more point,
// of several parts (items cut at part boundaries, rows of 70 and 90
// points), and all the points; owners for 1, 3 and 16 threads.
TEST(ScatterStencils, OwnedScatterInSlicesHasTheReferenceBits) {
  struct SliceCase {
    const char* name;
    int32_t nx, ny, nz;
    const Lattice* lattice;  // null: two clusters of rows
    std::vector<int32_t> slices;
  };
  const SliceCase cases[] = {
      {"every voxel, control points every 8", 13, 7, 6, &kEvery8, {1, 77, 1025, 5000, 16800}},
      {"rows of 90 points, control points every 20 along x", 8, 6, 6, &kEvery20, {1024, 3000, 6480}},
      {"clamped on both sides", 4, 3, 2, &kClamped, {77, 2100}},
      {"two clusters of rows, none between", 6, 30, 5, nullptr, {1, 2500, 6000}},
  };
  std::mt19937_64 rng(33);
  for (const SliceCase& c : cases) {
    const int32_t extent[3] = {c.nx, c.ny, c.nz};
    const Tables t = c.lattice ? tablesOf(Case{c.name, c.nx, c.ny, c.nz, c.lattice}, rng)
                               : sampleBoth(twoClusters(rng, 6000, extent), c.nx, c.ny, c.nz, {{0, 0, 0}, {1, 1, 1}}, rng);
    const std::vector<double> want = reference::scatter(t.values, t.weights, t.indices, t.n, t.m());
    for (kernel::CodePath path : kernel::supportedCodePaths()) {
      for (int32_t slice : c.slices) {
        // Slices of one point run on one path: they are slow.
        if (slice == 1 && path != kernel::bestCodePath()) continue;
        for (int32_t threads : {1, 3, 16}) {
          const std::vector<double> got = scatterOwnedSlices(t, slice, threads, path);
          for (std::size_t e = 0; e < got.size(); ++e) {
            ASSERT_EQ(bitsOf(got[e]), bitsOf(want[e])) << c.name << ", " << kernel::codePathName(path) << ", slices of "
                                              << slice << ", " << threads << " threads, element " << e;
          }
        }
      }
    }
  }
}

// One point alone, and no points: one owner, or none.
TEST(ScatterStencils, OwnedScatterOfOnePointOrNone) {
  std::mt19937_64 rng(34);
  const int32_t extent[3] = {5, 6, 7};
  const Tables t = sampleBoth(mixedPoints(rng, 1, extent), 5, 6, 7, {{0, 0, 0}, {1, 1, 1}}, rng);
  const std::vector<double> want = reference::scatter(t.values, t.weights, t.indices, t.n, t.m());
  for (int32_t threads : {1, 16}) {
    const std::vector<double> got = scatterOwnedSlices(t, 1, threads, kernel::bestCodePath());
    for (std::size_t e = 0; e < got.size(); ++e) ASSERT_EQ(bitsOf(got[e]), bitsOf(want[e])) << threads << " threads, " << e;
    coefscatter::OwnedScatter none(0, threads);
    std::vector<double> out(3 * 210, 0.0);
    none.target({nullptr, nullptr, nullptr, out.data(), 0, {5, 6, 7}});
    none.divide();
    EXPECT_EQ(none.parts(), 0);
    EXPECT_EQ(none.owners(), 0);
  }
}

TEST(ScatterStencils, FirstBadStartIsFoundInOrder) {
  std::vector<double> values(3 * 9000, 1.0), weights(12 * 9000, 1.0);
  std::vector<int32_t> starts(3 * 9000, 0);
  std::vector<double> out(3 * 60, 0.0);
  StencilContext ctx = {values.data(), weights.data(), starts.data(), out.data(), 9000, {3, 4, 5}};
  struct Bad {
    int64_t at;
    int32_t value;
  };
  for (const Bad& b : {Bad{0, -4}, Bad{3 * 8999 + 2, 6}, Bad{3 * 5000 + 1, 5}, Bad{3 * 5000, 4}}) {
    for (int32_t threads : {1, 4}) {
      std::vector<int32_t> s = starts;
      s[b.at] = b.value;
      s[3 * 8999] = 9;  // a later bad one
      ctx.stencil_starts = s.data();
      EXPECT_EQ(coefscatter::firstBadStart(ctx, threads), b.at == 3 * 8999 + 2 ? 3 * 8999 : b.at);
    }
  }
  for (int a = 0; a < 3; ++a) starts[a] = ctx.extent[a];  // the largest start of each axis is good
  starts[3] = -3;
  ctx.stencil_starts = starts.data();
  EXPECT_EQ(coefscatter::firstBadStart(ctx, 4), -1);
}

}  // namespace
