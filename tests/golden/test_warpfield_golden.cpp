// WarpField on a fixed table of seeded deformations, grids and images,
// against the golden bits: the reference must give them, and so must the
// module.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden/golden_check.h"
#include "reference/field_reference.h"
#include "standin/module_call.h"

namespace {

mxArray* triple(const double v[3]) { return standin::doubleArray({1, 3}, {v[0], v[1], v[2]}); }

// Runs the reference and the module on the same seeded deformation and image, and checks three
// outputs of each under the keys "name 0" to "name 2". The name holds neither the deformation grid
// nor the amplitude, so cases of equal n are told apart by their seed.
void checkCase(golden::GoldenTable& table, const int32_t n[3], const reference::Grid& dg, double amplitude,
               bool with_affine, uint64_t seed) {
  golden::Stream s{seed};
  // The coefficients hold three values for each node, 540 for a 6x6x5 grid. They are drawn before
  // the image from the same stream, so swapping the two loops below would change every golden
  // hash.
  std::vector<double> C(3 * static_cast<std::size_t>(dg.nodes())), image(static_cast<std::size_t>(n[0] + 3) * (n[1] + 2) * (n[2] + 1));
  for (double& c : C) c = s.in(-amplitude, amplitude);
  for (double& v : image) v = s.in(-1000, 1000);
  // The image has its own extents, offset and spacing, apart from those of the output grid: n of
  // 12x11x10 goes with an image of 15x13x11.
  const reference::Grid ig = {{n[0] + 3, n[1] + 2, n[2] + 1}, {-0.5, 0.25, 0}, {1, 1, 1.25}};
  const reference::Affine A = with_affine ? reference::Affine{0.98, 0.05, -0.02, 0.7, -0.04, 1.03, 0.01, -0.4,
                                                              0.03, -0.02, 0.99, 0.2}
                                          : reference::Affine{};
  const std::string name = "seed" + std::to_string(seed) + "_" + std::to_string(n[0]) + "x" + std::to_string(n[1]) +
                           "x" + std::to_string(n[2]) + (with_affine ? "_affine" : "");
  const reference::FieldResult want = reference::field(n, C, dg, image, ig, A);
  // The order must be that of the module's output slots, because index k picks both the
  // reference's vector and the module's output for one key.
  const std::vector<double>* outputs[3] = {&want.displacement, &want.determinant, &want.warped};
  for (int k = 0; k < 3; ++k) {
    table.expectReference(name + " " + std::to_string(k), golden::hashDoubles(outputs[k]->data(), outputs[k]->size()));
  }
  std::vector<mxArray*> in = {
      standin::doubleArray({1, 3}, {double(n[0]), double(n[1]), double(n[2])}),
      standin::doubleArray({static_cast<mwSize>(dg.ext[0]), static_cast<mwSize>(dg.ext[1]),
                            static_cast<mwSize>(dg.ext[2]), 3}, C),
      triple(dg.offset), triple(dg.scale),
      standin::doubleArray({static_cast<mwSize>(ig.ext[0]), static_cast<mwSize>(ig.ext[1]),
                            static_cast<mwSize>(ig.ext[2])}, image),
      triple(ig.offset), triple(ig.scale)};
  if (with_affine) {
    std::vector<double> a(12);
    for (int r = 0; r < 3; ++r) {
      // A is stored row by row, but the module's 3x4 array is column-major. A[3] = 0.7, the end of
      // the first row, therefore lands in a[9], and A[4] = -0.04 in a[1].
      for (int c = 0; c < 4; ++c) a[r + 3 * c] = A[4 * r + c];
    }
    // The affine is an optional eighth input. Without it the module gets seven, and its result
    // must match the reference run with a default Affine.
    in.push_back(standin::doubleArray({3, 4}, a));
  }
  const standin::CallResult r = standin::callModule(3, in);
  ASSERT_FALSE(r.error) << r.error->message;
  for (int k = 0; k < 3; ++k) {
    table.expectModule(name + " " + std::to_string(k),
                       golden::hashDoubles(standin::doubles(r.outputs[k]), standin::numel(r.outputs[k])));
  }
  standin::reset();
}

TEST(WarpFieldGolden, GridsAndDeformations) {
  golden::GoldenTable table("WarpField");
  const reference::Grid smooth = {{6, 6, 5}, {-7, -7, -9}, {4, 4, 5}};
  const reference::Grid fine = {{9, 8, 7}, {-2, -1.5, -2}, {1.5, 1.75, 1.25}};
  const int32_t grids[][3] = {{1, 1, 1}, {12, 11, 10}, {3, 17, 2}};
  // Seeds run from 960 to 965, even ones for the smooth grid and odd ones for the fine grid with
  // the affine.
  uint64_t seed = 960;
  for (const auto& n : grids) {
    checkCase(table, n, smooth, 2.0, false, seed++);
    checkCase(table, n, fine, 0.4, true, seed++);
  }
}

// Rows longer than a part and many parts, so that a run with threads asked
// for shares them out.
TEST(WarpFieldGolden, ManyParts) {
  golden::GoldenTable table("WarpField");
  const reference::Grid dg = {{10, 5, 5}, {-150, -9, -9}, {160, 4, 4}};
  const int32_t n[3] = {1300, 3, 2};
  checkCase(table, n, dg, 3.0, true, 980);
}

// A box of a grid, from its first voxel.
TEST(WarpFieldGolden, ABox) {
  golden::GoldenTable table("WarpField");
  const reference::Grid dg = {{8, 7, 6}, {-5, -4, -6}, {3, 3, 3.5}};
  // The same box is written three ways, which must change together: extents and first voxel here,
  // limits in the module's first input, and the text of the key. Along the first axis, 4 to 10
  // inclusive gives 7 voxels.
  const int32_t n[3] = {7, 5, 4}, first[3] = {4, 2, 6};
  golden::Stream s{990};
  std::vector<double> C(3 * static_cast<std::size_t>(dg.nodes())), image(10 * 9 * 12);
  for (double& c : C) c = s.in(-1.5, 1.5);
  for (double& v : image) v = s.in(-1000, 1000);
  const reference::Grid ig = {{10, 9, 12}, {0, 0, 0}, {1, 1, 1}};
  const reference::FieldResult want = reference::field(n, C, dg, image, ig, {}, first);
  const std::vector<double>* outputs[3] = {&want.displacement, &want.determinant, &want.warped};
  // A 2x3 first input gives a box where the other tests pass 1x3 extents. Stored by columns, it
  // holds the first and last voxel of each axis in turn: 4 to 10, 2 to 6, 6 to 9.
  const standin::CallResult r = standin::callModule(
      3, {standin::doubleArray({2, 3}, {4, 10, 2, 6, 6, 9}),
          standin::doubleArray({8, 7, 6, 3}, C), triple(dg.offset), triple(dg.scale),
          standin::doubleArray({10, 9, 12}, image), triple(ig.offset), triple(ig.scale)});
  ASSERT_FALSE(r.error) << r.error->message;
  for (int k = 0; k < 3; ++k) {
    const std::string key = "seed990_box_4-10x2-6x6-9 " + std::to_string(k);
    table.expectReference(key, golden::hashDoubles(outputs[k]->data(), outputs[k]->size()));
    table.expectModule(key, golden::hashDoubles(standin::doubles(r.outputs[k]), standin::numel(r.outputs[k])));
  }
  standin::reset();
}

}  // namespace
