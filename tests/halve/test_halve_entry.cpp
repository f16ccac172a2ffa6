// CubeHalve through the stand-in host: counts, the output, refusals.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/bits.h"
#include "reference/halve_reference.h"
#include "standin/bad_cases.h"
#include "standin/module_call.h"

namespace {

using standin::callModule;
using standin::CallResult;

// Calls the CubeHalve module through callModule and checks what comes back: an error with its id
// and message, or an output compared bit by bit with reference::halveVolume. Small builders make a
// valid V and AXES, and a refusal case changes one thing about them, so the expected id has one
// cause. The tests share the host state kept in standin, so the fixture resets it after each test,
// even when an ASSERT has left the body early.
class CubeHalve : public ::testing::Test {
 protected:
  void TearDown() override { standin::reset(); }
};

std::vector<double> ramp(int n) {
  std::vector<double> v(n);
  // Starts at 0, gives 0.36 at i = 1, peaks near i = 18 and turns negative past i = 37, so the
  // 60-element volume holds both signs. 0.01 * i is already a double, so i * i is never formed as
  // an int.
  for (int i = 0; i < n; ++i) v[i] = 0.37 * i - 0.01 * i * i;
  return v;
}

mxArray* triple(double a, double b, double c) { return standin::doubleArray({1, 3}, {a, b, c}); }

// The 60 values must match the extents: 5 * 4 * 3 = 60.
std::vector<mxArray*> goodInputs() { return {standin::doubleArray({5, 4, 3}, ramp(60)), triple(1, 1, 1)}; }

TEST_F(CubeHalve, TooFewInputsAreRefusedBeforeAnyRead) {
  for (int nrhs : {0, 1}) {
    std::vector<mxArray*> in = goodInputs();
    // Cuts from the end: nrhs 1 leaves V without AXES, nrhs 0 leaves nothing.
    in.resize(nrhs);
    const CallResult r = callModule(1, in);
    // ASSERT, because the next lines dereference r.error.
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->id, "CubeHalve:tooFewInputs");
    EXPECT_NE(r.error->message.find("takes 2 inputs (V, AXES), " + std::to_string(nrhs) + " given"),
              std::string::npos);
    // front() is evaluated only when the expectation fails, and then the list has an element.
    EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
    EXPECT_FALSE(r.asked_host_for_more);
  }
}

// The output has the halved extents and the reference's bits, for every
// axis set; nlhs 0 still gives ans.
TEST_F(CubeHalve, OutputShapeAndBits) {
  const std::vector<std::vector<mwSize>> shapes = {{5, 4, 3}, {1, 1}, {7, 1}, {1, 9}, {6, 5}, {3, 1, 4}, {0, 3}};
  for (const auto& dims : shapes) {
    for (int set = 0; set < 8; ++set) {
      // Bit 0 is x, bit 1 is y, bit 2 is z: set 5 halves x and z and keeps y.
      const bool axes[3] = {(set & 1) != 0, (set & 2) != 0, (set & 4) != 0};
      int64_t count = 1;
      for (mwSize d : dims) count *= static_cast<int64_t>(d);
      const std::vector<double> in = ramp(static_cast<int>(count));
      // A 2-D shape gets a third extent of 1. halveVolume overwrites n with the halved extents,
      // which are read back below.
      int32_t n[3] = {static_cast<int32_t>(dims[0]), static_cast<int32_t>(dims[1]),
                      dims.size() > 2 ? static_cast<int32_t>(dims[2]) : 1};
      const std::vector<double> want = reference::halveVolume(in, n, axes);
      // Even sets request 0 outputs and odd sets 1, so both kinds of call see every shape. The
      // bools become the doubles 0 and 1.
      const CallResult r = callModule(set % 2, {standin::doubleArray(dims, in), triple(axes[0], axes[1], axes[2])});
      ASSERT_FALSE(r.error) << r.error->message;
      EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
      // Sized by the input's own rank: {6, 5} must come back with two dimensions, not as 6 x 5 x
      // 1.
      std::vector<mwSize> halved(dims.size());
      for (std::size_t a = 0; a < dims.size(); ++a) halved[a] = static_cast<mwSize>(n[a]);
      EXPECT_EQ(standin::dims(r.outputs[0]), halved);
      EXPECT_EQ(standin::classOf(r.outputs[0]), mxDOUBLE_CLASS);
      // ASSERT, since the loop below indexes the output up to want.size().
      ASSERT_EQ(standin::numel(r.outputs[0]), static_cast<int64_t>(want.size()));
      for (std::size_t i = 0; i < want.size(); ++i) EXPECT_SAME_BITS(standin::doubles(r.outputs[0])[i], want[i]);
      // Resets between the calls of one test too, after the last read of r.outputs.
      standin::reset();
    }
  }
}

