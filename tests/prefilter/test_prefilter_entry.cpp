// CubePrefilter through the stand-in host: counts, the output, refusals.
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__linux__)
#include "standin/thread_count.h"
#endif

#include "kernel/bits.h"
#include "reference/prefilter_reference.h"
#include "standin/bad_cases.h"
#include "standin/module_call.h"

namespace {

using standin::callModule;
using standin::CallResult;

class CubePrefilter : public ::testing::Test {
 protected:
  void TearDown() override { standin::reset(); }
};

// A parabola rather than a straight line: it climbs to about 3.42 at i = 18 and 19, then falls.
// The product 0.01 * i * i is taken from the left in double, so no int overflows even for the
// 300000 values used below. n = 0 gives an empty vector.
std::vector<double> ramp(int n) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = 0.37 * i - 0.01 * i * i;
  return v;
}

std::vector<mxArray*> goodInputs() { return {standin::doubleArray({5, 4, 3}, ramp(60))}; }

TEST_F(CubePrefilter, TooFewInputsAreRefusedBeforeAnyRead) {
  // The module takes one input, so an empty list is the only call with too few.
  const CallResult r = callModule(1, {});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->id, "CubePrefilter:tooFewInputs");
  EXPECT_NE(r.error->message.find("takes 1 input (V), 0 given"), std::string::npos) << r.error->message;
  EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
  EXPECT_FALSE(r.asked_host_for_more);
}

// The output has the input's shape, every element written, with the
// reference's bits; nlhs 0 still gives ans.
TEST_F(CubePrefilter, OutputShapeAndBits) {
  // Covers a full volume, a single element, a column, a row, a matrix, a middle extent of 1, and
  // an empty array.
  const std::vector<std::vector<mwSize>> shapes = {{5, 4, 3}, {1, 1}, {7, 1}, {1, 9}, {6, 5}, {3, 1, 4}, {0, 3}};
  for (const auto& dims : shapes) {
    for (int nlhs : {0, 1}) {
      int64_t n = 1;
      // For {0, 3} the product is 0: no element is compared below, but the shape and class of the
      // output are still checked.
      for (mwSize d : dims) n *= static_cast<int64_t>(d);
      const std::vector<double> in = ramp(static_cast<int>(n));
      const CallResult r = callModule(nlhs, {standin::doubleArray(dims, in)});
      ASSERT_FALSE(r.error) << r.error->message;
      EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
      // Also for nlhs 0, where the host expects a value for ans. It must be an ASSERT because the
      // lines below read the array.
      ASSERT_NE(r.outputs[0], nullptr);
      EXPECT_EQ(standin::dims(r.outputs[0]), dims);
      EXPECT_EQ(standin::classOf(r.outputs[0]), mxDOUBLE_CLASS);
      const int32_t nx = static_cast<int32_t>(dims[0]), ny = static_cast<int32_t>(dims[1]);
      // A matrix has only two extents, so the reference gets a depth of 1: {6, 5} is computed as 6
      // x 5 x 1.
      const int32_t nz = dims.size() > 2 ? static_cast<int32_t>(dims[2]) : 1;
      const std::vector<double> want = reference::splineCoefficients(in, nx, ny, nz);
      for (int64_t i = 0; i < n; ++i) EXPECT_SAME_BITS(standin::doubles(r.outputs[0])[i], want[i]);
      // Clears the host after each of the calls in this loop. It has to follow the last read of
      // r.outputs.
      standin::reset();
    }
  }
}

// Puts one value into an otherwise finite volume. The position counts from 0 and must be below 60,
// while the module's message counts from 1: at = 37 is reported as element 38.
std::vector<mxArray*> withValue(double v, int at) {
  std::vector<double> values = ramp(60);
  values[at] = v;
  return {standin::doubleArray({5, 4, 3}, values)};
}

// Rows hold a name, the number of outputs asked for, a function that makes the inputs, the error
// id and a piece of the message. The non-finite rows try the first, an inner and the last of the
// 60 elements, so a scan that misses either end is noticed. 4096 * 1024 * 1024 is 2^32 elements
// with each extent small, whereas {1, 2^32, 1} breaks the limit on a single extent and can only be
// written with a 64-bit mwSize.
const standin::BadCase kBadCases[] = {
    {"two inputs", 1, [] { return std::vector<mxArray*>{standin::doubleArray({2, 2}), standin::doubleArray({1, 1})}; },
     "CubePrefilter:badInput", "takes 1 input (V), 2 given"},
    {"two outputs", 2, [] { return goodInputs(); }, "CubePrefilter:tooManyOutputs", "at most 1 output, 2 requested"},
    {"single", 1, [] { return std::vector<mxArray*>{standin::array(mxSINGLE_CLASS, {5, 4, 3}, 4)}; },
     "CubePrefilter:badInput", "V must be a real, non-sparse double array"},
    {"int32", 1, [] { return std::vector<mxArray*>{standin::int32Array({5, 4, 3})}; }, "CubePrefilter:badInput",
     "V must be a real, non-sparse double array"},
    {"logical", 1, [] { return std::vector<mxArray*>{standin::array(mxLOGICAL_CLASS, {2, 2}, 1)}; },
     "CubePrefilter:badInput", "V must be a real, non-sparse double array"},
    {"char", 1, [] { return std::vector<mxArray*>{standin::charArray("abc")}; }, "CubePrefilter:badInput",
     "V must be a real, non-sparse double array"},
    {"cell", 1, [] { return std::vector<mxArray*>{standin::array(mxCELL_CLASS, {1, 3}, 8)}; },
     "CubePrefilter:badInput", "V must be a real, non-sparse double array"},
    {"function handle", 1, [] { return std::vector<mxArray*>{standin::array(mxFUNCTION_CLASS, {1, 1}, 0)}; },
     "CubePrefilter:badInput", "V must be a real, non-sparse double array"},
    {"complex", 1, [] { return std::vector<mxArray*>{standin::array(mxDOUBLE_CLASS, {5, 4, 3}, 8, true)}; },
     "CubePrefilter:badInput", "V must be a real, non-sparse double array"},
    {"sparse", 1, [] { return std::vector<mxArray*>{standin::array(mxDOUBLE_CLASS, {5, 4}, 8, false, true)}; },
     "CubePrefilter:badInput", "V must be a real, non-sparse double array"},
    {"four dimensions", 1, [] { return std::vector<mxArray*>{standin::doubleArray({2, 2, 2, 2})}; },
     "CubePrefilter:badInput", "V must have at most 3 dimensions, it has 4"},
    {"NaN first", 1, [] { return withValue(std::nan(""), 0); }, "CubePrefilter:badInput",
     "V must be finite (no NaN or Inf): element 1 is not"},
    {"Inf inside", 1, [] { return withValue(HUGE_VAL, 37); }, "CubePrefilter:badInput",
     "V must be finite (no NaN or Inf): element 38 is not"},
    {"-Inf last", 1, [] { return withValue(-HUGE_VAL, 59); }, "CubePrefilter:badInput",
     "V must be finite (no NaN or Inf): element 60 is not"},
    {"2^32 elements", 1, [] { return std::vector<mxArray*>{standin::claimedArray(mxDOUBLE_CLASS, {4096, 1024, 1024})}; },
     "CubePrefilter:tooLarge", "V has more than 2^31 elements"},
#if STANDIN_MWSIZE_BITS == 64
    {"extent beyond 32 bits", 1,
     [] { return std::vector<mxArray*>{standin::claimedArray(mxDOUBLE_CLASS, {1, mwSize{1} << 32, 1})}; },
     "CubePrefilter:tooLarge", "V has an extent beyond 2^31 - 1"},
#endif
};

