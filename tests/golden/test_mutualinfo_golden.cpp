// MutualInfo on a fixed table of bin counts and lower edges, against the
// golden bits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden/golden_check.h"
#include "mutualinfo/mutual_info.h"
#include "mutualinfo/mutual_info_reference.h"
#include "standin/module_call.h"

namespace {

// One case of n points; its outputs for every output count. Image and
// reference values run a little beyond the nbins bins on both sides, so
// that some points are clamped.
void checkCase(golden::GoldenTable& table, const double range[3], int32_t nbins, uint64_t seed, int32_t n,
               const std::string& name) {
  golden::Stream s{seed};
  const int32_t nx = 6, ny = 5, nz = 4;
  const int32_t ext[3] = {nx, ny, nz};
  std::vector<double> pts(3 * n), ref(n), w(n), image(nx * ny * nz);
  const double offset[3] = {0.25, -0.5, 0}, scale[3] = {1, 1.5, 0.75};
  for (int a = 0; a < 3; ++a) {
    for (int j = 0; j < n; ++j) pts[j + a * n] = offset[a] + s.in(-1, ext[a] + 2) * scale[a];
  }
  for (double& v : image) v = range[0] + s.in(-1, nbins + 1);
  for (double& v : ref) v = range[2] + s.in(-0.5, nbins + 0.5);
  for (double& v : w) v = s.unit();

  const reference::MutualInfoResult want = reference::mutualInfo(pts, ref, image, nx, ny, nz, range, nbins, offset,
                                                                 scale, w, mutualinfo::pointsPerPart(nbins));
  table.expectReference(name + " 0", golden::hashDoubles(&want.measure, 1));
  for (int a = 0; a < 3; ++a) {
    table.expectReference(name + " " + std::to_string(a + 1), golden::hashDoubles(want.deriv[a].data(), n));
  }
  for (int nlhs = 0; nlhs <= 4; ++nlhs) {
    const standin::CallResult r = standin::callModule(
        nlhs, {standin::doubleArray({n, 3}, pts), standin::doubleArray({n, 1}, ref),
               standin::doubleArray({nx, ny, nz}, image), standin::doubleArray({1, 3}, {range[0], range[1], range[2]}),
               standin::doubleArray({1, 1}, {static_cast<double>(nbins)}),
               standin::doubleArray({1, 3}, {offset[0], offset[1], offset[2]}),
               standin::doubleArray({1, 3}, {scale[0], scale[1], scale[2]}), standin::doubleArray({n, 1}, w)});
    ASSERT_FALSE(r.error) << r.error->message;
    for (int slot = 0; slot < std::max(nlhs, 1); ++slot) {
      table.expectModule(name + " " + std::to_string(slot),
                         golden::hashDoubles(standin::doubles(r.outputs[slot]), standin::numel(r.outputs[slot])));
    }
    standin::reset();
  }
}

TEST(MutualInfoGolden, BinCountsAndLowerEdges) {
  golden::GoldenTable table("MutualInfo");
  const double edges[][3] = {{0, 0, 0}, {-2, 0, 3}, {0.5, 0, 0.5}, {0.25, 0, -1.75}};
  const int32_t bins[] = {1, 4, 16, 50};
  int index = 0;
  for (const auto& range : edges) {
    for (int32_t nbins : bins) {
      checkCase(table, range, nbins, 500 + static_cast<uint64_t>(index), 40,
                "edge" + std::to_string(index / 4) + "_bins" + std::to_string(nbins));
      ++index;
    }
  }
}

// Several parts, so that a run with threads asked for (CUBETOOLS_THREADS)
// shares them out; and a bin count whose parts are larger.
TEST(MutualInfoGolden, ManyPoints) {
  golden::GoldenTable table("MutualInfo");
  const double range[3] = {0.5, 0, 0.5};
  checkCase(table, range, 32, 600, 3 * 8192 + 77, "many_bins32");
  checkCase(table, range, 120, 601, 2 * 16384 + 5, "many_bins120");
}

}  // namespace
