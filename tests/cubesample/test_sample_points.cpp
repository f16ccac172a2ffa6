// Every code path of the sampler, forced, against the reference, bit for bit.
#include "cubesample/sample_points.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/bits.h"
#include "reference/spline_reference.h"

namespace {

// Runs the sampler directly, without the host layer, on each code path the machine supports, and
// compares its outputs bit for bit with the reference. One helper allocates the outputs, calls the
// sampler and checks them, and the tests feed it random points, then fractions near the bottom of
// the double range. A last test calls the sampler with no outputs at all.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
  // Stored column by column: all x, then all y, then all z. The point count is derived from the
  // size, so it must be a multiple of 3.
  std::vector<double> pts;  // N x 3
  std::vector<double> vol;  // nx x ny x nz x channels
  int32_t ext[3];
  int32_t channels;
  double offset[3], scale[3];
};

// Every output of the sampler on one path against the reference, bit for bit.
void expectReferenceBits(const Case& c, bool with_gradient, kernel::CodePath path) {
  const int32_t n = static_cast<int32_t>(c.pts.size() / 3), nx = c.ext[0], ny = c.ext[1], nz = c.ext[2];
  const int32_t channels = c.channels;
  const std::size_t cells = static_cast<std::size_t>(n) * channels;
  // Sized exactly from the point and channel counts. With no points or no channels some are empty,
  // and the loops below then check nothing for them.
  std::vector<double> values(cells), w(64 * n), grad[3] = {std::vector<double>(cells), std::vector<double>(cells),
                                                           std::vector<double>(cells)},
                                               dw(192 * n);
  std::vector<int32_t> k(64 * n);
  const kernel::GridMapping m = {{c.offset[0], c.offset[1], c.offset[2]}, {c.scale[0], c.scale[1], c.scale[2]}};
  // The gradient buffers are passed in either case; with_gradient decides whether their contents
  // are compared.
  cubesample::samplePoints({c.pts.data(), n}, {c.vol.data(), nx, ny, nz, channels}, m, with_gradient,
                           {values.data(), w.data(), k.data(), {grad[0].data(), grad[1].data(), grad[2].data()},
                            dw.data()},
                           path);
  for (int32_t p = 0; p < n; ++p) {
    const reference::PointSample r =
        reference::samplePoint(c.pts.data(), n, p, c.vol.data(), nx, ny, nz, channels, c.offset, c.scale);
    for (int t = 0; t < 64; ++t) {
      EXPECT_SAME_BITS(w[64 * p + t], r.weight[t]);
      EXPECT_EQ(k[64 * p + t], r.index[t]);
    }
    for (int32_t ch = 0; ch < channels; ++ch) {
      EXPECT_SAME_BITS(values[p + ch * n], r.value[ch]);
      for (int a = 0; a < 3 && with_gradient; ++a) EXPECT_SAME_BITS(grad[a][p + ch * n], r.grad[a][ch]);
    }
    for (int e = 0; e < 192 && with_gradient; ++e) EXPECT_SAME_BITS(dw[192 * p + e], r.dweight[e]);
  }
}

