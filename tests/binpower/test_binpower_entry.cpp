// BinPower through the stand-in host: counts and texts, outputs, refusals.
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

class BinPower : public ::testing::Test {
 protected:
  void TearDown() override { standin::reset(); }
};

mxArray* triple(double a, double b, double c) { return standin::doubleArray({1, 3}, {a, b, c}); }
mxArray* scalar(double v) { return standin::doubleArray({1, 1}, {v}); }

// Four points in a 5 x 4 x 3 ramp image, references a little off.
std::vector<mxArray*> goodInputs() {
  // 60 values fill 5 x 4 x 3 nodes with the first extent running fastest, so the image rises by
  // 0.37 along x, 5 * 0.37 = 1.85 along y and 20 * 0.37 = 7.4 along z.
  std::vector<double> image(60);
  for (int i = 0; i < 60; ++i) image[i] = 0.37 * i;
  // The order is the call's argument order, and other tests address it by slot number from 0: pts,
  // ref_data, Image, range, nobins, offset, scale, exponent, point_weight. The points are stored
  // column by column, so the first four numbers are the x coordinates and the first point is (2.1,
  // 2.5, 1.9).
  return {standin::doubleArray({4, 3}, {2.1, 3.4, 1.7, 4.2, 2.5, 1.2, 3.3, 2.8, 1.9, 2.2, 3.1, 1.4}),
          standin::doubleArray({4, 1}, {5.5, 9.1, 14.2, 3.3}),
          standin::doubleArray({5, 4, 3}, image),
          triple(0, 64, 0),
          scalar(64),
          triple(0, 0, 0),
          triple(1, 1, 1),
          scalar(2),
          standin::doubleArray({4, 1}, {1, 0.5, 2, 1})};
}

// The slot counts from 0, so 4 is nobins and 8 is point_weight. The input set is built anew on
// each call, which keeps one case's change out of the next.
std::vector<mxArray*> replaced(int slot, mxArray* a) {
  std::vector<mxArray*> in = goodInputs();
  in[slot] = a;
  return in;
}

// Reads output 0 without checking for an error, so callers whose call might be refused assert that
// first. It also serves calls with no output requested, where the module still has to store the
// measure.
double measureOf(const CallResult& r) { return standin::doubles(r.outputs[0])[0]; }

// ---- The count check and its texts ------------------------------------------

TEST_F(BinPower, TooFewInputsForTheFixedTexts) {
  // The printed text is compared whole, down to its spacing and trailing blank. It is expected
  // with no inputs only; with 3 or 5 inputs nothing may be printed, though the error stays the
  // same.
  struct Case { int nrhs; const char* printed; };
  const Case cases[] = {
      {0, "BinPower takes 6 arguments,pts,ref_data, Image, range, nobins, offset, scale (optional) "},
      {3, ""},
      {5, ""}};
  for (const Case& c : cases) {
    std::vector<mxArray*> in = goodInputs();
    // Shortening drops inputs from the end: 3 leaves pts, ref_data and Image.
    in.resize(c.nrhs);
    const CallResult r = callModule(1, in);
    // The assertion has to stop the test here, because the next lines dereference the error.
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->id, "BinPower:tooFewInputs");
    EXPECT_EQ(r.error->message, "Number of arguments must be 6");
    EXPECT_EQ(r.printed, c.printed);
    // The streamed front() is evaluated only when the expectation fails, and then the list has an
    // element to show.
    EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
    EXPECT_FALSE(r.asked_host_for_more);
  }
}

// Six to eight inputs pass the fixed check but lack scale, exponent or
// point_weight: refused before any input is read.
TEST_F(BinPower, SixToEightInputsAreRefusedBeforeAnyRead) {
  // Since nobins takes a slot, six inputs end at offset, seven at scale and eight at exponent.
  for (int nrhs = 6; nrhs <= 8; ++nrhs) {
    std::vector<mxArray*> in = goodInputs();
    in.resize(nrhs);
    const CallResult r = callModule(1, in);
    ASSERT_TRUE(r.error) << nrhs;
    EXPECT_EQ(r.error->id, "BinPower:tooFewInputs");
    // The message ends with the count received, so seven inputs must give "point_weight), 7
    // given".
    EXPECT_NE(r.error->message.find("takes 9 inputs (pts, ref_data, Image, range, nobins, offset, scale, exponent, "
                                    "point_weight), " + std::to_string(nrhs) + " given"),
              std::string::npos)
        << r.error->message;
    EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
    EXPECT_FALSE(r.asked_host_for_more);
  }
}

