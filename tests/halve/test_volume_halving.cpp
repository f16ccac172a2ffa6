// The halving against the transcription of halve_volume.m, bit for bit, on
// every code path and thread count.
#include "halve/volume_halving.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden/golden_file.h"
#include "kernel/bits.h"
#include "reference/halve_reference.h"

namespace {

// Runs halve::halveVolume on seeded random volumes and requires the bits of reference::halveVolume
// for each axis set, code path and thread count tried. The reference runs once per shape and axis
// set, and its result serves all the runs that follow, so neither path nor thread count may change
// a bit. A separate test covers a volume with an extent of 0.
std::vector<double> randomVolume(const int32_t n[3], uint64_t seed) {
  golden::Stream r{seed};
  std::vector<double> v(static_cast<std::size_t>(n[0]) * n[1] * n[2]);
  for (double& x : v) x = r.in(-100, 100);
  return v;
}

// Axes of 1 to 6 nodes (odd and even, the clamps at both ends), 39 to 41,
// thin, flat, 2-D and 1-D volumes, one of several parts per axis.
TEST(VolumeHalving, EveryShapeAxisSetPathAndThreadCountAsTheOctaveSteps) {
  std::vector<std::vector<int32_t>> shapes = {{1, 1, 1}, {2, 2, 2}, {3, 1, 1}, {1, 4, 1}, {1, 1, 5}, {6, 5, 4},
                                              {39, 40, 41}, {81, 80, 1}, {1, 41, 40}, {17, 23, 1}, {7, 1, 9},
                                              {200, 190, 3}, {3, 190, 200}};
  uint64_t seed = 1;
  for (const auto& s : shapes) {
    const int32_t n[3] = {s[0], s[1], s[2]};
    const std::vector<double> in = randomVolume(n, seed++);
    for (int set = 0; set < 8; ++set) {
      const bool axes[3] = {(set & 1) != 0, (set & 2) != 0, (set & 4) != 0};
      // The reference writes the halved extents into m; n must stay as it is for the calls below.
      int32_t m[3] = {n[0], n[1], n[2]};
      const std::vector<double> want = reference::halveVolume(in, m, axes);
      for (int a = 0; a < 3; ++a) EXPECT_EQ(halve::halvedExtent(n[a], axes[a]), m[a]);
      for (kernel::CodePath path : kernel::supportedCodePaths()) {
        for (int32_t threads : {1, 3, 16}) {
          // A fresh, zeroed buffer for each run, so values left by an earlier path or thread count
          // cannot hide an element that was not written.
          std::vector<double> out(want.size());
          halve::halveVolume(in.data(), n, axes, out.data(), path, threads);
          const std::string what = std::to_string(n[0]) + "x" + std::to_string(n[1]) + "x" + std::to_string(n[2]) +
                                   " axes " + std::to_string(set) + " " + kernel::codePathName(path) + " " +
                                   std::to_string(threads);
          for (std::size_t i = 0; i < want.size(); ++i) {
            // ASSERT stops at the first differing element instead of reporting thousands.
            ASSERT_EQ(bitsOf(out[i]), bitsOf(want[i])) << what << ", element " << i;
          }
        }
      }
    }
  }
}

TEST(VolumeHalving, EmptyVolumesWriteNothing) {
  const int32_t n[3] = {0, 4, 5};
  const bool axes[3] = {true, true, true};
  // Serves as both input and output: a single write of anything but 3 would show. One cell is
  // enough, as 0 * 4 * 5 elements are to be read.
  double cell = 3;
  halve::halveVolume(&cell, n, axes, &cell);
  EXPECT_EQ(cell, 3);
  EXPECT_EQ(halve::halvedExtent(0, true), 0);
}

}  // namespace
