// The chain on plain arrays: the same bits as the plain references' chain
// on every code path, thread count and slice size.
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "golden/golden_file.h"
#include "kernel/bits.h"
#include "reference/chain_reference.h"
#include "reference/test_share.h"
#include "warppower/warp_power.h"

namespace {

// Fixture draws all inputs of the chain from one seeded stream, and input() wraps them as
// pointers, so the Fixture must outlive each evaluation. The main test lets the plain reference
// compute the measure and gradient once per affine setting, then requires the same bits from
// evaluateWarpPower for each chosen path, thread count and slice size, with and without a
// gradient. The other test runs the chain on no points.
struct Fixture {
  // Extents and scales differ between the axes in both grids, so swapped axes would change the
  // result.
  reference::Grid dg = {{7, 6, 5}, {-5, -4, -3}, {2.5, 2, 3}};
  reference::Grid ig = {{10, 9, 8}, {0.5, -0.25, 0.75}, {1.25, 1, 1.5}};
  std::vector<double> pts, C, ref, w, image;
  // Read as three rows of four this is close to the identity: 1.02, 0.97 and 1.01 sit at positions
  // 0, 5 and 10.
  reference::Affine A = {1.02, -0.08, 0.05, -0.3, 0.06, 0.97, -0.04, 0.2, -0.03, 0.09, 1.01, 0.1};
  double range[3] = {0.5, 0, -0.25};

  explicit Fixture(int32_t n) {
    // All arrays draw from this stream in order, so an added draw changes everything after it.
    // Expected results are computed from the same arrays, so no stored values need updating.
    golden::Stream s{901};
    pts.resize(3 * n);
    for (int a = 0; a < 3; ++a) {
      // Along x the points cover 0.5 to 14.25, 11 spacings, while 10 nodes span only 9, so some
      // points can fall outside the image.
      for (int32_t j = 0; j < n; ++j) pts[j + a * n] = ig.offset[a] + s.in(0, ig.ext[a] + 1) * ig.scale[a];
    }
    for (int32_t j = 0; j < n; ++j) {
      ref.push_back(s.in(-20, 20));
      w.push_back(s.unit());
    }
    for (int32_t k = 0; k < 3 * dg.nodes(); ++k) C.push_back(s.in(-1, 1));
    for (int32_t k = 0; k < ig.nodes(); ++k) image.push_back(s.in(-15, 15));
    // Runs of points with one stencil, as a voxel grid gives: the scatter's
    // run path.
    for (int32_t j = 1; j < n; j += 3) {
      // Points 0 and 1 coincide, as do 3 and 4, while 2 stands alone. Their reference values and
      // weights still differ.
      for (int a = 0; a < 3; ++a) pts[j + a * n] = pts[j - 1 + a * n];
    }
  }

