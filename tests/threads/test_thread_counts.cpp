// Every module's work on 1 to 64 threads and every code path, compared bit
// for bit with one thread's on the best path, on random and coherent points, points outside the grid and NaN
// coordinates, point counts that are no multiple of any part (0, 1, and
// more threads than parts).
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "binpower/binned_power.h"
#include "coefscatter/scatter_threads.h"
#include "cubesample/sample_points.h"
#include "kernel/bits.h"

namespace {

// Each test computes a result once with one thread on the default code path, then repeats the call
// for every thread count here on every supported path and compares the outputs bit for bit. The
// inputs come from seeded generators, so within a test both sides see the same points, volumes and
// weights. The sampler also feeds the scatter tests: its weights and indices become the tap tables
// that the scatter adds up. The helpers own their output vectors and hand raw pointers to the
// modules for the length of one call.
const int32_t kThreadCounts[] = {2, 3, 4, 7, 16, 64};
// The last two are 2051 and 7145, which leave 3 and 1001 over from multiples of 2048. With 0, 1
// and 7 points most of the thread counts exceed the number of points.
const int32_t kPointCounts[] = {0, 1, 7, 2048 + 3, 3 * 2048 + 1001};

// Bit for bit, every NaN counting as one value (which NaN an operation
// passes on depends on operand order in the instruction, not on the sums).
bool sameBytes(const std::vector<double>& a, const std::vector<double>& b) {
  // The sizes must agree before b is indexed by a's length. Two empty vectors, as with no points,
  // count as equal.
  if (a.size() != b.size()) return false;
  for (std::size_t e = 0; e < a.size(); ++e) {
    // Comparing the doubles with == would accept 0.0 for -0.0 and reject NaN against NaN, so the
    // patterns from bitsOf are compared instead.
    if (bitsOf(a[e]) != bitsOf(b[e])) return false;
  }
  return true;
}

bool sameBytes(const std::vector<int32_t>& a, const std::vector<int32_t>& b) { return a == b; }

// Mixed points: runs along x of a voxel lattice (coherent), random ones,
// some far outside the grid and some with a NaN coordinate.
std::vector<double> mixedPoints(int32_t n, double extent, uint64_t seed) {
  // A local generator with a fixed seed gives the same points on every call with the same
  // arguments.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> inside(-1.0, extent + 1.0);
  std::vector<double> xyz(3 * static_cast<std::size_t>(n));
  for (int32_t p = 0; p < n; ++p) {
    double q[3];
    // The kind changes every 97 points: 0 to 96 lie on the lattice, 97 to 193 are random, 194 to
    // 290 far away, 291 to 387 hold a bad coordinate, and 388 starts over. Counts up to 97
    // therefore see lattice points only.
    switch ((p / 97) % 4) {
      case 0:  // lattice, x fastest
        // Integer division makes x run 1 to 11, then y 1 to 9, then z 1 to 7. Point 12 gives x =
        // 2, y = 2, z = 1.
        q[0] = 1 + p % 11;
        q[1] = 1 + (p / 11) % 9;
        q[2] = 1 + (p / 99) % 7;
        break;
      case 1:
        for (double& c : q) c = inside(rng);
        break;
      case 2:
        // With extent 12 the draw lies in -1 to 13, which this stretches to -540 to 20: mostly far
        // below the grid, with a few that may still land inside.
        for (double& c : q) c = inside(rng) * 40 - 500;
        break;
      default:
        for (double& c : q) c = inside(rng);
        // Axis p % 3 and the parity of p together repeat every six points, so each axis meets both
        // NaN and minus infinity. Point 291 gets NaN in x, point 292 minus infinity in y.
        q[p % 3] = p % 2 ? std::nan("") : -std::numeric_limits<double>::infinity();
    }
    // Coordinates are stored as all x, then all y, then all z. The modules receive this layout,
    // not triples.
    for (int a = 0; a < 3; ++a) xyz[p + a * static_cast<std::size_t>(n)] = q[a];
  }
  return xyz;
}

// Values lie in -4 to 28, so weights and reference data made here can be negative too.
std::vector<double> randomVolume(std::size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-4.0, 28.0);
  std::vector<double> v(size);
  for (double& x : v) x = u(rng);
  return v;
}

