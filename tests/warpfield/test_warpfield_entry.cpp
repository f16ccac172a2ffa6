// WarpField through the stand-in host: counts, the outputs' shapes and
// bits, refusals.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/bits.h"
#include "reference/field_reference.h"
#include "standin/bad_cases.h"
#include "standin/module_call.h"

namespace {

using standin::callModule;
using standin::CallResult;

class WarpField : public ::testing::Test {
 protected:
  void TearDown() override { standin::reset(); }
};

std::vector<double> wave(int n, double amplitude) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = amplitude * std::sin(0.7 * i + 0.3);
  return v;
}

mxArray* triple(double a, double b, double c) { return standin::doubleArray({1, 3}, {a, b, c}); }

// Must stay equal to what fieldInputs passes: C's first three extents, then doff, then dsc. A
// change on one side alone makes the reference describe another field.
const reference::Grid kDeformation = {{6, 5, 5}, {-3, -2, -4}, {2, 2, 2.5}};
// The same pairing with image() and the last two triples of imageInputs.
const reference::Grid kImage = {{8, 7, 6}, {0, 0, 0}, {1, 1, 1}};

// 450 is 6 * 5 * 5 * 3, three components for each node; the reference calls repeat the length and
// the amplitude.
mxArray* coefficients() { return standin::doubleArray({6, 5, 5, 3}, wave(450, 0.6)); }
mxArray* image() { return standin::doubleArray({8, 7, 6}, wave(336, 9)); }

// In the order N, C, doff, dsc. The arrays are new on each call, so a caller may change its list
// freely.
std::vector<mxArray*> fieldInputs() {
  return {triple(5, 4, 3), coefficients(), triple(-3, -2, -4), triple(2, 2, 2.5)};
}
// Image, ioff and isc land in slots 4, 5 and 6, the numbers that the bad cases give withSlot.
std::vector<mxArray*> imageInputs() {
  std::vector<mxArray*> in = fieldInputs();
  in.push_back(image());
  in.push_back(triple(0, 0, 0));
  in.push_back(triple(1, 1, 1));
  return in;
}

// Each count of outputs: U is prod(N) x 3, J and R N-shaped, all with the
// reference's bits (nlhs 0 gives ans).
TEST_F(WarpField, OutputShapesAndBits) {
  const int32_t n[3] = {5, 4, 3};
  // One reference serves all four counts: U and J must have the same bits whether or not an image
  // is passed, so the calls without one are compared with it too.
  const reference::FieldResult want =
      reference::field(n, wave(450, 0.6), kDeformation, wave(336, 9), kImage, reference::Affine{});
  // 60 is 5 * 4 * 3, the voxels of N.
  const std::vector<std::vector<mwSize>> shapes = {{60, 3}, {5, 4, 3}, {5, 4, 3}};
  const std::vector<double>* wanted[3] = {&want.displacement, &want.determinant, &want.warped};
  // Only the third output needs Image, so the smaller counts also cover the call with four inputs.
  for (int nlhs : {0, 1, 2, 3}) {
    const CallResult r = callModule(nlhs, nlhs == 3 ? imageInputs() : fieldInputs());
    ASSERT_FALSE(r.error) << r.error->message;
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
    for (int k = 0; k < (nlhs < 1 ? 1 : nlhs); ++k) {
      EXPECT_EQ(standin::dims(r.outputs[k]), shapes[k]);
      // Fatal, because the loop below indexes the output by the reference's size and would read
      // past the end of a shorter one.
      ASSERT_EQ(standin::numel(r.outputs[k]), static_cast<int64_t>(wanted[k]->size()));
      for (std::size_t i = 0; i < wanted[k]->size(); ++i) {
        EXPECT_SAME_BITS(standin::doubles(r.outputs[k])[i], (*wanted[k])[i]);
      }
    }
    // Comes after the last read of r.outputs; the next round builds its inputs anew.
    standin::reset();
  }
}

// N as a box [FIRST; LAST]: its voxels, shaped as the box.
TEST_F(WarpField, ABoxOfVoxels) {
  // The extents are last - first + 1: x 2 to 4 gives 3, y 3 to 4 gives 2, z 2 to 3 gives 2, so 12
  // voxels in all.
  const int32_t n[3] = {3, 2, 2}, first[3] = {2, 3, 2};
  const reference::FieldResult want =
      reference::field(n, wave(450, 0.6), kDeformation, wave(336, 9), kImage, reference::Affine{}, first);
  std::vector<mxArray*> in = imageInputs();
  // Column-major, so the values come in pairs of first and last for each axis: 2 4, then 3 4, then
  // 2 3.
  in[0] = standin::doubleArray({2, 3}, {2, 4, 3, 4, 2, 3});
  const CallResult r = callModule(3, in);
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(standin::dims(r.outputs[0]), (std::vector<mwSize>{12, 3}));
  EXPECT_EQ(standin::dims(r.outputs[1]), (std::vector<mwSize>{3, 2, 2}));
  const std::vector<double>* wanted[3] = {&want.displacement, &want.determinant, &want.warped};
  for (int k = 0; k < 3; ++k) {
    for (std::size_t i = 0; i < wanted[k]->size(); ++i) {
      EXPECT_SAME_BITS(standin::doubles(r.outputs[k])[i], (*wanted[k])[i]);
    }
  }
}

// Starts from the full list of seven valid inputs, so the replaced one is the only reason for a
// refusal.
std::vector<mxArray*> withSlot(int slot, mxArray* v) {
  std::vector<mxArray*> in = imageInputs();
  in[slot] = v;
  return in;
}

