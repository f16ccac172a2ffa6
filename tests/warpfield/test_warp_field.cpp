// The field on plain arrays: the plain sampler's bits on every code path and
// thread count, for grids whose rows are shorter and longer than a part,
// with and without the affine and the image, each output alone or with the
// others.
#include <vector>

#include <gtest/gtest.h>

#include "golden/golden_file.h"
#include "kernel/bits.h"
#include "kernel/code_path.h"
#include "reference/field_reference.h"
#include "warpfield/warp_field.h"

namespace {

struct Fixture {
  reference::Grid dg = {{7, 6, 5}, {-6, -5, -7}, {2.5, 2, 3}};
  reference::Grid ig = {{10, 9, 8}, {0.5, -0.25, 0.75}, {1.25, 1, 1.5}};
  std::vector<double> C, image;
  reference::Affine A = {1.02, -0.08, 0.05, -0.3, 0.06, 0.97, -0.04, 0.2, -0.03, 0.09, 1.01, 0.1};

  Fixture() {
    golden::Stream s{907};
    for (int32_t k = 0; k < 3 * dg.nodes(); ++k) C.push_back(s.in(-1.5, 1.5));
    for (int32_t k = 0; k < ig.nodes(); ++k) image.push_back(s.in(-15, 15));
  }

  warpfield::WarpFieldInput input(const int32_t n[3], bool with_image, bool with_affine,
                                  const int32_t* first = nullptr) const {
    warpfield::WarpFieldInput in;
    for (int a = 0; a < 3; ++a) {
      in.first[a] = first ? first[a] : 1;
      in.extent[a] = n[a];
      in.deformation_extent[a] = dg.ext[a];
      in.deformation_mapping.offset[a] = dg.offset[a];
      in.deformation_mapping.scale[a] = dg.scale[a];
      in.image_extent[a] = ig.ext[a];
      in.image_mapping.offset[a] = ig.offset[a];
      in.image_mapping.scale[a] = ig.scale[a];
    }
    in.deformation = C.data();
    in.image = with_image ? image.data() : nullptr;
    in.affine = with_affine ? A.data() : nullptr;
    return in;
  }
};

void expectSame(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_SAME_BITS(got[i], want[i]) << what << " at " << i;
    if (bitsOf(got[i]) != bitsOf(want[i])) return;
  }
}

TEST(FieldAtVoxels, EveryOutputHasThePlainSamplersBits) {
  const Fixture f;
  // Rows shorter than a part (whole rows a part), one row of more than a
  // part (cut within it), a row of one voxel, a single voxel.
  const int32_t grids[][3] = {{9, 7, 6}, {1100, 2, 1}, {1, 13, 5}, {1, 1, 1}};
  for (const auto& n : grids) {
    for (bool with_affine : {false, true}) {
      const reference::FieldResult want =
          reference::field(n, f.C, f.dg, f.image, f.ig, with_affine ? f.A : reference::Affine{});
      const std::size_t v = want.determinant.size();
      for (kernel::CodePath path : kernel::supportedCodePaths()) {
        for (int32_t threads : {1, 3, 8}) {
          std::vector<double> u(3 * v), j(v), r(v);
          warpfield::evaluateWarpField(f.input(n, true, with_affine), {u.data(), j.data(), r.data()}, path, threads);
          expectSame(u, want.displacement, "displacement");
          expectSame(j, want.determinant, "determinant");
          expectSame(r, want.warped, "warped");
        }
      }
    }
  }
}

// Outputs not asked for are not written, and the others keep their bits:
// u alone (no gradient work), u with the determinant and no image.
TEST(FieldAtVoxels, OutputsAloneKeepTheirBits) {
  const Fixture f;
  const int32_t n[3] = {11, 4, 3};
  const reference::FieldResult want = reference::field(n, f.C, f.dg, {}, f.ig, {});
  std::vector<double> u(3 * 132), j(132);
  warpfield::evaluateWarpField(f.input(n, false, false), {u.data(), nullptr, nullptr}, kernel::bestCodePath(), 2);
  expectSame(u, want.displacement, "displacement alone");
  std::fill(u.begin(), u.end(), 0.0);
  warpfield::evaluateWarpField(f.input(n, false, false), {u.data(), j.data(), nullptr}, kernel::bestCodePath(), 2);
  expectSame(u, want.displacement, "displacement with the determinant");
  expectSame(j, want.determinant, "determinant without the image");
}

// A box of the grid: each of its voxels has the bits of that voxel of the
// whole grid.
TEST(FieldAtVoxels, ABoxHasTheWholeGridsBits) {
  const Fixture f;
  const int32_t whole[3] = {9, 9, 5}, n[3] = {6, 4, 3}, first[3] = {3, 5, 2};
  const reference::FieldResult all = reference::field(whole, f.C, f.dg, f.image, f.ig, f.A);
  std::vector<double> u(3 * 72), j(72), r(72);
  warpfield::evaluateWarpField(f.input(n, true, true, first), {u.data(), j.data(), r.data()}, kernel::bestCodePath(),
                               3);
  const int32_t voxels = 9 * 9 * 5;
  for (int32_t p = 0; p < 72; ++p) {
    const int32_t x = first[0] - 1 + p % 6, y = first[1] - 1 + (p / 6) % 4, z = first[2] - 1 + p / 24;
    const int32_t q = (z * 9 + y) * 9 + x;
    for (int c = 0; c < 3; ++c) EXPECT_SAME_BITS(u[p + 72 * c], all.displacement[q + voxels * c]);
    EXPECT_SAME_BITS(j[p], all.determinant[q]);
    EXPECT_SAME_BITS(r[p], all.warped[q]);
  }
}

}  // namespace