// ---- CubeSample ----------------------------------------------------------------

struct SampleRun {
  std::vector<double> values, weights, grad[3], derivs;
  std::vector<int32_t> indices;
};

// The grid is fixed at 13 x 11 x 9, so vol must hold 1287 values per channel. Leaving out the path
// selects the best one, which is how the baseline is made.
SampleRun sample(const std::vector<double>& xyz, int32_t n, const std::vector<double>& vol, int32_t channels,
                 bool with_gradient, int32_t threads, kernel::CodePath path = kernel::bestCodePath()) {
  const int32_t nx = 13, ny = 11, nz = 9;
  SampleRun r;
  const std::size_t np = static_cast<std::size_t>(n);
  // Outputs start at -1, so an element that one run writes and another skips shows up as a
  // difference, except where the written value is itself -1.
  r.values.assign(np * channels, -1.0);
  r.weights.assign(64 * np, -1.0);
  r.indices.assign(64 * np, -1);
  for (auto& g : r.grad) g.assign(with_gradient ? np * channels : 0, -1.0);
  r.derivs.assign(with_gradient ? 192 * np : 0, -1.0);
  // Null pointers are passed explicitly because data() of an empty vector need not be null.
  cubesample::SampleOutputs out = {r.values.data(), r.weights.data(), r.indices.data(),
                                   {with_gradient ? r.grad[0].data() : nullptr, with_gradient ? r.grad[1].data() : nullptr,
                                    with_gradient ? r.grad[2].data() : nullptr},
                                   with_gradient ? r.derivs.data() : nullptr};
  cubesample::samplePoints({xyz.data(), n}, {vol.data(), nx, ny, nz, channels}, {{-0.5, 0.25, 0}, {1, 1.25, 0.75}},
                           with_gradient, out, path, threads);
  return r;
}

TEST(ThreadCounts, CubeSampleHasTheBitsOfOneThread) {
  for (int32_t n : kPointCounts) {
    const std::vector<double> xyz = mixedPoints(n, 12, 31 + n);
    for (int32_t channels : {1, 3}) {
      const std::vector<double> vol = randomVolume(13 * 11 * 9 * static_cast<std::size_t>(channels), 5);
      for (bool with_gradient : {false, true}) {
        // One baseline serves all thread counts and paths below, since none of them may change a
        // bit.
        const SampleRun one = sample(xyz, n, vol, channels, with_gradient, 1);
        for (int32_t threads : kThreadCounts) {
         for (kernel::CodePath path : kernel::supportedCodePaths()) {
          // sameBytes returns only true or false, so this trace is what names the failing
          // combination.
          SCOPED_TRACE(testing::Message() << n << " points, C " << channels << ", gradient " << with_gradient << ", "
                                          << threads << " threads, " << kernel::codePathName(path));
          const SampleRun many = sample(xyz, n, vol, channels, with_gradient, threads, path);
          EXPECT_TRUE(sameBytes(one.values, many.values));
          EXPECT_TRUE(sameBytes(one.weights, many.weights));
          EXPECT_TRUE(sameBytes(one.indices, many.indices));
          // Without a gradient these vectors are empty on both sides and compare equal.
          for (int a = 0; a < 3; ++a) EXPECT_TRUE(sameBytes(one.grad[a], many.grad[a]));
          EXPECT_TRUE(sameBytes(one.derivs, many.derivs));
         }
        }
      }
    }
  }
}

// ---- CoefScatter ---------------------------------------------------------------

struct Table {
  // There are n points with 64 taps each and 3 values per point. Indices count from 0 and must
  // stay below m, the number of rows that the scatter's output has for each of its 3 columns.
  int32_t n, m;
  std::vector<double> values, weights;
  std::vector<int32_t> indices;
};

