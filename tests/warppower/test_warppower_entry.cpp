// WarpPower through the stand-in host: counts, the affine's forms, refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/bits.h"
#include "standin/bad_cases.h"
#include "standin/module_call.h"
#include "standin/one_weight.h"

namespace {

using standin::callModule;
using standin::CallResult;

// The reset comes after each test and not between calls, so a test may hold the outputs of several
// calls and compare them at its end.
class WarpPower : public ::testing::Test {
 protected:
  void TearDown() override { standin::reset(); }
};

mxArray* triple(double a, double b, double c) { return standin::doubleArray({1, 3}, {a, b, c}); }
// Serves as the valid exponent and, in the bad cases, as an isc that is too short.
mxArray* scalar(double v) { return standin::doubleArray({1, 1}, {v}); }

// Four points in a 5 x 4 x 3 ramp image, a 4 x 4 x 4 x 3 deformation.
std::vector<mxArray*> goodInputs() {
  // 60 is 5 * 4 * 3 image nodes and 192 is 4 * 4 * 4 nodes times 3 components.
  std::vector<double> image(60), c(192);
  // Linear in the storage index, so a step of one node adds 0.37 along x, 1.85 along y and 7.4
  // along z: the axes cannot be swapped unnoticed.
  for (int i = 0; i < 60; ++i) image[i] = 0.37 * i;
  // Values from -0.08 to 0.08 with a period of 17, which does not divide the 64 nodes of a
  // component, so the three components differ: they start at -0.08, 0.05 and 0.01.
  for (int i = 0; i < 192; ++i) c[i] = 0.01 * (i % 17) - 0.08;
  // The slots, from 0, are pts, C, doff, dsc, ref_data, Image, range, ioff, isc, exponent and
  // point_weight; replaced and the weight test rely on these numbers. Points are stored by column,
  // so the first is (2.1, 2.5, 1.9).
  return {standin::doubleArray({4, 3}, {2.1, 3.4, 1.7, 4.2, 2.5, 1.2, 3.3, 2.8, 1.9, 2.2, 3.1, 1.4}),
          standin::doubleArray({4, 4, 4, 3}, c),
          triple(-1, -1, -1),
          triple(2, 2, 2),
          standin::doubleArray({4, 1}, {5.5, 9.1, 14.2, 3.3}),
          standin::doubleArray({5, 4, 3}, image),
          triple(0, 0, 0),
          triple(0, 0, 0),
          triple(1, 1, 1),
          scalar(2),
          standin::doubleArray({4, 1}, {1, 0.5, 2, 1})};
}

std::vector<mxArray*> withAffine(mxArray* a) {
  std::vector<mxArray*> in = goodInputs();
  in.push_back(a);
  return in;
}

// For slots 0 to 10 only: the affine is not in goodInputs' list and goes through withAffine.
std::vector<mxArray*> replaced(int slot, mxArray* a) {
  std::vector<mxArray*> in = goodInputs();
  in[slot] = a;
  return in;
}

// Comparing bits tells 0 from -0 and lets a NaN equal itself, neither of which comparing doubles
// would do.
std::vector<uint64_t> bitsOfOutput(const CallResult& r, int slot) {
  const double* d = standin::doubles(r.outputs[slot]);
  std::vector<uint64_t> bits;
  for (std::size_t i = 0; i < standin::numel(r.outputs[slot]); ++i) bits.push_back(bitsOf(d[i]));
  return bits;
}

// An affine given 3 x 4 or 4 x 4 is the same step; the identity given is a
// step too, but its products by 1 and 0 keep every finite bit.
TEST_F(WarpPower, AffineFormsAgree) {
  // Column-major: the last three values are the shift, and the first row is 1.01, -0.03, 0.01,
  // 0.1.
  const std::vector<double> a34 = {1.01, 0.02, -0.01, -0.03, 0.99, 0.02, 0.01, 0.04, 1.0, 0.1, -0.2, 0.05};
  std::vector<double> a44(16, 0.0);
  for (int k = 0; k < 4; ++k) {
    // Each column grows from three values to four, so the x shift moves from element 9 to element
    // 12. The fourth row keeps its zeros.
    for (int r = 0; r < 3; ++r) a44[r + 4 * k] = a34[r + 3 * k];
  }
  a44[15] = 1;
  const CallResult three = callModule(2, withAffine(standin::doubleArray({3, 4}, a34)));
  const CallResult four = callModule(2, withAffine(standin::doubleArray({4, 4}, a44)));
  const CallResult none = callModule(2, goodInputs());
  const CallResult identity =
      callModule(2, withAffine(standin::doubleArray({4, 4}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})));
  // Fatal, since the outputs are read below.
  ASSERT_FALSE(three.error || four.error || none.error || identity.error);
  for (int slot = 0; slot < 2; ++slot) {
    EXPECT_EQ(bitsOfOutput(three, slot), bitsOfOutput(four, slot));
    EXPECT_EQ(bitsOfOutput(none, slot), bitsOfOutput(identity, slot));
    // Shows that the affine reaches both outputs; if A were ignored, the two equalities above
    // would still hold.
    EXPECT_NE(bitsOfOutput(none, slot), bitsOfOutput(three, slot));
  }
  // As many values as C has coefficients.
  EXPECT_EQ(standin::numel(none.outputs[1]), 192u);
}

