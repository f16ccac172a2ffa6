// MutualInfo through the stand-in host: counts, outputs, refusals.
#include <cmath>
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

// Fixture for the tests of the entry. The tests reach the module through callModule with arrays
// built by the standin helpers. What the host keeps between calls is shared by the whole test
// program, so it has to be cleared between tests.
class MutualInfo : public ::testing::Test {
 protected:
  // Runs after each test, also when an ASSERT has left the body early, so a failed test leaves
  // nothing behind for the next one.
  void TearDown() override { standin::reset(); }
};

// A 1 x 3 row, the form that range, offset and scale take in these tests.
mxArray* triple(double a, double b, double c) { return standin::doubleArray({1, 3}, {a, b, c}); }
mxArray* scalar(double v) { return standin::doubleArray({1, 1}, {v}); }

// Four points in a 5 x 4 x 3 ramp image, references a little off.
std::vector<mxArray*> goodInputs() {
  // 60 is 5 * 4 * 3. In column-major order the value grows by 0.37 along the first dimension, 1.85
  // along the second and 7.4 along the third, from 0 to 21.83, so no two nodes are equal.
  std::vector<double> image(60);
  for (int i = 0; i < 60; ++i) image[i] = 0.37 * i;
  // The order is the module's argument order: pts, ref_data, Image, range, nbins, offset, scale,
  // point_weight. The slot numbers 0 to 7 used with replaced() rest on it. Arrays are filled
  // column by column, so the first point is (2.1, 2.5, 1.9), not the first three numbers listed.
  return {standin::doubleArray({4, 3}, {2.1, 3.4, 1.7, 4.2, 2.5, 1.2, 3.3, 2.8, 1.9, 2.2, 3.1, 1.4}),
          standin::doubleArray({4, 1}, {5.5, 9.1, 14.2, 3.3}),
          standin::doubleArray({5, 4, 3}, image),
          triple(0, 64, 0),
          scalar(16),
          triple(0, 0, 0),
          triple(1, 1, 1),
          standin::doubleArray({4, 1}, {1, 0.5, 2, 1})};
}

// Changes one argument and keeps the rest valid, so that a refusal or a changed result can be put
// down to that slot. The slot must be 0 to 7, as the index is not checked.
std::vector<mxArray*> replaced(int slot, mxArray* a) {
  std::vector<mxArray*> in = goodInputs();
  in[slot] = a;
  return in;
}

// Reads the first output without checking, so the call must have succeeded. It also serves calls
// with nlhs 0, where the value still comes back in outputs[0].
double measureOf(const CallResult& r) { return standin::doubles(r.outputs[0])[0]; }

// ---- Counts and outputs --------------------------------------------------------

TEST_F(MutualInfo, TooFewInputsAreRefusedBeforeAnyRead) {
  // No input at all, a list cut after Image, and one short of the full eight.
  for (int nrhs : {0, 3, 7}) {
    std::vector<mxArray*> in = goodInputs();
    // Cuts from the end, so the inputs that remain are valid and only their number is wrong.
    in.resize(nrhs);
    const CallResult r = callModule(1, in);
    // Must be an ASSERT: the next lines dereference r.error, which is empty when the call
    // succeeded.
    ASSERT_TRUE(r.error) << nrhs;
    EXPECT_EQ(r.error->id, "MutualInfo:tooFewInputs");
    EXPECT_NE(r.error->message.find("takes 8 inputs (pts, ref_data, Image, range, nbins, offset, scale, "
                                    "point_weight), " + std::to_string(nrhs) + " given"),
              std::string::npos)
        << r.error->message;
    EXPECT_TRUE(r.printed.empty());
    EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
    EXPECT_FALSE(r.asked_host_for_more);
  }
}

TEST_F(MutualInfo, OutputShapes) {
  const CallResult r = callModule(4, goodInputs());
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
  EXPECT_EQ(standin::dims(r.outputs[0]), (std::vector<mwSize>{1, 1}));
  // The three outputs after the measure hold one row for each of the four points.
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(standin::dims(r.outputs[k]), (std::vector<mwSize>{4, 1}));
    EXPECT_EQ(standin::classOf(r.outputs[k]), mxDOUBLE_CLASS);
  }
}

TEST_F(MutualInfo, NoPoints) {
  std::vector<mxArray*> in = goodInputs();
  // Zero rows but still 3 columns, so that the check for at least 3 columns of pts is met and the
  // point count is 0. The 0 x 0 ref_data and point_weight are then long enough.
  in[0] = standin::doubleArray({0, 3});
  in[1] = standin::doubleArray({0, 0});
  in[7] = standin::doubleArray({0, 0});
  const CallResult r = callModule(4, in);
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(measureOf(r), 0.0);
  // The per-point outputs keep their single column when there are no points: 0 x 1, not 0 x 0.
  for (int k = 1; k < 4; ++k) EXPECT_EQ(standin::dims(r.outputs[k]), (std::vector<mwSize>{0, 1}));
}