// The axes here are valid, so only v can be the reason for a refusal.
std::vector<mxArray*> withVolume(mxArray* v) { return {v, triple(1, 0, 1)}; }
std::vector<mxArray*> withAxes(mxArray* a) { return {standin::doubleArray({5, 4, 3}, ramp(60)), a}; }

// Each row gives a label, the number of outputs requested, a builder for the inputs, the error id
// and a piece of the message. Builders are lambdas so that arrays are made when a case runs, not
// during static initialization. In the 2^32 row each extent fits 32 bits and only the product,
// 2^12 * 2^10 * 2^10, is too large; the row with one extent of 2^32 needs a 64-bit mwSize.
const standin::BadCase kBadCases[] = {
    {"three inputs", 1, [] { std::vector<mxArray*> in = goodInputs(); in.push_back(triple(1, 1, 1)); return in; },
     "CubeHalve:badInput", "takes 2 inputs (V, AXES), 3 given"},
    {"two outputs", 2, [] { return goodInputs(); }, "CubeHalve:tooManyOutputs", "at most 1 output, 2 requested"},
    {"single V", 1, [] { return withVolume(standin::array(mxSINGLE_CLASS, {5, 4, 3}, 4)); }, "CubeHalve:badInput",
     "V must be a real, non-sparse double array"},
    {"complex V", 1, [] { return withVolume(standin::array(mxDOUBLE_CLASS, {5, 4, 3}, 8, true)); },
     "CubeHalve:badInput", "V must be a real, non-sparse double array"},
    {"sparse V", 1, [] { return withVolume(standin::array(mxDOUBLE_CLASS, {5, 4}, 8, false, true)); },
     "CubeHalve:badInput", "V must be a real, non-sparse double array"},
    {"cell V", 1, [] { return withVolume(standin::array(mxCELL_CLASS, {1, 3}, 8)); }, "CubeHalve:badInput",
     "V must be a real, non-sparse double array"},
    {"four dimensions", 1, [] { return withVolume(standin::doubleArray({2, 2, 2, 2})); }, "CubeHalve:badInput",
     "V must have at most 3 dimensions, it has 4"},
    {"logical AXES", 1, [] { return withAxes(standin::array(mxLOGICAL_CLASS, {1, 3}, 1)); }, "CubeHalve:badInput",
     "AXES must be a real, non-sparse double array"},
    {"int32 AXES", 1, [] { return withAxes(standin::int32Array({1, 3})); }, "CubeHalve:badInput",
     "AXES must be a real, non-sparse double array"},
    {"AXES of 2", 1, [] { return withAxes(standin::doubleArray({1, 2}, {1, 1})); }, "CubeHalve:badInput",
     "AXES must have at least 3 elements, it has 2"},
    {"AXES of 2 as a value", 1, [] { return withAxes(triple(1, 2, 0)); }, "CubeHalve:badInput",
     "AXES must hold 0 (keep) or 1 (halve) for x, y and z"},
    {"NaN in AXES", 1, [] { return withAxes(triple(0, 0, std::nan(""))); }, "CubeHalve:badInput",
     "AXES must hold 0 (keep) or 1 (halve)"},
    {"2^32 elements", 1, [] { return withVolume(standin::claimedArray(mxDOUBLE_CLASS, {4096, 1024, 1024})); },
     "CubeHalve:tooLarge", "V has more than 2^31 elements"},
#if STANDIN_MWSIZE_BITS == 64
    {"extent beyond 32 bits", 1,
     [] { return withVolume(standin::claimedArray(mxDOUBLE_CLASS, {1, mwSize{1} << 32, 1})); }, "CubeHalve:tooLarge",
     "V has an extent beyond 2^31 - 1"},
#endif
};

TEST_F(CubeHalve, RefusesBadThreadCountsBeforeCreatingAnything) {
  standin::expectThreadValuesChecked(1, [] { return goodInputs(); }, "CubeHalve:badThreads");
}

TEST_F(CubeHalve, RefusesBadInputBeforeCreatingAnything) { standin::expectEveryCaseRefused(kBadCases); }

}  // namespace
