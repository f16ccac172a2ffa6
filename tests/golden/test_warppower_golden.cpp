// WarpPower against the golden bits, and against the chain of the three
// plain references (sampling, the binned power, the scatter), every step
// rounded on its own.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "golden/golden_check.h"
#include "reference/chain_reference.h"
#include "standin/module_call.h"

namespace {

// One run of the chain. The affine flag decides whether the module gets a matrix at all, and
// bad_points needs n of at least 3, because it overwrites coordinates of points 1 and 2.
struct ChainCase {
  std::string name;
  int32_t n;
  double p;
  double range[3];
  bool affine;
  bool bad_points;  // a NaN point and a far one: the measure is NaN
};

// The module's inputs, made anew for each call (the stand-in frees them).
std::vector<mxArray*> moduleInputs(const ChainCase& c, const std::vector<double>& pts, const std::vector<double>& C,
                                   const reference::Grid& dg, const std::vector<double>& ref,
                                   const std::vector<double>& image, const reference::Grid& ig,
                                   const std::vector<double>& w, const reference::Affine& A) {
  const int32_t n = c.n;
  std::vector<mxArray*> in = {standin::doubleArray({n, 3}, pts),
                              standin::doubleArray({dg.ext[0], dg.ext[1], dg.ext[2], 3}, C),
                              standin::doubleArray({1, 3}, {dg.offset[0], dg.offset[1], dg.offset[2]}),
                              standin::doubleArray({1, 3}, {dg.scale[0], dg.scale[1], dg.scale[2]}),
                              standin::doubleArray({n, 1}, ref),
                              standin::doubleArray({ig.ext[0], ig.ext[1], ig.ext[2]}, image),
                              standin::doubleArray({1, 3}, {c.range[0], c.range[1], c.range[2]}),
                              standin::doubleArray({1, 3}, {ig.offset[0], ig.offset[1], ig.offset[2]}),
                              standin::doubleArray({1, 3}, {ig.scale[0], ig.scale[1], ig.scale[2]}),
                              standin::doubleArray({1, 1}, {c.p}),
                              standin::doubleArray({n, 1}, w)};
  // Without a matrix the list stays at eleven inputs, so those cases also cover the call with the
  // last argument left out.
  if (!A.empty()) {
    // Column-major 4 x 4, as the host holds it.
    std::vector<double> a4(16, 0.0);
    // A holds the upper three rows of the matrix row by row, so entry (r, k) moves from 4 r + k to
    // r + 4 k: the 0.6 at A[3] lands in a4[12]. The bottom row keeps its zeros up to the 1 set
    // below.
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 4; ++k) a4[r + 4 * k] = A[4 * r + k];
    }
    a4[15] = 1;
    in.push_back(standin::doubleArray({4, 4}, a4));
  }
  return in;
}

void checkCase(golden::GoldenTable& table, const ChainCase& c, uint64_t seed) {
  // All inputs come from this one stream, so the order of the fills below is part of the test
  // data: swapping two loops or adding a draw changes the inputs and with them the golden hashes.
  golden::Stream s{seed};
  const int32_t n = c.n;
  const reference::Grid dg = {{6, 5, 7}, {-4.5, -3, -6}, {3, 2.5, 2}};
  const reference::Grid ig = {{9, 8, 7}, {0.25, -0.5, 0}, {1, 1.25, 1.5}};
  std::vector<double> pts(3 * n), ref(n), w(n), image(ig.nodes()), C(3 * dg.nodes());
  for (int a = 0; a < 3; ++a) {
    // Coordinates are stored axis after axis. The draw runs past the image on both sides, for x
    // from step -1 to 11 with an extent of 9, so points outside the image are covered too.
    for (int32_t j = 0; j < n; ++j) pts[j + a * n] = ig.offset[a] + s.in(-1, ig.ext[a] + 2) * ig.scale[a];
  }
  for (double& v : C) v = s.in(-0.8, 0.8);
  for (double& v : image) v = s.in(-20, 20);
  for (double& v : ref) v = s.in(-25, 25);
  for (double& v : w) v = s.unit();
  // Overwritten after all draws, so the stream is not disturbed: x of point 1 becomes NaN and y of
  // point 2 becomes huge.
  if (c.bad_points) {
    pts[1] = std::numeric_limits<double>::quiet_NaN();
    pts[2 + n] = 1e300;
  }
  // Near the identity, turned and sheared: the points stay near the image.
  reference::Affine A;
  if (c.affine) A = {0.97, 0.11, -0.05, 0.6, -0.09, 1.02, 0.07, -0.4, 0.04, -0.06, 0.99, 0.3};

  const reference::ChainResult want = reference::chain(pts, C, dg, ref, image, ig, c.range, c.p, w, A);
  table.expectReference(c.name + " 0", golden::hashDoubles(&want.measure, 1));
  table.expectReference(c.name + " 1", golden::hashDoubles(want.gradient.data(), want.gradient.size()));

  // With nlhs 0 the first output is still checked, hence the max. The measure is held to the same
  // golden entry in all three calls, so asking for the gradient must not change its bits.
  for (int nlhs = 0; nlhs <= 2; ++nlhs) {
    const standin::CallResult r = standin::callModule(nlhs, moduleInputs(c, pts, C, dg, ref, image, ig, w, A));
    ASSERT_FALSE(r.error) << r.error->message;
    for (int slot = 0; slot < std::max(nlhs, 1); ++slot) {
      table.expectModule(c.name + " " + std::to_string(slot),
                         golden::hashDoubles(standin::doubles(r.outputs[slot]), standin::numel(r.outputs[slot])));
    }
    standin::reset();
  }
}

TEST(WarpPowerGolden, ChainCases) {
  golden::GoldenTable table("WarpPower");
  const ChainCase cases[] = {
      {"plain", 60, 1.5, {0, 0, 0}, false, false},
      {"affine", 60, 2, {0.5, 0, -1.75}, true, false},
      {"power0", 40, 0, {-2, 0, 3}, true, false},
      {"bad_points", 30, 1, {0, 0, 0}, false, true},
  };
  uint64_t seed = 700;
  // Each case draws from its own seed, 700 to 703 in table order; a case inserted before the end
  // would shift the data of those after it.
  for (const ChainCase& c : cases) checkCase(table, c, seed++);
}

}  // namespace
