// C = CubePrefilter(V): maps the host's array onto splinePrefilter. Sections
// follow the order of a call.
#include <cinttypes>
#include <cmath>
#include <cstdint>

#include "hostbinding/host_call.h"
#include "hostbinding/input_checks.h"
#include "hostbinding/thread_request.h"
#include "kernel/work_team.h"
#include "prefilter/spline_prefilter.h"

namespace hostbinding {
const char kModuleName[] = "CubePrefilter";
}

namespace {

using hostbinding::ArrayView;
using hostbinding::HostCall;

constexpr int64_t kMaxInt32 = INT32_MAX;
// Values checked a part when the finiteness check is shared out.
constexpr int64_t kValuesPerCheck = 1 << 16;

// ---- 1. Count of inputs and outputs --------------------------------------

bool checkCounts(HostCall& call) {
  if (call.nrhs < 1) return hostbinding::refuse(call, "tooFewInputs", "takes 1 input (V), %d given", call.nrhs);
  if (call.nrhs > 1) return hostbinding::refuse(call, "badInput", "takes 1 input (V), %d given", call.nrhs);
  if (call.nlhs > 1) return hostbinding::refuse(call, "tooManyOutputs", "at most 1 output, %d requested", call.nlhs);
  return true;
}

// ---- 2. The volume: class, shape and values ----------------------------------

struct Volume {
  const double* data;
  int32_t ndims;
  int32_t extent[3];
  int64_t numel;
};

int64_t firstNonFinite(const double* v, int64_t count, int32_t threads) {
  const int64_t parts = kernel::partCount(count, kValuesPerCheck);
  return kernel::firstInOrder(threads, parts, [&](int64_t part) -> int64_t {
    const kernel::ItemRange r = kernel::partItems(part, count, kValuesPerCheck);
    for (int64_t i = r.begin; i < r.end; ++i) {
      if (!std::isfinite(v[i])) return i;
    }
    return -1;
  });
}

bool readVolume(HostCall& call, Volume& volume, int32_t threads) {
  const ArrayView v = hostbinding::readInput(call, 0);
  if (!hostbinding::requireRealDouble(call, v, "V")) return false;
  if (v.ndims > 3) return hostbinding::refuse(call, "badInput", "V must have at most 3 dimensions, it has %d", v.ndims);
  volume.data = static_cast<const double*>(v.data);
  // A host array has 2 dimensions at least; the output keeps V's shape.
  volume.ndims = v.ndims < 2 ? 2 : v.ndims;
  for (int a = 0; a < 3; ++a) volume.extent[a] = v.extent[a];
  volume.numel = v.numel;
  if (volume.numel - 1 > kMaxInt32) return hostbinding::refuse(call, "tooLarge", "V has more than 2^31 elements");
  const int64_t bad = firstNonFinite(volume.data, volume.numel, threads);
  if (bad >= 0) {
    return hostbinding::refuse(call, "badInput", "V must be finite (no NaN or Inf): element %" PRId64 " is not",
                               bad + 1);
  }
  return true;
}

}  // namespace

// ---- The call --------------------------------------------------------------

bool hostbinding::runModule(HostCall& call) {
  if (!checkCounts(call)) return false;
  int32_t threads = 1;
  Volume volume;
  if (!hostbinding::readThreadRequest(call, threads) || !readVolume(call, volume, threads)) return false;
  // ---- 3. The coefficients, of V's shape: every element is written.
  double* c = hostbinding::createDoubleOutput(call, 0, volume.ndims, volume.extent,
                                              hostbinding::Filling::WrittenWhole);
  prefilter::splinePrefilter(volume.data, c, volume.extent[0], volume.extent[1], volume.extent[2],
                             kernel::bestCodePath(), threads);
  return true;
}