// The text is a part of the message. ref_data and point_weight are measured against the four
// points of goodInputs; the short weight has three values, not one, because a single weight is
// valid. The projective A has 0.5 as its fourth value, so its last row is 0.5 0 0 1. For the limit
// on points, 59652324 * 36 is 2147483664, just above 2^31 - 1, while one point fewer would fit.
const standin::BadCase kBadCases[] = {
    {"ten inputs", 1, [] { auto in = goodInputs(); in.resize(10); return in; }, "WarpPower:tooFewInputs",
     "takes 11 or 12 inputs"},
    {"thirteen inputs", 1, [] { auto in = withAffine(standin::doubleArray({3, 4})); in.push_back(scalar(1)); return in; },
     "WarpPower:tooManyInputs", "takes 11 or 12 inputs"},
    {"three outputs", 3, [] { return goodInputs(); }, "WarpPower:tooManyOutputs", "at most 2 outputs"},
    {"single pts", 1, [] { return replaced(0, standin::array(mxSINGLE_CLASS, {4, 3}, 4)); }, "WarpPower:badInput",
     "pts must be a real, non-sparse double array"},
    {"pts with 2 columns", 1, [] { return replaced(0, standin::doubleArray({4, 2})); }, "WarpPower:badInput",
     "at least 3 columns"},
    {"C of one channel", 1, [] { return replaced(1, standin::doubleArray({4, 4, 4})); }, "WarpPower:badInput",
     "C must be X x Y x Z x 3"},
    {"C of two channels", 1, [] { return replaced(1, standin::doubleArray({4, 4, 4, 2})); }, "WarpPower:badInput",
     "C must be X x Y x Z x 3"},
    {"complex C", 1, [] { return replaced(1, standin::array(mxDOUBLE_CLASS, {4, 4, 4, 3}, 8, true)); },
     "WarpPower:badInput", "C must be"},
    {"doff with 2 values", 1, [] { return replaced(2, standin::doubleArray({1, 2})); }, "WarpPower:badInput",
     "doff must have at least 3 elements"},
    {"logical dsc", 1, [] { return replaced(3, standin::array(mxLOGICAL_CLASS, {1, 3}, 1)); }, "WarpPower:badInput",
     "dsc must be"},
    {"short ref_data", 1, [] { return replaced(4, standin::doubleArray({3, 1})); }, "WarpPower:badInput",
     "ref_data must have at least 4 elements"},
    {"empty Image", 1, [] { return replaced(5, standin::doubleArray({5, 0, 3})); }, "WarpPower:badInput",
     "Image must have at least 1 node along x, y and z"},
    {"range with 2 values", 1, [] { return replaced(6, standin::doubleArray({1, 2})); }, "WarpPower:badInput",
     "range must have at least 3 elements"},
    {"cell ioff", 1, [] { return replaced(7, standin::array(mxCELL_CLASS, {1, 3}, 8)); }, "WarpPower:badInput",
     "ioff must be"},
    {"isc with 1 value", 1, [] { return replaced(8, scalar(1)); }, "WarpPower:badInput",
     "isc must have at least 3 elements"},
    {"empty exponent", 1, [] { return replaced(9, standin::doubleArray({0, 1})); }, "WarpPower:badInput",
     "exponent must have at least 1 elements"},
    {"short point_weight", 1, [] { return replaced(10, standin::doubleArray({1, 3})); }, "WarpPower:badInput",
     "point_weight must have at least 4 elements"},
    {"A of 4 x 3", 1, [] { return withAffine(standin::doubleArray({4, 3})); }, "WarpPower:badInput",
     "A must be 3 x 4 or 4 x 4"},
    {"A projective", 1,
     [] { return withAffine(standin::doubleArray({4, 4}, {1, 0, 0, 0.5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})); },
     "WarpPower:badInput", "A's last row must be 0 0 0 1"},
    {"int32 A", 1, [] { return withAffine(standin::int32Array({3, 4})); }, "WarpPower:badInput", "A must be"},
    {"2^32 image nodes", 1, [] { return replaced(5, standin::claimedArray(mxDOUBLE_CLASS, {4096, 1024, 1024})); },
     "WarpPower:tooLarge", "Image has more than 2^31 nodes"},
    {"36N beyond 32 bits", 1, [] { return replaced(0, standin::claimedArray(mxDOUBLE_CLASS, {59652324, 3})); },
     "WarpPower:tooLarge", "more than (2^31 - 1) / 36 points"},
};

TEST_F(WarpPower, RefusesBadInputBeforeCreatingAnything) { standin::expectEveryCaseRefused(kBadCases); }

TEST_F(WarpPower, RefusesBadThreadCountsBeforeCreatingAnything) {
  standin::expectThreadValuesChecked(2, [] { return goodInputs(); }, "WarpPower:badThreads");
}

// point_weight may be one value for every point, with the affine and
// without.
TEST_F(WarpPower, OneWeightWeighsEveryPoint) {
  constexpr int kPoints = 3000;
  const double spread[3] = {3.5, 2.5, 1.5};
  std::vector<mxArray*> in = goodInputs();
  in[0] = standin::spreadPoints(kPoints, spread);
  std::vector<double> ref(kPoints);
  // Runs from 0 to 14.99 and then repeats, so points 0 and 1500 share a value.
  for (int i = 0; i < kPoints; ++i) ref[i] = 0.01 * (i % 1500);
  // ref_data needs a value for each point, so it has to grow together with pts.
  in[4] = standin::doubleArray({kPoints, 1}, ref);
  // 10 is the slot of point_weight, which still holds goodInputs' four values, too few for 3000
  // points.
  standin::expectOneWeightForEveryPoint(2, in, 10, kPoints);
  // Appended last, so point_weight stays in slot 10. The other arrays are used a second time and
  // must outlive the first check.
  in.push_back(standin::doubleArray({3, 4}, {1, 0.01, 0, 0.02, 1, 0, 0, 0, 1, 0.1, -0.1, 0.05}));
  standin::expectOneWeightForEveryPoint(2, in, 10, kPoints);
}

}  // namespace
