// CubePrefilter on a fixed table of seeded volumes, against the golden bits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden/golden_check.h"
#include "reference/prefilter_reference.h"
#include "standin/module_call.h"

namespace {

void checkCase(golden::GoldenTable& table, int32_t nx, int32_t ny, int32_t nz, uint64_t seed, double size) {
  golden::Stream s{seed};
  std::vector<double> v(static_cast<std::size_t>(nx) * ny * nz);
  for (double& x : v) x = s.in(-size, size);
  const std::string name = "seed" + std::to_string(seed) + "_" + std::to_string(nx) + "x" + std::to_string(ny) +
                           "x" + std::to_string(nz);
  const std::vector<double> want = reference::splineCoefficients(v, nx, ny, nz);
  table.expectReference(name + " 0", golden::hashDoubles(want.data(), want.size()));
  const standin::CallResult r = standin::callModule(
      1, {standin::doubleArray({static_cast<mwSize>(nx), static_cast<mwSize>(ny), static_cast<mwSize>(nz)}, v)});
  ASSERT_FALSE(r.error) << r.error->message;
  table.expectModule(name + " 0",
                     golden::hashDoubles(standin::doubles(r.outputs[0]), standin::numel(r.outputs[0])));
  standin::reset();
}

// Single nodes, short lines (whole periods in the start), lines about the
// start's 40 terms, flat and thin volumes, values from 1e-3 to 1e6.
TEST(CubePrefilterGolden, Shapes) {
  golden::GoldenTable table("CubePrefilter");
  const int32_t shapes[][3] = {{1, 1, 1}, {2, 1, 1}, {1, 3, 1}, {1, 1, 20}, {21, 1, 1}, {40, 3, 2},
                               {5, 41, 2}, {3, 4, 39}, {17, 23, 1}, {9, 8, 7}, {80, 81, 1}, {1, 80, 81}};
  uint64_t seed = 700;
  for (const auto& n : shapes) {
    for (double size : {1e-3, 1.0, 1e6}) checkCase(table, n[0], n[1], n[2], seed++, size);
  }
}

// Many parts along z and slices, so that a run with threads asked for
// (CUBETOOLS_THREADS) shares them out.
TEST(CubePrefilterGolden, ManyParts) {
  golden::GoldenTable table("CubePrefilter");
  checkCase(table, 61, 47, 33, 800, 1000.0);
}

}  // namespace