TEST_F(MutualInfo, MeasureDoesNotDependOnTheOutputCount) {
  const CallResult all = callModule(4, goodInputs());
  const double four = measureOf(all);
  // Index 2 is the third point's value in the second output. One element stands for the array
  // here.
  const double dx = standin::doubles(all.outputs[1])[2];
  for (int nlhs : {0, 1, 2, 3}) {
    const CallResult r = callModule(nlhs, goodInputs());
    ASSERT_FALSE(r.error);
    EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
    // Compares bits, not with a tolerance, so even a sum taken in another order when fewer outputs
    // are asked for would show up if it rounds differently.
    EXPECT_SAME_BITS(measureOf(r), four) << nlhs;
    // The second output exists only from nlhs 2 on; reading it for 0 or 1 would go past what was
    // requested.
    if (nlhs >= 2) EXPECT_SAME_BITS(standin::doubles(r.outputs[1])[2], dx) << nlhs;
  }
}

TEST_F(MutualInfo, TwoDimensionalImageIsOneSliceThick) {
  std::vector<double> image(20);
  for (int i = 0; i < 20; ++i) image[i] = 0.7 * i;
  // The same 20 values go in twice, once with two extents and once with an explicit third extent
  // of 1. Both the measure and a value of the second output have to agree to the bit.
  const CallResult flat = callModule(4, replaced(2, standin::doubleArray({5, 4}, image)));
  const CallResult thick = callModule(4, replaced(2, standin::doubleArray({5, 4, 1}, image)));
  ASSERT_FALSE(flat.error);
  ASSERT_FALSE(thick.error);
  EXPECT_SAME_BITS(measureOf(flat), measureOf(thick));
  EXPECT_SAME_BITS(standin::doubles(flat.outputs[1])[2], standin::doubles(thick.outputs[1])[2]);
}

// The bin count is its first element; RANGE(2) is never looked at.
TEST_F(MutualInfo, ReadsTheFirstBinCountAndTheTwoEdges) {
  const double plain = measureOf(callModule(1, goodInputs()));
  // 0.5 would be refused as a bin count, so this call can succeed with the same bits only if the
  // second element is ignored.
  const CallResult more = callModule(1, replaced(4, standin::doubleArray({1, 2}, {16, 0.5})));
  // A NaN would spread through arithmetic that used it. In slot 0 or 2 of range it is refused, as
  // the table of bad cases shows.
  const CallResult middle = callModule(1, replaced(3, triple(0, std::nan(""), 0)));
  ASSERT_FALSE(more.error);
  ASSERT_FALSE(middle.error);
  EXPECT_SAME_BITS(measureOf(more), plain);
  EXPECT_SAME_BITS(measureOf(middle), plain);
}

// ---- Refusals --------------------------------------------------------------------

std::vector<mxArray*> nineInputs() {
  // Eight valid inputs plus one, so only the count can be at fault.
  std::vector<mxArray*> in = goodInputs();
  in.push_back(scalar(1));
  return in;
}

