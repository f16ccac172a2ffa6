// CoefScatter through the stand-in host: outputs, edge shapes, refusals.
#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "standin/bad_cases.h"
#include "standin/module_call.h"

namespace {

using standin::callModule;
using standin::CallResult;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class CoefScatter : public ::testing::Test {
 protected:
  void TearDown() override { standin::reset(); }
};

mxArray* scalar(double v) { return standin::doubleArray({1, 1}, {v}); }

// N = 1, M = 2: weights 0.5, tap n names coefficient n mod 2.
std::vector<mxArray*> workedExample(double ncoefs = 2) {
  // Even taps go to coefficient 0 and odd ones to coefficient 1, so each collects 32 taps of
  // weight 0.5, or 16 times the point's value. Values 1, 2 and 3 therefore give 16, 32 and 48 in
  // both rows.
  std::vector<int32_t> idx(64);
  for (int n = 0; n < 64; ++n) idx[n] = n % 2;
  return {standin::doubleArray({1, 3}, {1, 2, 3}), standin::doubleArray({64, 1}, std::vector<double>(64, 0.5)),
          standin::int32Array({64, 1}, idx), scalar(ncoefs)};
}

// Returns a copy, column by column, so the values can still be compared after standin::reset(). An
// output with no rows gives an empty vector.
std::vector<double> contents(const mxArray* a) {
  const double* d = standin::doubles(a);
  return std::vector<double>(d, d + standin::numel(a));
}

TEST_F(CoefScatter, WorkedExample) {
  const CallResult r = callModule(1, workedExample());
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_TRUE(r.broken_rules.empty());
  EXPECT_EQ(standin::dims(r.outputs[0]), (std::vector<mwSize>{2, 3}));
  // The output is stored by columns: both coefficients for the first point value, then both for
  // the second, then the third. Sums of 0.5, 1 and 1.5 are exact in binary, so plain equality is
  // enough.
  EXPECT_EQ(contents(r.outputs[0]), (std::vector<double>{16, 16, 32, 32, 48, 48}));
}

// MATLAB lets a function store its first output even when the caller asked for none, and shows it
// as ans. The module has to fill it in that case too.
TEST_F(CoefScatter, OutputStoredWithNoOutputRequested) {
  const CallResult r = callModule(0, workedExample());
  ASSERT_FALSE(r.error);
  EXPECT_EQ(contents(r.outputs[0]), (std::vector<double>{16, 16, 32, 32, 48, 48}));
}

// Only the first 3 columns and 64N taps are read.
TEST_F(CoefScatter, ReadsOnlyWhatItNeeds) {
  std::vector<mxArray*> in = workedExample();
  // Columns 4 and 5 hold 1e9 and NaN, either of which would show up in the sums if it were read as
  // a point value.
  in[0] = standin::doubleArray({1, 5}, {1, 2, 3, 1e9, kNaN});
  std::vector<double> w(128, 0.5);
  std::vector<int32_t> idx(128, 99);  // past 64N: never checked or used
  // Only the first 64 entries are put in range. The 99s after them lie outside [0, 2), so a check
  // that ran over the whole array would refuse the call.
  for (int n = 0; n < 64; ++n) idx[n] = n % 2;
  in[1] = standin::doubleArray({128, 1}, w);
  in[2] = standin::int32Array({128, 1}, idx);
  const CallResult r = callModule(1, in);
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_TRUE(r.broken_rules.empty());
  EXPECT_EQ(contents(r.outputs[0]), (std::vector<double>{16, 16, 32, 32, 48, 48}));
}

// With the full table the fourth input is the count: element 0, truncated,
// whatever follows it and whatever the table's shape.
TEST_F(CoefScatter, CountOfSeveralElementsIsItsFirstTruncated) {
  std::vector<mxArray*> in = workedExample(27);
  // Every tap names coefficient 26, the last one that a count of 27 allows. Row 26 then holds 64 *
  // 0.5 = 32 times the values, that is 32, 64 and 96, and the other rows stay zero. The 4 x 16
  // shape shows that only the number of elements matters.
  in[2] = standin::int32Array({4, 16}, std::vector<int32_t>(64, 26));
  const CallResult one = callModule(1, in);
  ASSERT_FALSE(one.error) << one.error->message;
  // Taken as a copy before the loop, because each pass resets the host that owns the output array.
  const std::vector<double> expected = contents(one.outputs[0]);
  ASSERT_EQ(expected.size(), 81u);
  // Each list starts with a number that truncates to 27; 27.9 would become 28 if it were rounded.
  // The tails hold values that would be refused as a count, such as NaN, -5 and infinity, and {27,
  // 3, 3} would give 243 rows if the elements were multiplied.
  const std::vector<std::vector<double>> counts = {
      {27.9, -5, kNaN}, {27, 3, 3}, {27.5, 1e300}, {27.2, kInf, -kInf, 0.5}, {27, 1, 1, 1, 1}};
  for (const std::vector<double>& c : counts) {
    standin::reset();
    in = workedExample();
    in[2] = standin::int32Array({4, 16}, std::vector<int32_t>(64, 26));
    in[3] = standin::doubleArray({1, static_cast<mwSize>(c.size())}, c);
    const CallResult r = callModule(1, in);
    ASSERT_FALSE(r.error) << c[0] << ": " << r.error->message;
    EXPECT_TRUE(r.broken_rules.empty());
    EXPECT_EQ(standin::dims(r.outputs[0]), (std::vector<mwSize>{27, 3}));
    EXPECT_EQ(contents(r.outputs[0]), expected);
  }
}

TEST_F(CoefScatter, CoefficientCountTruncatesTowardZero) {
  // Here n is the number of points, 1 or 0, and rows is the expected number of coefficients.
  struct Case { double ncoefs; int32_t n; mwSize rows; };
  // Truncation comes before the sign check, so -0.5 counts as 0 and is accepted, while -1 is
  // refused in the table below. The zero counts go with no points, because with no coefficients no
  // tap index can be in range.
  const Case cases[] = {{2.9, 1, 2}, {-0.5, 0, 0}, {0, 0, 0}, {5, 0, 5}};
  for (const Case& c : cases) {
    std::vector<mxArray*> in = workedExample(c.ncoefs);
    // With no points the weight and index tables shrink to nothing as well. A count of 5 must
    // still give a 5 x 3 output.
    if (c.n == 0) {
      in[0] = standin::doubleArray({0, 3});
      in[1] = standin::doubleArray({0, 0});
      in[2] = standin::int32Array({0, 0});
    }
    const CallResult r = callModule(1, in);
    ASSERT_FALSE(r.error) << c.ncoefs << ": " << r.error->message;
    EXPECT_EQ(standin::dims(r.outputs[0]), (std::vector<mwSize>{c.rows, 3})) << c.ncoefs;
    for (double v : contents(r.outputs[0])) {
      // Without points nothing is added, so every coefficient must keep the value zero. For a
      // count of 0 the loop has nothing to visit.
      if (c.n == 0) EXPECT_EQ(v, 0.0);
    }
  }
}

// One point at x6 basis (1, 4, 1, 0) on every axis of a 4 x 3 x 5 grid,
// its first nodes at (-1, 0, 2): the x and y nodes clamp at the border.
std::vector<mxArray*> stencilExample() {
  // The 12 weights are four for x, four for y and four for z. The x taps name nodes -1, 0, 1 and
  // 2, and the first moves to node 0. The fourth y tap moves from 3 to 2 and the fourth z tap from
  // 5 to 4, but both have weight 0.
  const std::vector<double> w = {1, 4, 1, 0, 1, 4, 1, 0, 1, 4, 1, 0};
  return {standin::doubleArray({1, 3}, {1, 2, 3}), standin::doubleArray({12, 1}, w),
          standin::int32Array({3, 1}, {-1, 0, 2}), standin::doubleArray({1, 3}, {4, 3, 5}),
          standin::charArray("stencils")};
}

// The same point as a full table, with ncoefs of one element or of three.
std::vector<mxArray*> fullExample(bool three) {
  const double b[4] = {1, 4, 1, 0};
  const int32_t start[3] = {-1, 0, 2}, extent[3] = {4, 3, 5};
  std::vector<double> w(64);
  std::vector<int32_t> k(64);
  for (int t = 0; t < 64; ++t) {
    // The tap number holds three base-4 digits with x lowest: tap 39 is 3 + 4 * 1 + 16 * 2, so x
    // tap 3, y tap 1 and z tap 2.
    const int kk[3] = {t & 3, (t >> 2) & 3, t >> 4};
    int32_t node[3];
    // Clamping moves a tap outside the grid onto the border node and keeps its weight, so several
    // taps may name the same node and their contributions add up.
    for (int a = 0; a < 3; ++a) node[a] = std::min(std::max(start[a] + kk[a], 0), extent[a] - 1);
    // Each axis carries weights scaled by 6, hence the division by 6 * 6 * 6 = 216. The factors
    // are small whole numbers, so their products are exact and the division is the only step that
    // rounds.
    w[t] = ((b[kk[1]] * b[kk[0]]) * b[kk[2]]) / 216.0;
    // The x index runs fastest on the 4 x 3 x 5 grid, so node (0, 1, 3) is coefficient (3 * 3 + 1)
    // * 4 + 0 = 40.
    k[t] = (node[2] * 3 + node[1]) * 4 + node[0];
  }
  // The grid has 4 * 3 * 5 = 60 coefficients. In the three-element form 60.99 truncates to that
  // same count, and the 3 and 5 after it must have no effect even though they look like grid
  // extents.
  return {standin::doubleArray({1, 3}, {1, 2, 3}), standin::doubleArray({64, 1}, w), standin::int32Array({64, 1}, k),
          three ? standin::doubleArray({1, 3}, {60.99, 3, 5}) : scalar(60)};
}

TEST_F(CoefScatter, CompactTableGivesTheFullTablesBits) {
  const CallResult compact = callModule(1, stencilExample());
  const CallResult full = callModule(1, fullExample(false));
  const CallResult full_three = callModule(1, fullExample(true));
  // The three calls must succeed with equal shapes before their contents are compared, since the
  // compact call derives its 60 rows from the extents and the full ones take them from the count.
  for (const CallResult* r : {&compact, &full, &full_three}) {
    ASSERT_FALSE(r->error) << r->error->message;
    EXPECT_TRUE(r->broken_rules.empty());
    EXPECT_EQ(standin::dims(r->outputs[0]), (std::vector<mwSize>{60, 3}));
  }
  EXPECT_EQ(contents(compact.outputs[0]), contents(full.outputs[0]));
  EXPECT_EQ(contents(full_three.outputs[0]), contents(full.outputs[0]));
  // Node (0, 1, 3) carries x weight 1 + 4 (two clamped taps), y 4, z 4.
  EXPECT_EQ(contents(compact.outputs[0])[(3 * 3 + 1) * 4], 80.0 / 216.0);
}

// Inputs after the fifth are not looked at.
TEST_F(CoefScatter, CompactFormReadsNoSixthInput) {
  std::vector<mxArray*> in = stencilExample();
  // The handle goes in as the sixth input, behind the text that selects the compact form. The
  // event check at the end catches even a query that leaves the result unchanged.
  mxArray* handle = standin::array(mxFUNCTION_CLASS, {1, 1}, 0);
  in.push_back(handle);
  const CallResult r = callModule(1, in);
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_TRUE(r.broken_rules.empty());
  EXPECT_EQ(contents(r.outputs[0])[(3 * 3 + 1) * 4], 80.0 / 216.0);
  for (const standin::Event& e : standin::events()) EXPECT_NE(e.array, standin::serial(handle));
}

// Only the exact text 'stencils' selects the compact form; any other fifth
// input is ignored, as the inputs after it are.
TEST_F(CoefScatter, FullTableIgnoresAFifthInputThatIsNotStencils) {
  const CallResult plain = callModule(1, workedExample());
  ASSERT_FALSE(plain.error) << plain.error->message;
  // The near misses each catch a looser comparison: 'Stencils' one that ignores case, 'stencil'
  // one that stops at the shorter text, and the long text one that looks at the first eight
  // characters only. The array makers are functions, so each array is created in the pass that
  // uses it.
  const std::vector<std::pair<const char*, mxArray* (*)()>> fifths = {
      {"'taps'", [] { return standin::charArray("taps"); }},
      {"'Stencils'", [] { return standin::charArray("Stencils"); }},
      {"'stencil'", [] { return standin::charArray("stencil"); }},
      {"empty text", [] { return standin::charArray(""); }},
      {"a long text", [] { return standin::charArray("stencils and then some more text"); }},
      {"a number", [] { return scalar(1); }},
      {"a function handle", [] { return standin::array(mxFUNCTION_CLASS, {1, 1}, 0); }},
      {"a cell", [] { return standin::array(mxCELL_CLASS, {1, 1}, 8); }},
  };
  for (const auto& fifth : fifths) {
    SCOPED_TRACE(fifth.first);
    std::vector<mxArray*> in = workedExample();
    in.push_back(fifth.second());
    const CallResult r = callModule(1, in);
    ASSERT_FALSE(r.error) << r.error->message;
    EXPECT_TRUE(r.broken_rules.empty());
    // The result must be that of the four-input call, which shows that the table was still read as
    // a full one.
    EXPECT_EQ(contents(r.outputs[0]), contents(plain.outputs[0]));
  }
}

TEST_F(CoefScatter, HostOutOfMemoryBecomesAHostError) {
  // This has to be set before the call, so that the failure meets the module when it creates its
  // output. The module must report it under its own identifier.
  standin::failNextCreate();
  const CallResult r = callModule(1, workedExample());
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->id, "CoefScatter:outOfMemory");
}