// ---- Outputs -------------------------------------------------------------------

TEST_F(BinPower, OutputShapes) {
  const CallResult r = callModule(4, goodInputs());
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
  EXPECT_EQ(standin::dims(r.outputs[0]), (std::vector<mwSize>{1, 1}));
  // Outputs 1 to 3 are the derivatives along x, y and z, each a column with one row per point.
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(standin::dims(r.outputs[k]), (std::vector<mwSize>{4, 1}));
    EXPECT_EQ(standin::classOf(r.outputs[k]), mxDOUBLE_CLASS);
  }
}

TEST_F(BinPower, NoPoints) {
  std::vector<mxArray*> in = goodInputs();
  in[0] = standin::doubleArray({0, 3});
  // A 0 x 0 array stands for no references and no weights: the element count matters, not the
  // shape. The derivative outputs still have to be 0 x 1.
  in[1] = standin::doubleArray({0, 0});
  in[8] = standin::doubleArray({0, 0});
  const CallResult r = callModule(4, in);
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(measureOf(r), 0.0);
  for (int k = 1; k < 4; ++k) EXPECT_EQ(standin::dims(r.outputs[k]), (std::vector<mwSize>{0, 1}));
}

TEST_F(BinPower, MeasureDoesNotDependOnTheOutputCount) {
  const double four = measureOf(callModule(4, goodInputs()));
  // Leaving out some or all derivative outputs may not change even the last bit of the sum, hence
  // the bit comparison instead of a tolerance.
  for (int nlhs : {0, 1, 2, 3}) {
    const CallResult r = callModule(nlhs, goodInputs());
    ASSERT_FALSE(r.error);
    EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
    EXPECT_SAME_BITS(measureOf(r), four) << nlhs;
  }
}

// nobins and a tenth input are never looked at, whatever they are.
TEST_F(BinPower, IgnoresNobinsAndInputsAfterTheNinth) {
  const double plain = measureOf(callModule(1, goodInputs()));
  // A function handle is refused where a double array is required, as the range case below shows,
  // so a successful call means that neither slot was type-checked.
  mxArray* nobins = standin::array(mxFUNCTION_CLASS, {1, 1}, 0);
  mxArray* tenth = standin::array(mxFUNCTION_CLASS, {1, 1}, 0);
  std::vector<mxArray*> in = replaced(4, nobins);
  in.push_back(tenth);
  const CallResult r = callModule(1, in);
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
  EXPECT_SAME_BITS(measureOf(r), plain);
  // The equal measure alone would not reveal a harmless query, so the recorded host events must
  // not name either array.
  for (const standin::Event& e : standin::events()) {
    EXPECT_NE(e.array, standin::serial(nobins));
    EXPECT_NE(e.array, standin::serial(tenth));
  }
}

TEST_F(BinPower, TwoDimensionalImageIsOneSliceThick) {
  std::vector<double> image(20);
  for (int i = 0; i < 20; ++i) image[i] = 0.7 * i;
  // The points have z from 1.4 to 3.1, beyond the only slice at grid coordinate 1, so the
  // comparison also covers sampling past the z face. Element 2 of output 1 is the third point's x
  // derivative.
  const CallResult flat = callModule(4, replaced(2, standin::doubleArray({5, 4}, image)));
  const CallResult thick = callModule(4, replaced(2, standin::doubleArray({5, 4, 1}, image)));
  ASSERT_FALSE(flat.error);
  ASSERT_FALSE(thick.error);
  EXPECT_SAME_BITS(measureOf(flat), measureOf(thick));
  EXPECT_SAME_BITS(standin::doubles(flat.outputs[1])[2], standin::doubles(thick.outputs[1])[2]);
}

// ---- Refusals --------------------------------------------------------------------