TEST(SamplePoints, EveryCodePathGivesTheReferenceBits) {
  std::mt19937_64 rng(41);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (kernel::CodePath path : kernel::supportedCodePaths()) {
    // Counts just below, at and just above 8, and one past 32, so that a path taking several
    // points at once also has to deal with leftovers.
    for (int32_t n : {0, 1, 7, 8, 9, 33}) {
      // 4 and 7 channels take several passes over the taps (3 + 1, 3 + 3 + 1).
      for (int32_t channels : {0, 1, 2, 3, 4, 7}) {
        for (bool with_gradient : {false, true}) {
          SCOPED_TRACE(std::string(kernel::codePathName(path)) + " n " + std::to_string(n) + " channels " +
                       std::to_string(channels) + (with_gradient ? " gradient" : ""));
          // Extents run from 1 to 7, so some axes have fewer nodes than the four taps. The braces
          // draw them in order x, y, z, and the negative z scale mirrors that axis.
          Case c = {{}, {}, {1 + static_cast<int32_t>(unit(rng) * 7), 1 + static_cast<int32_t>(unit(rng) * 7),
                             1 + static_cast<int32_t>(unit(rng) * 7)},
                    channels, {0.5, -1, 0}, {1.5, 1, -0.75}};
          c.pts.resize(3 * n);
          c.vol.resize(static_cast<std::size_t>(c.ext[0]) * c.ext[1] * c.ext[2] * channels);
          for (double& v : c.vol) v = 200 * unit(rng) - 100;
          for (int p = 0; p < n; ++p) {
            for (int a = 0; a < 3; ++a) {
              double u = unit(rng) * (c.ext[a] + 4) - 2;
              // The odd values start at points 4, 5 and 6, so from 7 points up a run holds a huge
              // coordinate, a NaN and an infinity beside ordinary neighbours.
              if (p % 9 == 4) u = (a == 0 ? 1e300 : -1e15);
              if (p % 11 == 5 && a == 1) u = kNaN;
              if (p % 13 == 6 && a == 2) u = kInf;
              c.pts[p + a * n] = c.offset[a] + u * c.scale[a];
            }
          }
          expectReferenceBits(c, with_gradient, path);
        }
      }
    }
  }
}

// Fractions so small that the weights near the smallest magnitudes where
// the fused quotient is proven, and below them, where blocks fall back to
// the division: both must keep the reference bits.
TEST(SamplePoints, TinyFractionsGiveTheReferenceBits) {
  // The last basis value times 6 is the cube of the fraction: 1e-105 gives 1e-315, already below
  // the normal range, and 5e-324 gives 0. 2^-107 on all three axes gives a product of 2^-963.
  const double fractions[] = {0x1p-100, 0x1p-106, 0x1p-107, 0x1p-320, 1e-105, 5e-324, -0.0, -0x1p-60, 0.5};
  // Offset 0 and scale 1 hand the fractions on unchanged; adding any ordinary offset would round
  // the tiny ones away.
  Case c = {{}, std::vector<double>(5 * 5 * 5), {5, 5, 5}, 1, {0, 0, 0}, {1, 1, 1}};
  // The coefficients run from -8.25 to 7.75 and are never 0, so no tap drops out of a sum.
  for (std::size_t i = 0; i < c.vol.size(); ++i) c.vol[i] = static_cast<double>(i % 17) - 8.25;
  std::vector<double> axis[3];
  for (double fx : fractions) {
    for (double fy : fractions) {
      for (double fz : fractions) {
        // One point in three sits on node 2, so one tiny factor is not alone.
        axis[0].push_back(fx + (axis[0].size() % 3 == 0 ? 2.0 : 0.0));
        // y and z keep their fraction at each of the 9^3 = 729 points. In x, adding 2.0 swallows
        // the tiny ones: 2 + 2^-100 is exactly 2.
        axis[1].push_back(fy);
        axis[2].push_back(fz);
      }
    }
  }
  // Joins the three axes end to end, which is the N x 3 layout the sampler reads.
  for (int a = 0; a < 3; ++a) c.pts.insert(c.pts.end(), axis[a].begin(), axis[a].end());
  for (kernel::CodePath path : kernel::supportedCodePaths()) {
    for (bool with_gradient : {false, true}) {
      SCOPED_TRACE(std::string(kernel::codePathName(path)) + (with_gradient ? " gradient" : ""));
      expectReferenceBits(c, with_gradient, path);
    }
  }
}

// Outputs that are not wanted are not written.
TEST(SamplePoints, LeavesUnwantedOutputsAlone) {
  const std::vector<double> pts = {2.5, 3.5, 1.5}, vol(64, 1.0);
  std::vector<double> values(1, -7.0);
  for (kernel::CodePath path : kernel::supportedCodePaths()) {
    // Each output pointer is null, so the sampler has to test for a missing output before storing
    // to it.
    cubesample::samplePoints({pts.data(), 1}, {vol.data(), 4, 4, 4, 1}, {{0, 0, 0}, {1, 1, 1}}, false,
                             {nullptr, nullptr, nullptr, {nullptr, nullptr, nullptr}, nullptr}, path);
    EXPECT_EQ(values[0], -7.0);
  }
}

}  // namespace
