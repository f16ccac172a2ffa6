// libFuzzer harness: the bytes become one call of the module linked in, on
// the stand-in host. Every call must end with its outputs or a host error,
// keep the rules of a call, and leave nothing behind; anything else aborts.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "standin/module_call.h"

namespace {

constexpr int64_t kMaxStored = 1 << 18;  // elements of an input with storage

// Values that find edges: non-finite, huge, subnormal, signed zero, small
// whole numbers (bins, counts, indices) and plain values.
double anyDouble(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 11)) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return std::numeric_limits<double>::infinity();
    case 2: return -std::numeric_limits<double>::infinity();
    case 3: return in.ConsumeBool() ? 1e300 : -1e300;
    case 4: return in.ConsumeBool() ? 5e-324 : -2.2e-308;
    case 5: return -0.0;
    case 6: return in.ConsumeIntegralInRange(-3, 300);
    case 7: return in.ConsumeIntegralInRange(-5, 5) + 0.5;
    case 8: return in.ConsumeBool() ? 2147483647.0 : -2147483648.0;
    case 9: return in.ConsumeFloatingPoint<double>();
    default: return in.ConsumeFloatingPointInRange(-20.0, 20.0);
  }
}

// Mostly small valid tap indices, so that whole tap tables pass now and then.
int32_t anyIndex(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 63)) {
    case 0: return -1;
    case 1: return std::numeric_limits<int32_t>::max();
    case 2: return in.ConsumeIntegral<int32_t>();
    case 3: return in.ConsumeIntegralInRange(0, 300);
    default: return in.ConsumeIntegralInRange(0, 3);
  }
}

// Shapes: mostly those of the modules' inputs for a point count n shared by
// the call, sometimes any small shape or one too large for 32 bits.
std::vector<mwSize> anyDims(FuzzedDataProvider& in, mwSize n) {
  switch (in.ConsumeIntegralInRange(0, 12)) {
    case 0: return {n, 3};
    case 1: return {64, n};
    case 2: return {n, 1};
    case 3: return {1, 3};
    case 4: return {1, 1};
    case 5: return {64, 3, n};
    case 6: return {in.ConsumeIntegralInRange<mwSize>(1, 9), in.ConsumeIntegralInRange<mwSize>(1, 9),
                    in.ConsumeIntegralInRange<mwSize>(1, 9)};
    case 7: return {in.ConsumeIntegralInRange<mwSize>(1, 6), in.ConsumeIntegralInRange<mwSize>(1, 6),
                    in.ConsumeIntegralInRange<mwSize>(1, 6), in.ConsumeIntegralInRange<mwSize>(0, 3)};
    case 8: return {0, 0};
    default: {
      std::vector<mwSize> d(in.ConsumeIntegralInRange(0, 5));
      for (mwSize& e : d) e = in.ConsumeIntegralInRange<mwSize>(0, 12);
      return d;
    }
  }
}

int64_t count(const std::vector<mwSize>& d) {
  int64_t c = 1;
  for (mwSize e : d) c *= e;
  return c;
}

mxArray* anyInput(FuzzedDataProvider& in, mwSize n) {
  std::vector<mwSize> dims = anyDims(in, n);
  const int kind = in.ConsumeIntegralInRange(0, 15);
  if (kind == 15) {
    // Claimed extents without storage: one beyond 32 bits, which every
    // module must refuse before it reads any data.
    dims.push_back(mwSize{1} << in.ConsumeIntegralInRange(31, 40));
    return standin::claimedArray(in.ConsumeBool() ? mxDOUBLE_CLASS : mxINT32_CLASS, dims);
  }
  if (count(dims) > kMaxStored) dims = {1, 1};
  switch (kind) {
    case 0: return standin::array(mxSINGLE_CLASS, dims, 4);
    case 1: return standin::array(mxLOGICAL_CLASS, dims, 1);
    case 2: {
      // Now and then a form's name, the only text a fifth input may be.
      const int pick = in.ConsumeIntegralInRange(0, 3);
      if (pick == 0) return standin::charArray("stencils");
      if (pick == 1) return standin::charArray("taps");
      return standin::array(mxCHAR_CLASS, dims, 2);
    }
    case 3: return standin::array(mxCELL_CLASS, dims, 8);
    case 4: return standin::array(mxSTRUCT_CLASS, dims, 8);
    case 5: return standin::array(mxDOUBLE_CLASS, dims, 8, true);
    case 6: return standin::array(mxDOUBLE_CLASS, dims, 8, false, true);
    case 7: return standin::array(mxFUNCTION_CLASS, {1, 1}, 0);
    case 8:
    case 9: {
      std::vector<int32_t> v(static_cast<std::size_t>(count(dims)));
      for (int32_t& x : v) x = anyIndex(in);
      return standin::int32Array(dims, v);
    }
    default: {
      std::vector<double> v(static_cast<std::size_t>(count(dims)));
      for (double& x : v) x = anyDouble(in);
      return standin::doubleArray(dims, v);
    }
  }
}

// The threads asked for: unset, a good count, a bad value, or any text.
void askForThreads(FuzzedDataProvider& in) {
  static const char* const values[] = {"1", "2", "3", "8", "64", "0", "-2", "1.5", "4x", "99999", ""};
  const int pick = in.ConsumeIntegralInRange(0, 13);
  if (pick == 0) {
    unsetenv("CUBETOOLS_THREADS");
  } else if (pick <= 11) {
    setenv("CUBETOOLS_THREADS", values[pick - 1], 1);
  } else {
    setenv("CUBETOOLS_THREADS", in.ConsumeRandomLengthString(12).c_str(), 1);
  }
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}

}  // namespace

// Outputs of at most 2^21 elements (16 MB): a call whose output an input's
// value sizes (WarpField's N) stays short, and a larger one is refused as
// out of memory, as by a host with little memory.
constexpr int64_t kMaxCreated = 1 << 21;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  standin::limitCreatedElements(kMaxCreated);
  FuzzedDataProvider in(data, size);
  const int nlhs = in.ConsumeIntegralInRange(0, 10);
  const int nrhs = in.ConsumeIntegralInRange(0, 10);
  askForThreads(in);
  // Now and then enough points for several parts of work, so that threads
  // share them.
  const mwSize n = in.ConsumeIntegralInRange(0, 15) == 0 ? in.ConsumeIntegralInRange<mwSize>(2049, 4100)
                                                         : in.ConsumeIntegralInRange<mwSize>(0, 8);
  std::vector<mxArray*> inputs;
  for (int k = 0; k < nrhs; ++k) inputs.push_back(anyInput(in, n));

  const standin::CallResult r = standin::callModule(nlhs, inputs);
  if (!r.broken_rules.empty()) fail(r.broken_rules.front().c_str());
  if (!r.error && r.outputs[0] == nullptr) fail("no error and no first output");
  if (r.error && r.error->id.find(':') == std::string::npos) fail("an error without an identifier");
  standin::reset();
  return 0;
}