TEST_F(CubePrefilter, RefusesBadThreadCountsBeforeCreatingAnything) {
  // One output and a valid volume, so that only the thread setting can be refused.
  standin::expectThreadValuesChecked(1, [] { return goodInputs(); }, "CubePrefilter:badThreads");
}

TEST_F(CubePrefilter, RefusesBadInputBeforeCreatingAnything) { standin::expectEveryCaseRefused(kBadCases); }

// The first of several non-finite values is named, whatever the threads
// that look for it (parts of 2^16 values).
TEST_F(CubePrefilter, NamesTheFirstNonFiniteOnAnyThreadCount) {
  // 300000 values make five parts of 65536, the last one shorter. Index 70000 lies in the second
  // part, 200001 and 250000 both in the fourth. A thread on the fourth part may find its value
  // first, yet the lower index has to win.
  std::vector<double> v(300000, 1.0);
  v[200001] = std::nan("");
  v[70000] = HUGE_VAL;
  v[250000] = -HUGE_VAL;
  for (const char* threads : {"1", "3", "16"}) {
    standin::setVariable("CUBETOOLS_THREADS", threads);
    const CallResult r = callModule(1, {standin::doubleArray({300000, 1}, v)});
    // Unset before the ASSERT, which leaves the test when it fails and would otherwise carry the
    // setting into later tests.
    standin::unsetVariable("CUBETOOLS_THREADS");
    ASSERT_TRUE(r.error);
    // Index 70000 counted from 1.
    EXPECT_NE(r.error->message.find("element 70001 is not"), std::string::npos) << r.error->message;
    standin::reset();
  }
}

#if defined(__linux__)
using standin::threadsNow;
using standin::threadsSettled;
using standin::threadsSteady;

// Workers kept for the next call are joined when the host unloads the
// module (every module's entry asks for it), and a call after that starts
// them again with the same output.
TEST_F(CubePrefilter, UnloadingTheModuleJoinsItsWorkers) {
  // 300000 is 100 * 100 * 30, the shape used in each call below.
  const std::vector<double> v = ramp(300000);
  standin::setVariable("CUBETOOLS_THREADS", "1");
  // The single-threaded result is what later calls are compared with. Its output is read in both
  // rounds of the loop, so the host must not be reset inside this test.
  const CallResult one = callModule(1, {standin::doubleArray({100, 100, 30}, v)});
  standin::setVariable("CUBETOOLS_THREADS", "2");  // any thread of a sanitizer's own starts here
  // Called only for the threads it starts; the result is not used.
  callModule(1, {standin::doubleArray({100, 100, 30}, v)});
  standin::unloadModule();
  // The baseline is taken after the unload, when the module's workers are gone, so it counts just
  // the threads that do not belong to them.
  const int alone = threadsSteady();
  standin::setVariable("CUBETOOLS_THREADS", "4");
  // The second round shows that the module can start its workers again after an unload.
  for (int call = 0; call < 2; ++call) {
    const CallResult r = callModule(1, {standin::doubleArray({100, 100, 30}, v)});
    ASSERT_FALSE(r.error);
    // Compares all 300000 doubles byte by byte, so a difference in the last bit or in the sign of
    // a zero counts.
    EXPECT_EQ(std::memcmp(standin::doubles(r.outputs[0]), standin::doubles(one.outputs[0]), 300000 * sizeof(double)), 0);
    // The call has returned, so threads above the baseline are workers kept for the next call.
    // Without this check the test would also pass if none had been kept and there was nothing to
    // join.
    EXPECT_GT(threadsNow(), alone);
    standin::unloadModule();
    // The count must come back to exactly the baseline: one worker left running would make it
    // higher.
    EXPECT_EQ(threadsSettled(alone), alone);
  }
  standin::unsetVariable("CUBETOOLS_THREADS");
}
#endif

}  // namespace