// Each row holds a label, the number of outputs asked for, a builder, the error's identifier and
// text expected in its message. The builders are lambdas so that the arrays are made when a case
// runs, not when this table is initialised. For the size limit, 2048 * 2048 * 200 is 838860800
// voxels, above (2^31 - 1) / 3 = 715827882; it is given both as a plain N and as a box, since the
// two forms state their extents differently.
const standin::BadCase kBadCases[] = {
    {"three inputs", 1, [] { std::vector<mxArray*> in = fieldInputs(); in.pop_back(); return in; },
     "WarpField:tooFewInputs", "takes 4, 7 or 8 inputs (N, C, doff, dsc[, Image, ioff, isc[, A]]), 3 given"},
    {"nine inputs", 1, [] { std::vector<mxArray*> in = imageInputs(); in.push_back(triple(1, 1, 1)); in.push_back(triple(1, 1, 1)); return in; },
     "WarpField:tooManyInputs", "9 given"},
    {"Image without isc", 1, [] { std::vector<mxArray*> in = imageInputs(); in.pop_back(); return in; },
     "WarpField:badInput", "Image needs ioff and isc after it (7 or 8 inputs), 6 given"},
    {"four outputs", 4, [] { return imageInputs(); }, "WarpField:tooManyOutputs", "at most 3 outputs, 4 requested"},
    {"R without Image", 3, [] { return fieldInputs(); }, "WarpField:tooManyOutputs",
     "the third output, R, needs Image (7 or 8 inputs)"},
    {"N of 2", 1, [] { return withSlot(0, standin::doubleArray({1, 2}, {4, 4})); }, "WarpField:badInput",
     "N must have at least 3 elements, it has 2"},
    {"N of 0", 1, [] { return withSlot(0, triple(4, 0, 3)); }, "WarpField:badInput",
     "N must hold 3 whole numbers from 1"},
    {"N not whole", 1, [] { return withSlot(0, triple(4, 2.5, 3)); }, "WarpField:badInput",
     "N must hold 3 whole numbers from 1"},
    {"NaN in N", 1, [] { return withSlot(0, triple(4, std::nan(""), 3)); }, "WarpField:badInput",
     "N must hold 3 whole numbers from 1"},
    {"N of 2^31", 1, [] { return withSlot(0, triple(2147483648.0, 1, 1)); }, "WarpField:badInput",
     "N must hold 3 whole numbers from 1"},
    {"box of first > last", 1, [] { return withSlot(0, standin::doubleArray({2, 3}, {1, 4, 3, 2, 1, 1})); },
     "WarpField:badInput", "N's rows must be the first and last voxels, whole numbers from 1, first <= last"},
    {"box from voxel 0", 1, [] { return withSlot(0, standin::doubleArray({2, 3}, {0, 4, 1, 2, 1, 1})); },
     "WarpField:badInput", "N's rows must be the first and last voxels"},
    {"too large a box", 1, [] { return withSlot(0, standin::doubleArray({2, 3}, {1, 2048, 1, 2048, 1, 200})); },
     "WarpField:tooLarge", "N has more than (2^31 - 1) / 3 voxels"},
    {"too many voxels", 1, [] { return withSlot(0, triple(2048, 2048, 200)); }, "WarpField:tooLarge",
     "N has more than (2^31 - 1) / 3 voxels"},
    {"single C", 1, [] { return withSlot(1, standin::array(mxSINGLE_CLASS, {6, 5, 5, 3}, 4)); }, "WarpField:badInput",
     "C must be a real, non-sparse double array"},
    {"C of 2 components", 1, [] { return withSlot(1, standin::doubleArray({6, 5, 5, 2})); }, "WarpField:badInput",
     "C must be X x Y x Z x 3"},
    {"short dsc", 1, [] { return withSlot(3, standin::doubleArray({1, 2}, {1, 1})); }, "WarpField:badInput",
     "dsc must have at least 3 elements, it has 2"},
    {"empty Image", 1, [] { return withSlot(4, standin::doubleArray({0, 7, 6})); }, "WarpField:badInput",
     "Image must have at least 1 node along x, y and z"},
    {"complex Image", 1, [] { return withSlot(4, standin::array(mxDOUBLE_CLASS, {8, 7, 6}, 8, true)); },
     "WarpField:badInput", "Image must be a real, non-sparse double array"},
    {"short isc", 1, [] { return withSlot(6, standin::doubleArray({1, 1}, {1})); }, "WarpField:badInput",
     "isc must have at least 3 elements, it has 1"},
    {"A of 3 x 3", 1, [] { std::vector<mxArray*> in = imageInputs(); in.push_back(standin::doubleArray({3, 3})); return in; },
     "WarpField:badInput", "A must be 3 x 4 or 4 x 4 (an affine)"},
    {"A not affine", 1,
     [] {
       std::vector<mxArray*> in = imageInputs();
       std::vector<double> a(16, 0.0);
       // Element 15 is the last row's last column, so that row reads 0 0 0 2 and only its final
       // value breaks the rule.
       a[15] = 2;
       in.push_back(standin::doubleArray({4, 4}, a));
       return in;
     },
     "WarpField:badInput", "A's last row must be 0 0 0 1"},
};

TEST_F(WarpField, RefusesBadThreadCountsBeforeCreatingAnything) {
  standin::expectThreadValuesChecked(1, [] { return fieldInputs(); }, "WarpField:badThreads");
}

TEST_F(WarpField, RefusesBadInputBeforeCreatingAnything) { standin::expectEveryCaseRefused(kBadCases); }

}  // namespace
