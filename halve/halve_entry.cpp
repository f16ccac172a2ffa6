// H = CubeHalve(V, AXES): maps the host's arrays onto halveVolume. Sections
// follow the order of a call.
#include <cstdint>

#include "halve/volume_halving.h"
#include "hostbinding/host_call.h"
#include "hostbinding/input_checks.h"
#include "hostbinding/thread_request.h"

namespace hostbinding {
// refuse() puts this name before the colon of the error id, so a call with one input fails as
// CubeHalve:tooFewInputs.
const char kModuleName[] = "CubeHalve";
}

namespace {

using hostbinding::ArrayView;
using hostbinding::HostCall;

constexpr int kInputs = 2;
constexpr int64_t kMaxInt32 = INT32_MAX;

// ---- 1. Count of inputs and outputs --------------------------------------

bool checkCounts(HostCall& call) {
  // Counts are tested before any readInput, which indexes call.inputs by slot without looking at
  // nrhs.
  if (call.nrhs < kInputs) {
    return hostbinding::refuse(call, "tooFewInputs", "takes 2 inputs (V, AXES), %d given", call.nrhs);
  }
  if (call.nrhs > kInputs) return hostbinding::refuse(call, "badInput", "takes 2 inputs (V, AXES), %d given", call.nrhs);
  // Zero requested outputs pass: outputSlots still counts one slot, so the result has a place.
  if (call.nlhs > 1) return hostbinding::refuse(call, "tooManyOutputs", "at most 1 output, %d requested", call.nlhs);
  return true;
}

// ---- 2. Inputs ------------------------------------------------------------

struct Volume {
  const double* data;
  int32_t ndims;
  int32_t extent[3];
};

bool readVolume(HostCall& call, Volume& volume) {
  const ArrayView v = hostbinding::readInput(call, 0);
  if (!hostbinding::requireRealDouble(call, v, "V")) return false;
  if (v.ndims > 3) return hostbinding::refuse(call, "badInput", "V must have at most 3 dimensions, it has %d", v.ndims);
  // Subtracting 1 lets exactly 2^31 elements through; an empty V gives -1 and passes too.
  if (v.numel - 1 > kMaxInt32) return hostbinding::refuse(call, "tooLarge", "V has more than 2^31 elements");
  volume.data = static_cast<const double*>(v.data);
  // A host array has 2 dimensions at least; the output keeps V's shape.
  volume.ndims = v.ndims < 2 ? 2 : v.ndims;
  // readInput sets extents past ndims to 1, so a matrix becomes a volume of one z slice.
  for (int a = 0; a < 3; ++a) volume.extent[a] = v.extent[a];
  return true;
}

bool readAxes(HostCall& call, bool axes[3]) {
  const ArrayView v = hostbinding::readInput(call, 1);
  if (!hostbinding::requireRealDouble(call, v, "AXES") || !hostbinding::requireElements(call, v, 3, "AXES")) {
    return false;
  }
  const double* a = static_cast<const double*>(v.data);
  for (int k = 0; k < 3; ++k) {
    // Written as a negation so that NaN, which equals neither number, is refused as well.
    if (!(a[k] == 0.0 || a[k] == 1.0)) {
      return hostbinding::refuse(call, "badInput", "AXES must hold 0 (keep) or 1 (halve) for x, y and z");
    }
    axes[k] = a[k] == 1.0;
  }
  return true;
}

}  // namespace

// ---- The call --------------------------------------------------------------

bool hostbinding::runModule(HostCall& call) {
  if (!checkCounts(call)) return false;
  Volume volume;
  bool axes[3];
  int32_t threads = 1;
  // The chain stops at the first refusal, so no later one overwrites its id and text.
  if (!readVolume(call, volume) || !readAxes(call, axes) || !hostbinding::readThreadRequest(call, threads)) {
    return false;
  }
  // ---- 3. The halved volume: every element is written.
  int32_t halved[3];
  // halveVolume sizes its result with the same function, so the two must agree: 5 nodes become 3
  // (nodes 0, 2 and 4), while an extent of 1 stays 1 even when asked.
  for (int a = 0; a < 3; ++a) halved[a] = halve::halvedExtent(volume.extent[a], axes[a]);
  // For a matrix only the first two extents are read; the third is 1.
  double* h = hostbinding::createDoubleOutput(call, 0, volume.ndims, halved, hostbinding::Filling::WrittenWhole);
  halve::halveVolume(volume.data, volume.extent, axes, h, kernel::bestCodePath(), threads);
  return true;
}