// The sampler's table of mixed points (runs of shared columns, clamped
// taps), or random taps.
Table tapTable(int32_t n, bool random_taps, int32_t m_random) {
  // m must equal the node count of the grid inside sample, 1287, or the sampler's indices would
  // not fit the output.
  Table t{n, 13 * 11 * 9, randomVolume(3 * static_cast<std::size_t>(n), 8), {}, {}};
  const std::vector<double> xyz = mixedPoints(n, 12, 77 + n);
  SampleRun r = sample(xyz, n, randomVolume(13 * 11 * 9, 4), 1, false, 1);
  t.weights = r.weights;
  t.indices = r.indices;
  if (random_taps) {
    std::mt19937_64 rng(n);
    // m_random must be at least 1 here, as the distribution needs 0 <= m_random - 1. Without
    // random taps it is not read and may be 0.
    std::uniform_int_distribution<int32_t> index(0, m_random - 1);
    t.m = m_random;
    for (int32_t& i : t.indices) i = index(rng);
  }
  return t;
}

// A deformation's table: every voxel of a box is a point inside a coarse
// grid with a margin (unclamped 4 x 4 x 4 blocks, runs of points sharing
// theirs), but for a few points outside the grid and one NaN point.
Table blockTable(int32_t n) {
  const int32_t nx = 11, ny = 11, nz = 15, box = 21;
  std::vector<double> xyz(3 * static_cast<std::size_t>(n));
  for (int32_t p = 0; p < n; ++p) {
    // The divisions are done in integers before the sum. Point 463 = 441 + 21 + 1 gives (2, 2, 2).
    double q[3] = {1.0 + p % box, 1.0 + (p / box) % box, 1.0 + p / (box * box)};
    if (p % 997 == 500) q[1] = -50;       // clamped: taps that share indices
    // With n = 1 this is point 0, so the whole table comes from the NaN point.
    if (p == n / 2) q[0] = std::nan("");
    for (int a = 0; a < 3; ++a) xyz[p + a * static_cast<std::size_t>(n)] = q[a];
  }
  Table t{n, nx * ny * nz, randomVolume(3 * static_cast<std::size_t>(n), 12), {}, {}};
  t.weights.assign(64 * static_cast<std::size_t>(n), 0.0);
  t.indices.assign(64 * static_cast<std::size_t>(n), 0);
  // No image and no channels: only the weights and indices are asked for, and the value and
  // gradient outputs are null.
  cubesample::samplePoints({xyz.data(), n}, {nullptr, nx, ny, nz, 0}, {{-5, -5, -5}, {3, 3, 2}}, false,
                           {nullptr, t.weights.data(), t.indices.data(), {nullptr, nullptr, nullptr}, nullptr});
  return t;
}

std::vector<double> scatter(const Table& t, int32_t threads, kernel::CodePath path = kernel::bestCodePath()) {
  std::vector<double> out(3 * static_cast<std::size_t>(t.m));
  // Starting values cycle through 0, 0.25 up to 1.5, so a run that treats existing contents
  // differently from the baseline is exposed.
  for (std::size_t e = 0; e < out.size(); ++e) out[e] = 0.25 * static_cast<double>(e % 7);  // added onto
  coefscatter::scatterAll({t.values.data(), t.weights.data(), out.data(), t.indices.data(), t.n, t.m}, threads, path);
  return out;
}

TEST(ThreadCounts, CoefScatterHasTheBitsOfOneThread) {
  for (int32_t n : kPointCounts) {
    // With m = 5 the 64 taps of a point must repeat indices, which makes many additions meet in
    // one element; with 40000 they are spread thin. The 0 of the first pair goes unused.
    for (auto [random_taps, m] : {std::pair{false, 0}, std::pair{true, 5}, std::pair{true, 40000}}) {
      const Table t = tapTable(n, random_taps, m);
      const std::vector<double> one = scatter(t, 1);
      for (int32_t threads : kThreadCounts) {
        for (kernel::CodePath path : kernel::supportedCodePaths()) {
          SCOPED_TRACE(testing::Message() << n << " points, M " << t.m << ", " << threads << " threads, "
                                          << kernel::codePathName(path));
          EXPECT_TRUE(sameBytes(one, scatter(t, threads, path)));
        }
      }
    }
  }
}