const standin::BadCase kBadCases[] = {
    {"five outputs", 5, [] { return goodInputs(); }, "BinPower:tooManyOutputs", "at most 4 outputs"},
    {"single pts", 1, [] { return replaced(0, standin::array(mxSINGLE_CLASS, {4, 3}, 4)); }, "BinPower:badInput",
     "pts must be a real, non-sparse double array"},
    {"int32 ref_data", 1, [] { return replaced(1, standin::int32Array({4, 1})); }, "BinPower:badInput",
     "ref_data must be"},
    {"complex Image", 1, [] { return replaced(2, standin::array(mxDOUBLE_CLASS, {5, 4, 3}, 8, true)); },
     "BinPower:badInput", "Image must be"},
    {"function handle range", 1, [] { return replaced(3, standin::array(mxFUNCTION_CLASS, {1, 1}, 0)); },
     "BinPower:badInput", "range must be"},
    {"cell offset", 1, [] { return replaced(5, standin::array(mxCELL_CLASS, {1, 3}, 8)); }, "BinPower:badInput",
     "offset must be"},
    {"sparse scale", 1, [] { return replaced(6, standin::array(mxDOUBLE_CLASS, {1, 3}, 8, false, true)); },
     "BinPower:badInput", "scale must be"},
    {"logical exponent", 1, [] { return replaced(7, standin::array(mxLOGICAL_CLASS, {1, 1}, 1)); },
     "BinPower:badInput", "exponent must be"},
    {"char point_weight", 1, [] { return replaced(8, standin::array(mxCHAR_CLASS, {4, 1}, 2)); },
     "BinPower:badInput", "point_weight must be"},
    {"pts with 2 columns", 1, [] { return replaced(0, standin::doubleArray({4, 2})); }, "BinPower:badInput",
     "at least 3 columns"},
    {"short ref_data", 1, [] { return replaced(1, standin::doubleArray({3, 1})); }, "BinPower:badInput",
     "ref_data must have at least 4 elements"},
    {"short point_weight", 1, [] { return replaced(8, standin::doubleArray({1, 3})); }, "BinPower:badInput",
     "point_weight must have at least 4 elements"},
    {"range with 2 values", 1, [] { return replaced(3, standin::doubleArray({1, 2})); }, "BinPower:badInput",
     "range must have at least 3 elements"},
    {"empty exponent", 1, [] { return replaced(7, standin::doubleArray({0, 1})); }, "BinPower:badInput",
     "exponent must have at least 1 elements"},
    {"offset with 2 values", 1, [] { return replaced(5, standin::doubleArray({2, 1})); }, "BinPower:badInput",
     "offset must have at least 3 elements"},
    {"scale with 1 value", 1, [] { return replaced(6, scalar(1)); }, "BinPower:badInput",
     "scale must have at least 3 elements"},
    {"empty Image", 1, [] { return replaced(2, standin::doubleArray({5, 0, 3})); }, "BinPower:badInput",
     "Image must have at least 1 node along x, y and z"},
    {"empty fourth extent", 1, [] { return replaced(2, standin::doubleArray({5, 4, 3, 0})); }, "BinPower:badInput",
     "Image has no data for its nodes"},
    {"2^32 nodes", 1, [] { return replaced(2, standin::claimedArray(mxDOUBLE_CLASS, {4096, 1024, 1024})); },
     "BinPower:tooLarge", "Image has more than 2^31 nodes"},
    {"36N beyond 32 bits", 1, [] { return replaced(0, standin::claimedArray(mxDOUBLE_CLASS, {59652324, 3})); },
     "BinPower:tooLarge", "more than (2^31 - 1) / 36 points"},
#if STANDIN_MWSIZE_BITS == 64
    {"extent beyond 32 bits", 1,
     [] { return replaced(2, standin::claimedArray(mxDOUBLE_CLASS, {1, mwSize{1} << 32, 1})); },
     "BinPower:tooLarge", "Image has an extent beyond 2^31 - 1"},
#endif
};

TEST_F(BinPower, RefusesBadThreadCountsBeforeCreatingAnything) {
  // The inputs are passed as a function, so the helper can build them when it needs them.
  standin::expectThreadValuesChecked(4, [] { return goodInputs(); }, "BinPower:badThreads");
}

// The size cases claim large extents without supplying data. 59652324 points give 36 * 59652324 =
// 2147483664, just above 2^31 - 1, while one point fewer gives 2147483628 and would fit.
TEST_F(BinPower, RefusesBadInputBeforeCreatingAnything) { standin::expectEveryCaseRefused(kBadCases); }

// point_weight may be one value for every point.
TEST_F(BinPower, OneWeightWeighsEveryPoint) {
  constexpr int kPoints = 3000;
  const double spread[3] = {3.5, 2.5, 1.5};
  std::vector<mxArray*> in = goodInputs();
  in[0] = standin::spreadPoints(kPoints, spread);
  std::vector<double> ref(kPoints);
  // References run from 0 to 14.99 and then repeat, so points 0 and 1500 share one. They stay
  // inside the image's own span of 0 to 59 * 0.37 = 21.83.
  for (int i = 0; i < kPoints; ++i) ref[i] = 0.01 * (i % 1500);
  in[1] = standin::doubleArray({kPoints, 1}, ref);
  standin::expectOneWeightForEveryPoint(4, in, 8, kPoints);
}

}  // namespace