// Each row gives a name, the number of outputs asked for, a function that makes the inputs, the
// error id and a piece of the message. Inputs come from functions so that no array is created
// while the table itself is initialised. A row departs from the good call in one point. Limits are
// tried just outside: 1025 bins against 1024, and 2^31 points against 2^31 - 1. 4096 * 1024 * 1024
// is 2^32 nodes although each extent fits in 32 bits. The rows under the #if need an mwSize that
// can hold 2^32.
const standin::BadCase kBadCases[] = {
    {"nine inputs", 1, nineInputs, "MutualInfo:badInput", "takes 8 inputs"},
    {"five outputs", 5, [] { return goodInputs(); }, "MutualInfo:tooManyOutputs", "at most 4 outputs"},
    {"single pts", 1, [] { return replaced(0, standin::array(mxSINGLE_CLASS, {4, 3}, 4)); }, "MutualInfo:badInput",
     "pts must be a real, non-sparse double array"},
    {"int32 ref_data", 1, [] { return replaced(1, standin::int32Array({4, 1})); }, "MutualInfo:badInput",
     "ref_data must be"},
    {"complex Image", 1, [] { return replaced(2, standin::array(mxDOUBLE_CLASS, {5, 4, 3}, 8, true)); },
     "MutualInfo:badInput", "Image must be"},
    {"function handle range", 1, [] { return replaced(3, standin::array(mxFUNCTION_CLASS, {1, 1}, 0)); },
     "MutualInfo:badInput", "range must be"},
    {"logical nbins", 1, [] { return replaced(4, standin::array(mxLOGICAL_CLASS, {1, 1}, 1)); },
     "MutualInfo:badInput", "nbins must be"},
    {"cell offset", 1, [] { return replaced(5, standin::array(mxCELL_CLASS, {1, 3}, 8)); }, "MutualInfo:badInput",
     "offset must be"},
    {"sparse scale", 1, [] { return replaced(6, standin::array(mxDOUBLE_CLASS, {1, 3}, 8, false, true)); },
     "MutualInfo:badInput", "scale must be"},
    {"char point_weight", 1, [] { return replaced(7, standin::array(mxCHAR_CLASS, {4, 1}, 2)); },
     "MutualInfo:badInput", "point_weight must be"},
    {"pts with 2 columns", 1, [] { return replaced(0, standin::doubleArray({4, 2})); }, "MutualInfo:badInput",
     "at least 3 columns"},
    {"short ref_data", 1, [] { return replaced(1, standin::doubleArray({3, 1})); }, "MutualInfo:badInput",
     "ref_data must have at least 4 elements"},
    {"short point_weight", 1, [] { return replaced(7, standin::doubleArray({1, 3})); }, "MutualInfo:badInput",
     "point_weight must have at least 4 elements"},
    {"range with 2 values", 1, [] { return replaced(3, standin::doubleArray({1, 2})); }, "MutualInfo:badInput",
     "range must have at least 3 elements"},
    {"NaN sampled edge", 1, [] { return replaced(3, triple(std::nan(""), 0, 0)); }, "MutualInfo:badInput",
     "lower bin edges, must be finite"},
    {"infinite reference edge", 1, [] { return replaced(3, triple(0, 0, -HUGE_VAL)); }, "MutualInfo:badInput",
     "lower bin edges, must be finite"},
    {"empty nbins", 1, [] { return replaced(4, standin::doubleArray({0, 1})); }, "MutualInfo:badInput",
     "nbins must have at least 1 elements"},
    {"zero bins", 1, [] { return replaced(4, scalar(0)); }, "MutualInfo:badInput",
     "nbins must be a whole number from 1 to 1024"},
    {"1025 bins", 1, [] { return replaced(4, scalar(1025)); }, "MutualInfo:badInput",
     "nbins must be a whole number from 1 to 1024"},
    {"fractional bins", 1, [] { return replaced(4, scalar(16.5)); }, "MutualInfo:badInput",
     "nbins must be a whole number from 1 to 1024"},
    {"NaN bins", 1, [] { return replaced(4, scalar(std::nan(""))); }, "MutualInfo:badInput",
     "nbins must be a whole number from 1 to 1024"},
    {"offset with 2 values", 1, [] { return replaced(5, standin::doubleArray({2, 1})); }, "MutualInfo:badInput",
     "offset must have at least 3 elements"},
    {"scale with 1 value", 1, [] { return replaced(6, scalar(1)); }, "MutualInfo:badInput",
     "scale must have at least 3 elements"},
    {"empty Image", 1, [] { return replaced(2, standin::doubleArray({5, 0, 3})); }, "MutualInfo:badInput",
     "Image must have at least 1 node along x, y and z"},
    {"empty fourth extent", 1, [] { return replaced(2, standin::doubleArray({5, 4, 3, 0})); }, "MutualInfo:badInput",
     "Image has no data for its nodes"},
    {"2^32 nodes", 1, [] { return replaced(2, standin::claimedArray(mxDOUBLE_CLASS, {4096, 1024, 1024})); },
     "MutualInfo:tooLarge", "Image has more than 2^31 nodes"},
#if STANDIN_MWSIZE_BITS == 64
    {"extent beyond 32 bits", 1,
     [] { return replaced(2, standin::claimedArray(mxDOUBLE_CLASS, {1, mwSize{1} << 32, 1})); },
     "MutualInfo:tooLarge", "Image has an extent beyond 2^31 - 1"},
    {"points beyond 32 bits", 1, [] { return replaced(0, standin::claimedArray(mxDOUBLE_CLASS, {mwSize{1} << 31, 3})); },
     "MutualInfo:tooLarge", "pts has an extent beyond 2^31 - 1"},
#endif
};

TEST_F(MutualInfo, RefusesBadThreadCountsBeforeCreatingAnything) {
  // The inputs are valid and all 4 outputs are requested, so the thread setting is the only thing
  // left to refuse.
  standin::expectThreadValuesChecked(4, [] { return goodInputs(); }, "MutualInfo:badThreads");
}

TEST_F(MutualInfo, RefusesBadInputBeforeCreatingAnything) { standin::expectEveryCaseRefused(kBadCases); }

// point_weight may be one value for every point.
TEST_F(MutualInfo, OneWeightWeighsEveryPoint) {
  constexpr int kPoints = 3000;
  const double spread[3] = {3.5, 2.5, 1.5};
  std::vector<mxArray*> in = goodInputs();
  in[0] = standin::spreadPoints(kPoints, spread);
  std::vector<double> ref(kPoints);
  // Runs from 0 to 14.99 and then repeats, so points i and i + 1500 share a reference value.
  for (int i = 0; i < kPoints; ++i) ref[i] = 0.01 * (i % 1500);
  in[1] = standin::doubleArray({kPoints, 1}, ref);
  // 4 is the number of outputs and 7 the slot of point_weight. kPoints must match the rows of pts
  // and ref_data set above.
  standin::expectOneWeightForEveryPoint(4, in, 7, kPoints);
}

}  // namespace