TEST(ThreadCounts, CoefScatterOnBlocksHasTheBitsOfOneThread) {
  for (int32_t n : kPointCounts) {
    const Table t = blockTable(n);
    const std::vector<double> one = scatter(t, 1);
    for (int32_t threads : kThreadCounts) {
      for (kernel::CodePath path : kernel::supportedCodePaths()) {
        SCOPED_TRACE(testing::Message() << n << " points, " << threads << " threads, " << kernel::codePathName(path));
        EXPECT_TRUE(sameBytes(one, scatter(t, threads, path)));
      }
    }
  }
}

TEST(ThreadCounts, FirstBadTapIsTheFirstInTapOrder) {
  Table t = tapTable(3 * 2048 + 1001, false, 0);
  const int64_t taps = 64 * static_cast<int64_t>(t.n);
  // The context points into t, so the indices changed below are seen without rebuilding it. The
  // output is null because only the indices are checked.
  const coefscatter::ScatterContext ctx = {t.values.data(), t.weights.data(), nullptr, t.indices.data(), t.n, t.m};
  for (int32_t threads : {1, 4, 64}) EXPECT_EQ(coefscatter::firstBadTap(ctx, threads), -1);
  // Bad taps are planted from the back (457279, 70000, 5) and left in place. Each new one precedes
  // those already there, so the answer must move to it even when another thread's share holds a
  // later one.
  for (int64_t bad : {taps - 1, int64_t{70000}, int64_t{5}}) {
    // Odd positions get m, one past the last row, and even ones a negative index, which tries both
    // ends of the range.
    t.indices[bad] = bad % 2 ? t.m : -3;
    for (int32_t threads : {1, 4, 64}) EXPECT_EQ(coefscatter::firstBadTap(ctx, threads), bad) << threads;
  }
}

// ---- BinPower ------------------------------------------------------------------

struct BinRun {
  double measure;
  std::vector<double> deriv[3];
};

BinRun binPower(const std::vector<double>& xyz, const std::vector<double>& ref, const std::vector<double>& weight,
                const std::vector<double>& image, int32_t n, double p, int32_t threads,
                kernel::CodePath path = kernel::bestCodePath()) {
  BinRun r{-1.0, {}};
  for (auto& d : r.deriv) d.assign(static_cast<std::size_t>(n), -1.0);
  // The input keeps a pointer to this array, so it must live until the evaluation returns.
  const double range[3] = {0.5, 0, 0};
  const binpower::BinnedPowerInput in = {n, xyz.data(), ref.data(), image.data(), 13, 11, 9,
                                         {{-0.5, 0.25, 0}, {1, 1.25, 0.75}}, range, p, weight.data()};
  binpower::evaluateBinnedPower(in, {&r.measure, {r.deriv[0].data(), r.deriv[1].data(), r.deriv[2].data()}},
                                path, threads);
  return r;
}

TEST(ThreadCounts, BinPowerHasTheBitsOfOneThread) {
  for (int32_t n : kPointCounts) {
    const std::vector<double> xyz = mixedPoints(n, 12, 55 + n);
    std::vector<double> ref = randomVolume(static_cast<std::size_t>(n), 9), weight = randomVolume(n, 10);
    // Only n = 7145 gets this, at index 7140. Once NaN enters a sum the result stays NaN and no
    // longer shows the order of the additions.
    if (n > 3000) ref[n - 5] = std::nan("");  // one NaN term in the running sum
    const std::vector<double> image = randomVolume(13 * 11 * 9, 6);
    for (double p : {2.0, 1.5}) {
      // Without the NaN point, a measure whose bits show the order of the sum.
      const int32_t finite_n = n > 3000 ? n - 10 : n;
      for (int32_t count : {n, finite_n}) {
        const BinRun one = binPower(xyz, ref, weight, image, count, p, 1);
        for (int32_t threads : kThreadCounts) {
          for (kernel::CodePath path : kernel::supportedCodePaths()) {
            SCOPED_TRACE(testing::Message() << count << " points, p " << p << ", " << threads << " threads, "
                                            << kernel::codePathName(path));
            const BinRun many = binPower(xyz, ref, weight, image, count, p, threads, path);
            EXPECT_SAME_BITS(one.measure, many.measure);
            for (int a = 0; a < 3; ++a) EXPECT_TRUE(sameBytes(one.deriv[a], many.deriv[a]));
          }
        }
      }
    }
  }
}

}  // namespace
