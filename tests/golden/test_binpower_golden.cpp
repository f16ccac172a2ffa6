// BinPower on a fixed table of powers and lower edges, against the golden bits.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden/golden_check.h"
#include "reference/binpower_reference.h"
#include "standin/module_call.h"

namespace {

// One case of n points; its outputs for every output count.
void checkCase(golden::GoldenTable& table, const double range[3], double p, uint64_t seed, int32_t n,
               const std::string& name) {
      golden::Stream s{seed};
      const int32_t nx = 6, ny = 5, nz = 4;
      const int32_t ext[3] = {nx, ny, nz};
      std::vector<double> pts(3 * n), ref(n), w(n), image(nx * ny * nz);
      const double offset[3] = {0.25, -0.5, 0}, scale[3] = {1, 1.5, 0.75};
      for (int a = 0; a < 3; ++a) {
        for (int j = 0; j < n; ++j) pts[j + a * n] = offset[a] + s.in(-1, ext[a] + 2) * scale[a];
      }
      for (double& v : image) v = s.in(-30, 30);
      for (double& v : ref) v = s.in(-40, 40);
      for (double& v : w) v = s.unit();
      ref[3] = 1e6;  // a distance beyond the small-distance table

      const reference::BinPowerResult want =
          reference::binPower(pts, ref, image, nx, ny, nz, range, offset, scale, p, w);
      table.expectReference(name + " 0", golden::hashDoubles(&want.measure, 1));
      for (int a = 0; a < 3; ++a) {
        table.expectReference(name + " " + std::to_string(a + 1), golden::hashDoubles(want.deriv[a].data(), n));
      }
      for (int nlhs = 0; nlhs <= 4; ++nlhs) {
        const standin::CallResult r = standin::callModule(
            nlhs, {standin::doubleArray({n, 3}, pts), standin::doubleArray({n, 1}, ref),
                   standin::doubleArray({nx, ny, nz}, image),
                   standin::doubleArray({1, 3}, {range[0], range[1], range[2]}), standin::doubleArray({1, 1}),
                   standin::doubleArray({1, 3}, {offset[0], offset[1], offset[2]}),
                   standin::doubleArray({1, 3}, {scale[0], scale[1], scale[2]}), standin::doubleArray({1, 1}, {p}),
                   standin::doubleArray({n, 1}, w)});
        ASSERT_FALSE(r.error) << r.error->message;
        for (int slot = 0; slot < std::max(nlhs, 1); ++slot) {
          table.expectModule(name + " " + std::to_string(slot),
                             golden::hashDoubles(standin::doubles(r.outputs[slot]), standin::numel(r.outputs[slot])));
        }
        standin::reset();
      }
}

TEST(BinPowerGolden, PowersAndLowerEdges) {
  golden::GoldenTable table("BinPower");
  const double edges[][3] = {{0, 0, 0}, {-2, 0, 3}, {0.5, 0, 0.5}, {0.25, 0, -1.75}};
  const double powers[] = {0, 1, 1.5, 2};
  int index = 0;
  for (const auto& range : edges) {
    for (double p : powers) {
      checkCase(table, range, p, 200 + static_cast<uint64_t>(index), 40,
                "edge" + std::to_string(index / 4) + "_p" + std::to_string(index % 4));
      ++index;
    }
  }
}

// Enough points for several parts, so that a run with threads asked for
// (CUBETOOLS_THREADS) shares them out.
TEST(BinPowerGolden, ManyPoints) {
  golden::GoldenTable table("BinPower");
  const double range[3] = {0.5, 0, 0.5};
  checkCase(table, range, 1.5, 300, 5000, "many_p1.5");
}

}  // namespace
