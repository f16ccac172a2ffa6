// CoefScatter on tap tables that sampling produced, against the golden bits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden/golden_check.h"
#include "reference/scatter_reference.h"
#include "reference/spline_reference.h"
#include "standin/module_call.h"

namespace {

// Checks one table of n points with 64 taps each: the reference sampler makes the weights and
// indices, then the reference scatter and the module get the same ones. The seed and the order of
// draws fix the inputs, so a draw added or moved changes the hashes.
void checkTable(golden::GoldenTable& table, uint64_t seed, int32_t n) {
    golden::Stream s{100 + seed};
    // nx runs from 2 to 7, ny and nz from 1 to 6, so m lies between 2 and 252.
    const int32_t nx = 2 + static_cast<int32_t>(s.next() % 6), ny = 1 + static_cast<int32_t>(s.next() % 6);
    const int32_t nz = 1 + static_cast<int32_t>(s.next() % 6), m = nx * ny * nz;
    const int32_t ext[3] = {nx, ny, nz};
    // Points and values are n by 3, one column per axis; taps are 64 by n, so point p owns entries
    // 64 * p to 64 * p + 63.
    std::vector<double> pts(3 * n), values(3 * n), w(64 * n);
    std::vector<int32_t> k(64 * n);
    for (int a = 0; a < 3; ++a) {
      for (int p = 0; p < n; ++p) pts[p + a * n] = s.in(-3, ext[a] + 4);  // some outside: shared clamped taps
    }
    for (double& v : values) v = s.in(-10, 10);
    const double zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
    // Only the weights and indices of a sample are used below, so the volume stays at zero.
    const std::vector<double> vol(m, 0.0);
    for (int32_t p = 0; p < n; ++p) {
      const reference::PointSample ps = reference::samplePoint(pts.data(), n, p, vol.data(), nx, ny, nz, 1, zero, one);
      for (int t = 0; t < 64; ++t) w[64 * p + t] = ps.weight[t], k[64 * p + t] = ps.index[t];
    }
    const std::string key = "seed" + std::to_string(seed) + " 0";
    const std::vector<double> want = reference::scatter(values, w, k, n, m);
    table.expectReference(key, golden::hashDoubles(want.data(), want.size()));

    const standin::CallResult r = standin::callModule(
        1, {standin::doubleArray({n, 3}, values), standin::doubleArray({64, n}, w), standin::int32Array({64, n}, k),
            standin::doubleArray({1, 1}, {static_cast<double>(m)})});
    ASSERT_FALSE(r.error) << r.error->message;
    table.expectModule(key, golden::hashDoubles(standin::doubles(r.outputs[0]), standin::numel(r.outputs[0])));
    standin::reset();
}

TEST(CoefScatterGolden, TapTablesFromSampling) {
  golden::GoldenTable table("CoefScatter");
  for (uint64_t seed = 1; seed <= 4; ++seed) checkTable(table, seed, 30);
}

// Enough taps for several parts, so that a run with threads asked for
// (CUBETOOLS_THREADS) shares them out.
TEST(CoefScatterGolden, ManyTaps) {
  golden::GoldenTable table("CoefScatter");
  // 3000 points with 64 taps each make 192000 taps.
  checkTable(table, 5, 3000);
}

}  // namespace