// ---- Refusals ----------------------------------------------------------------

std::vector<mxArray*> with(int slot, mxArray* a) {
  // Slots count from 0: point_values, tap_weights, tap_indices, ncoefs.
  std::vector<mxArray*> in = workedExample();
  in[slot] = a;
  return in;
}

// Builds two points, so that the checks are also tried beyond the first column. The tap counts
// from 0 across both points, whereas the messages count from 1: 64 + 4 is reported as tap 5 of
// point 2, and 127 as tap 64 of point 2.
std::vector<mxArray*> withIndex(int tap, int32_t value) {
  std::vector<int32_t> idx(128);
  for (int n = 0; n < 128; ++n) idx[n] = n % 2;
  idx[tap] = value;
  return {standin::doubleArray({2, 3}), standin::doubleArray({64, 2}), standin::int32Array({64, 2}, idx), scalar(2)};
}

// Slot 4 is the text 'stencils' itself; replacing it leaves compact tables to be judged as a full
// one.
std::vector<mxArray*> withStencil(int slot, mxArray* a) {
  std::vector<mxArray*> in = stencilExample();
  in[slot] = a;
  return in;
}

// The size cases sit just past the 32-bit limit: 3 * 715827883 = 2^31 + 1 and 64 * 33554432 =
// 2^31, while 3 * 1024^3 is well above it. Start nodes are accepted from -3 up to the extent
// itself, so with extents 4, 3 and 5 a y start of -4 and a z start of 6 are the first ones
// refused.
const standin::BadCase kBadCases[] = {
    {"compact: grid extent 0", 1, [] { return withStencil(3, standin::doubleArray({1, 3}, {4, 0, 5})); },
     "CoefScatter:badInput", "the grid extents [X Y Z] must be whole numbers from 1"},
    {"compact: grid extent 2.5", 1, [] { return withStencil(3, standin::doubleArray({1, 3}, {4, 2.5, 5})); },
     "CoefScatter:badInput", "the grid extents [X Y Z] must be whole numbers from 1"},
    {"compact: grid extent NaN", 1, [] { return withStencil(3, standin::doubleArray({1, 3}, {kNaN, 3, 5})); },
     "CoefScatter:badInput", "the grid extents [X Y Z] must be whole numbers from 1"},
    {"compact: 3 X Y Z beyond 32 bits", 1,
     [] { return withStencil(3, standin::doubleArray({1, 3}, {1024, 1024, 1024})); }, "CoefScatter:tooLarge",
     "3 X Y Z must be at most 2^31 - 1"},
    {"compact: 11 stencil weights", 1, [] { return withStencil(1, standin::doubleArray({11, 1})); },
     "CoefScatter:badInput", "stencil_weights must have at least 12 elements"},
    {"compact: double stencil starts", 1, [] { return withStencil(2, standin::doubleArray({3, 1})); },
     "CoefScatter:badInput", "stencil_starts must be a real int32 array"},
    {"compact: start below -3", 1, [] { return withStencil(2, standin::int32Array({3, 1}, {0, -4, 0})); },
     "CoefScatter:badTapIndex", "stencil_starts: y of point 1 is -4, outside [-3, 3]"},
    {"compact: start beyond the extent", 1, [] { return withStencil(2, standin::int32Array({3, 1}, {0, 0, 6})); },
     "CoefScatter:badTapIndex", "stencil_starts: z of point 1 is 6, outside [-3, 5]"},
    {"compact: extents of 2 elements", 1, [] { return withStencil(3, standin::doubleArray({1, 2}, {4, 3})); },
     "CoefScatter:badInput", "grid_extents must have at least 3 elements"},
    {"compact: int32 extents", 1, [] { return withStencil(3, standin::int32Array({1, 3}, {4, 3, 5})); },
     "CoefScatter:badInput", "grid_extents must be a real, non-sparse double array"},
    {"compact: a full table with 'stencils'", 1,
     [] {
       // A full table has at least the 12 weights and 3 starts that the compact form asks for, so
       // a minimum size check alone would let it through. The expected text shows that its 64 rows
       // are recognised instead.
       std::vector<mxArray*> in = fullExample(false);
       in[3] = standin::doubleArray({1, 3}, {4, 3, 5});
       in.push_back(standin::charArray("stencils"));
       return in;
     },
     "CoefScatter:badInput", "have 64 rows, a full tap table"},
    {"compact table without 'stencils'", 1, [] { std::vector<mxArray*> in = stencilExample(); in.pop_back(); return in; },
     "CoefScatter:badInput",
     "tap_weights must have at least 64 elements, it has 12: a 12 x N and 3 x N table is the compact one"},
    {"compact table without 'stencils', ncoefs 2.5", 1,
     [] { std::vector<mxArray*> in = stencilExample(); in.pop_back(); in[3] = scalar(2.5); return in; },
     "CoefScatter:badInput", "table is the compact one, CoefScatter(point_values, S, B, [X Y Z], 'stencils')"},
    {"full table, ncoefs [4 3 5] is 4", 1, [] { std::vector<mxArray*> in = fullExample(true); in[3] = standin::doubleArray({1, 3}, {4, 3, 5}); return in; },
     "CoefScatter:badTapIndex", "outside [0, 4)"},
    // Any fifth input but the exact 'stencils' leaves the table the full one.
    {"compact table, fifth input 'Stencils'", 1, [] { return withStencil(4, standin::charArray("Stencils")); },
     "CoefScatter:badInput", "a 12 x N and 3 x N table is the compact one"},
    {"compact table, fifth input a number", 1, [] { return withStencil(4, scalar(1)); },
     "CoefScatter:badInput", "a 12 x N and 3 x N table is the compact one"},
    {"three inputs", 1, [] { std::vector<mxArray*> in = workedExample(); in.pop_back(); return in; },
     "CoefScatter:tooFewInputs", "takes 4 inputs"},
    {"no inputs", 1, [] { return std::vector<mxArray*>{}; }, "CoefScatter:tooFewInputs", "takes 4 inputs"},
    {"two outputs", 2, [] { return workedExample(); }, "CoefScatter:tooManyOutputs", "returns 1 output"},
    {"single point_values", 1, [] { return with(0, standin::array(mxSINGLE_CLASS, {1, 3}, 4)); },
     "CoefScatter:badInput", "point_values must be a real, non-sparse double array"},
    {"int32 tap_weights", 1, [] { return with(1, standin::int32Array({64, 1})); },
     "CoefScatter:badInput", "tap_weights must be a real, non-sparse double array"},
    {"double tap_indices", 1, [] { return with(2, standin::doubleArray({64, 1})); },
     "CoefScatter:badInput", "tap_indices must be a real int32 array"},
    {"complex tap_indices", 1, [] { return with(2, standin::array(mxINT32_CLASS, {64, 1}, 4, true)); },
     "CoefScatter:badInput", "tap_indices must be"},
    {"sparse ncoefs", 1, [] { return with(3, standin::array(mxDOUBLE_CLASS, {1, 1}, 8, false, true)); },
     "CoefScatter:badInput", "ncoefs must be a real"},
    {"function handle ncoefs", 1, [] { return with(3, standin::array(mxFUNCTION_CLASS, {1, 1}, 0)); },
     "CoefScatter:badInput", "ncoefs must be a real"},
    {"empty ncoefs", 1, [] { return with(3, standin::doubleArray({0, 0})); },
     "CoefScatter:badInput", "ncoefs must have at least 1 elements"},
    {"NaN ncoefs", 1, [] { return with(3, scalar(kNaN)); }, "CoefScatter:badInput", "ncoefs must be finite"},
    {"infinite ncoefs", 1, [] { return with(3, scalar(kInf)); }, "CoefScatter:badInput", "ncoefs must be finite"},
    {"negative ncoefs", 1, [] { return with(3, scalar(-1)); }, "CoefScatter:badInput", "ncoefs must be at least 0"},
    {"3M beyond 32 bits", 1, [] { return with(3, scalar(715827883)); }, "CoefScatter:tooLarge", "ncoefs must be at most"},
    {"ncoefs beyond int32", 1, [] { return with(3, scalar(1e10)); }, "CoefScatter:tooLarge", "ncoefs must be at most"},
    {"64N beyond 32 bits", 1,
     [] { return with(0, standin::claimedArray(mxDOUBLE_CLASS, {33554432, 3})); },
     "CoefScatter:tooLarge", "more than (2^31 - 1) / 64 rows"},
    {"point_values with 2 columns", 1, [] { return with(0, standin::doubleArray({1, 2})); },
     "CoefScatter:badInput", "point_values must have at least 3 elements"},
    {"63 tap weights", 1, [] { return with(1, standin::doubleArray({63, 1})); },
     "CoefScatter:badInput", "tap_weights must have at least 64 elements"},
    {"63 tap indices", 1, [] { return with(2, standin::int32Array({63, 1})); },
     "CoefScatter:badInput", "tap_indices must have at least 64 elements"},
    {"index equal to M", 1, [] { return withIndex(64 + 4, 2); }, "CoefScatter:badTapIndex",
     "tap 5 of point 2 is 2, outside [0, 2)"},
    {"negative index", 1, [] { return withIndex(0, -1); }, "CoefScatter:badTapIndex", "tap 1 of point 1 is -1"},
    {"index on a zero-weight tap", 1, [] { return withIndex(127, 1 << 30); }, "CoefScatter:badTapIndex",
     "tap 64 of point 2"},
    {"any index with M = 0", 1, [] { std::vector<mxArray*> in = withIndex(0, 0); in[3] = scalar(0.7); return in; },
     "CoefScatter:badTapIndex", "outside [0, 0)"},
};

// The cases hold functions instead of arrays, so the inputs are created while the test runs and
// not when the table is initialised.
TEST_F(CoefScatter, RefusesBadInputBeforeWritingAnything) { standin::expectEveryCaseRefused(kBadCases); }

TEST_F(CoefScatter, RefusesBadThreadCountsBeforeCreatingAnything) {
  standin::expectThreadValuesChecked(1, [] { return workedExample(); }, "CoefScatter:badThreads");
}

}  // namespace
