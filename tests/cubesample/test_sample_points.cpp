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

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SamplePoints, EveryCodePathGivesTheReferenceBits) {
  std::mt19937_64 rng(41);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (kernel::CodePath path : kernel::supportedCodePaths()) {
    for (int32_t n : {0, 1, 7, 8, 9, 33}) {
      for (int32_t channels = 0; channels <= 3; ++channels) {
        for (bool with_gradient : {false, true}) {
          SCOPED_TRACE(std::string(kernel::codePathName(path)) + " n " + std::to_string(n) + " channels " +
                       std::to_string(channels) + (with_gradient ? " gradient" : ""));
          const int32_t nx = 1 + static_cast<int32_t>(unit(rng) * 7), ny = 1 + static_cast<int32_t>(unit(rng) * 7),
                        nz = 1 + static_cast<int32_t>(unit(rng) * 7);
          const int32_t ext[3] = {nx, ny, nz};
          const double offset[3] = {0.5, -1, 0}, scale[3] = {1.5, 1, -0.75};
          std::vector<double> pts(3 * n), vol(static_cast<std::size_t>(nx) * ny * nz * channels);
          for (double& v : vol) v = 200 * unit(rng) - 100;
          for (int p = 0; p < n; ++p) {
            for (int a = 0; a < 3; ++a) {
              double u = unit(rng) * (ext[a] + 4) - 2;
              if (p % 9 == 4) u = (a == 0 ? 1e300 : -1e15);
              if (p % 11 == 5 && a == 1) u = kNaN;
              if (p % 13 == 6 && a == 2) u = kInf;
              pts[p + a * n] = offset[a] + u * scale[a];
            }
          }
          const std::size_t cells = static_cast<std::size_t>(n) * channels;
          std::vector<double> values(cells), w(64 * n), grad[3] = {std::vector<double>(cells), std::vector<double>(cells),
                                                                   std::vector<double>(cells)},
                                                       dw(192 * n);
          std::vector<int32_t> k(64 * n);
          const kernel::GridMapping m = {{offset[0], offset[1], offset[2]}, {scale[0], scale[1], scale[2]}};
          cubesample::samplePoints({pts.data(), n}, {vol.data(), nx, ny, nz, channels}, m, with_gradient,
                                   {values.data(), w.data(), k.data(), {grad[0].data(), grad[1].data(), grad[2].data()},
                                    dw.data()},
                                   path);
          for (int32_t p = 0; p < n; ++p) {
            const reference::PointSample r =
                reference::samplePoint(pts.data(), n, p, vol.data(), nx, ny, nz, channels, offset, scale);
            for (int t = 0; t < 64; ++t) {
              EXPECT_SAME_BITS(w[64 * p + t], r.weight[t]);
              EXPECT_EQ(k[64 * p + t], r.index[t]);
            }
            for (int32_t c = 0; c < channels; ++c) {
              EXPECT_SAME_BITS(values[p + c * n], r.value[c]);
              for (int a = 0; a < 3 && with_gradient; ++a) EXPECT_SAME_BITS(grad[a][p + c * n], r.grad[a][c]);
            }
            for (int e = 0; e < 192 && with_gradient; ++e) EXPECT_SAME_BITS(dw[192 * p + e], r.dweight[e]);
          }
        }
      }
    }
  }
}

// Outputs that are not wanted are not written.
TEST(SamplePoints, LeavesUnwantedOutputsAlone) {
  const std::vector<double> pts = {2.5, 3.5, 1.5}, vol(64, 1.0);
  std::vector<double> values(1, -7.0);
  for (kernel::CodePath path : kernel::supportedCodePaths()) {
    cubesample::samplePoints({pts.data(), 1}, {vol.data(), 4, 4, 4, 1}, {{0, 0, 0}, {1, 1, 1}}, false,
                             {nullptr, nullptr, nullptr, {nullptr, nullptr, nullptr}, nullptr}, path);
    EXPECT_EQ(values[0], -7.0);
  }
}

}  // namespace
