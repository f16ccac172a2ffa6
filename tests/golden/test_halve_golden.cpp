// CubeHalve on a fixed table of seeded volumes and axis sets, against the
// golden bits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden/golden_check.h"
#include "reference/halve_reference.h"
#include "standin/module_call.h"

namespace {

// Draws a seeded volume, halves it with the reference and then the module, and holds both hashes
// to one golden key. Bit a of set turns on halving along axis a, so set 4 halves only the third
// axis and 7 all three.
void checkCase(golden::GoldenTable& table, const int32_t n[3], int set, uint64_t seed) {
  golden::Stream s{seed};
  std::vector<double> v(static_cast<std::size_t>(n[0]) * n[1] * n[2]);
  for (double& x : v) x = s.in(-1000, 1000);
  const bool axes[3] = {(set & 1) != 0, (set & 2) != 0, (set & 4) != 0};
  const std::string name = "seed" + std::to_string(seed) + "_" + std::to_string(n[0]) + "x" + std::to_string(n[1]) +
                           "x" + std::to_string(n[2]) + "_axes" + std::to_string(set);
  // The reference gets its own copy of the extents, since n must still give the input shape for
  // the module's call below.
  int32_t m[3] = {n[0], n[1], n[2]};
  const std::vector<double> want = reference::halveVolume(v, m, axes);
  table.expectReference(name + " 0", golden::hashDoubles(want.data(), want.size()));
  const standin::CallResult r = standin::callModule(
      1, {standin::doubleArray({static_cast<mwSize>(n[0]), static_cast<mwSize>(n[1]), static_cast<mwSize>(n[2])}, v),
          standin::doubleArray({1, 3}, {double(axes[0]), double(axes[1]), double(axes[2])})});
  ASSERT_FALSE(r.error) << r.error->message;
  table.expectModule(name + " 0",
                     golden::hashDoubles(standin::doubles(r.outputs[0]), standin::numel(r.outputs[0])));
  standin::reset();
}

TEST(CubeHalveGolden, ShapesAndAxes) {
  golden::GoldenTable table("CubeHalve");
  const int32_t shapes[][3] = {{1, 1, 1}, {2, 3, 4}, {5, 1, 7}, {16, 17, 18}, {33, 2, 1}};
  // Five shapes with four axis sets take seeds 900 to 919. The seed is part of the key, so a shape
  // put in before the last shifts the later keys away from their golden lines; append instead.
  uint64_t seed = 900;
  for (const auto& n : shapes) {
    for (int set : {1, 2, 4, 7}) checkCase(table, n, set, seed++);
  }
}

// Many parts, so that a run with threads asked for shares them out.
TEST(CubeHalveGolden, ManyParts) {
  golden::GoldenTable table("CubeHalve");
  const int32_t n[3] = {90, 101, 37};
  checkCase(table, n, 7, 950);
}

}  // namespace