  warppower::WarpPowerInput input(bool with_affine) const {
    warppower::WarpPowerInput in;
    in.npoints = static_cast<int32_t>(ref.size());
    in.pts = pts.data();
    in.deformation = C.data();
    in.ref_data = ref.data();
    in.image = image.data();
    for (int a = 0; a < 3; ++a) {
      in.deformation_extent[a] = dg.ext[a];
      in.deformation_mapping.offset[a] = dg.offset[a];
      in.deformation_mapping.scale[a] = dg.scale[a];
      in.image_extent[a] = ig.ext[a];
      in.image_mapping.offset[a] = ig.offset[a];
      in.image_mapping.scale[a] = ig.scale[a];
    }
    in.range = range;
    // This must match the 1.5 that the test passes to reference::chain.
    in.exponent = 1.5;
    in.point_weight = w.data();
    // Null means no affine step; the test pairs it with a default-built reference::Affine.
    in.affine = with_affine ? A.data() : nullptr;
    return in;
  }
};

std::vector<uint64_t> bitsOfAll(const std::vector<double>& v) {
  std::vector<uint64_t> b;
  for (double x : v) b.push_back(bitsOf(x));
  return b;
}

TEST(WarpPowerWork, SameBitsOnEveryPathThreadCountAndSlice) {
  const int32_t n = 3000;
  const Fixture f(n);
  int64_t cases = 0;
  for (bool with_affine : {false, true}) {
    const reference::ChainResult want = reference::chain(f.pts, f.C, f.dg, f.ref, f.image, f.ig, f.range, 1.5, f.w,
                                                         with_affine ? f.A : reference::Affine());
    for (kernel::CodePath path : kernel::supportedCodePaths()) {
      for (int32_t threads : {1, 3, 16}) {
        // Slices of one point: every sum and scatter carried across a
        // slice boundary (once, on the fastest path: it is slow).
        const bool fastest = path == kernel::bestCodePath() && threads == 3;
        // 2048: a slice of two parts before one of one, whose count must
        // not be taken for the first's.
        for (int32_t slice : {1, 77, 1024, 2048, warppower::kSlicePoints}) {
          if (slice == 1 && !fastest) continue;
          if (!testshare::takes(cases++)) continue;
          SCOPED_TRACE(testing::Message() << "affine " << with_affine << ", path " << kernel::codePathName(path)
                                          << ", threads " << threads << ", slice " << slice);
          double measure = -1;
          std::vector<double> gradient(want.gradient.size(), 0.0);
          warppower::evaluateWarpPower(f.input(with_affine), {&measure, gradient.data()}, path, threads, slice);
          EXPECT_SAME_BITS(measure, want.measure);
          EXPECT_EQ(bitsOfAll(gradient), bitsOfAll(want.gradient));
          // Without the gradient: the same measure.
          double alone = -1;
          warppower::evaluateWarpPower(f.input(with_affine), {&alone, nullptr}, path, threads, slice);
          EXPECT_SAME_BITS(alone, want.measure);
        }
      }
    }
  }
}

// A lattice (every voxel of a box, runs of 10 points along x, clamped at
// the grid's far side in x and y) in slices of several parts that end
// inside rows: the scatter's owners take lattice rows, runs and clamped
// points, slice after slice.
TEST(WarpPowerWork, LatticeInSlicesOfSeveralParts) {
  const int32_t box[3] = {40, 24, 8}, n = box[0] * box[1] * box[2];
  const double first[3] = {-1, -1, 0}, step[3] = {0.25, 0.25, 0.5};
  Fixture f(n);
  for (int32_t k = 0, j = 0; k < box[2]; ++k) {
    for (int32_t y = 0; y < box[1]; ++y) {
      for (int32_t x = 0; x < box[0]; ++x, ++j) {
        const int32_t at[3] = {x, y, k};
        for (int a = 0; a < 3; ++a) f.pts[j + a * n] = first[a] + at[a] * step[a];
      }
    }
  }
  const reference::ChainResult want =
      reference::chain(f.pts, f.C, f.dg, f.ref, f.image, f.ig, f.range, 1.5, f.w, reference::Affine());
  for (kernel::CodePath path : kernel::supportedCodePaths()) {
    for (int32_t threads : {3, 16}) {
      for (int32_t slice : {2100, 5000}) {
        SCOPED_TRACE(testing::Message() << "path " << kernel::codePathName(path) << ", threads " << threads
                                        << ", slice " << slice);
        double measure = -1;
        std::vector<double> gradient(want.gradient.size(), 0.0);
        warppower::evaluateWarpPower(f.input(false), {&measure, gradient.data()}, path, threads, slice);
        EXPECT_SAME_BITS(measure, want.measure);
        EXPECT_EQ(bitsOfAll(gradient), bitsOfAll(want.gradient));
      }
    }
  }
}

// No points: a zero measure and an untouched gradient.
TEST(WarpPowerWork, NoPoints) {
  Fixture f(0);
  double measure = -1;
  std::vector<double> gradient(3 * f.dg.nodes(), 0.0);
  warppower::evaluateWarpPower(f.input(true), {&measure, gradient.data()});
  EXPECT_SAME_BITS(measure, 0.0);
  // Comparing bits also rejects -0.0.
  for (double g : gradient) EXPECT_SAME_BITS(g, 0.0);
}

}  // namespace
