// CubeSample(pts, volume, offset[, scale[, form]]): maps the host's arrays
// onto samplePoints. Sections follow the order of a call.
#include <cstdint>
#include <cstring>

#include "cubesample/sample_points.h"
#include "hostbinding/host_call.h"
#include "hostbinding/input_checks.h"
#include "hostbinding/thread_request.h"
#include "kernel/grid_mapping.h"

namespace hostbinding {
const char kModuleName[] = "CubeSample";
}

namespace {

using hostbinding::ArrayView;
using hostbinding::HostCall;

constexpr int kMaxOutputs = 7;
constexpr int64_t kMaxLinearIndex = INT32_MAX;  // X * Y * Z - 1 must fit in 32 bits

enum Slot { kValues, kTapWeights, kTapIndices, kGradX, kGradY, kGradZ, kWeightDerivatives };

struct Inputs {
  cubesample::Points points;
  cubesample::Volume volume;
  kernel::GridMapping mapping;
  bool stencils = false;  // outputs 1 and 2 in the compact form
};

// ---- 1. Count of inputs and outputs --------------------------------------

bool checkCounts(HostCall& call) {
  if (call.nrhs < 3) {
    if (call.nrhs == 0) hostbinding::printText("Spline interpolation takes 4 arguments ");
    return hostbinding::refuse(call, "tooFewInputs", "Number of arguments must be 3");
  }
  if (call.nlhs > kMaxOutputs) {
    return hostbinding::refuse(call, "tooManyOutputs", "at most 7 outputs, %d requested", call.nlhs);
  }
  return true;
}

// ---- 2. Inputs: data and extents -----------------------------------------

bool readPoints(HostCall& call, Inputs& in) {
  const ArrayView pts = hostbinding::readInput(call, 0);
  if (!hostbinding::requireRealDouble(call, pts, "pts")) return false;
  const int32_t n = pts.extent[0];
  if (n > 0 && pts.numel < 3 * static_cast<int64_t>(n)) {
    return hostbinding::refuse(call, "badInput", "pts must be N x 3 (at least 3 columns)");
  }
  in.points = {static_cast<const double*>(pts.data), n};
  return true;
}

// A volume with two dimensions is X x Y x 1; the host drops trailing
// singleton extents.
bool readVolume(HostCall& call, Inputs& in) {
  const ArrayView vol = hostbinding::readInput(call, 1);
  if (!hostbinding::requireRealDouble(call, vol, "the coefficient volume")) return false;
  const int32_t nx = vol.extent[0], ny = vol.extent[1], nz = vol.extent[2];
  if (nx < 1 || ny < 1 || nz < 1) {
    return hostbinding::refuse(call, "badInput",
                               "the coefficient volume must have at least 1 node along x, y and z");
  }
  const int64_t nodes = static_cast<int64_t>(nx) * ny * nz;
  if (nodes - 1 > kMaxLinearIndex) {
    return hostbinding::refuse(call, "tooLarge", "the coefficient volume has more than 2^31 nodes per channel");
  }
  const int32_t channels = vol.ndims >= 4 ? vol.extent[3] : 1;
  // A fifth or later extent of 0 would leave no data behind the channels read.
  if (vol.numel < nodes * channels) {
    return hostbinding::refuse(call, "badInput", "the coefficient volume has no data for its channels");
  }
  in.volume = {static_cast<const double*>(vol.data), nx, ny, nz, channels};
  return true;
}

// A fifth input that is text names the table's form; one of another class
// is ignored, as it always was.
bool readForm(HostCall& call, Inputs& in) {
  if (call.nrhs < 5) return true;
  char form[16];
  if (!hostbinding::readText(call, 4, form, sizeof form)) return true;
  if (std::strcmp(form, "stencils") == 0 || std::strcmp(form, "taps") == 0) {
    in.stencils = std::strcmp(form, "stencils") == 0;
    return true;
  }
  return hostbinding::refuse(call, "badInput", "the fifth input must be 'taps' or 'stencils'");
}

bool readInputs(HostCall& call, Inputs& in) {
  if (!readPoints(call, in) || !readVolume(call, in)) return false;
  if (!hostbinding::readTriple(call, 2, "offset", in.mapping.offset)) return false;
  if (call.nrhs < 4) {
    for (double& s : in.mapping.scale) s = 1.0;
    return true;
  }
  return hostbinding::readTriple(call, 3, "scale", in.mapping.scale) && readForm(call, in);
}

// ---- 3. Outputs, in slot order --------------------------------------------

cubesample::SampleOutputs createOutputs(HostCall& call, const Inputs& in) {
  const int32_t n = in.points.count;
  const int32_t per_channel[2] = {n, in.volume.channels};
  const int32_t taps[2] = {64, n};
  const int32_t stencil_weights[2] = {12, n};
  const int32_t stencil_starts[2] = {3, n};
  const int32_t derivs[3] = {64, 3, n};
  const int slots = hostbinding::outputSlots(call) < kMaxOutputs ? hostbinding::outputSlots(call) : kMaxOutputs;

  // The sampler writes every element of every output that it is given.
  constexpr hostbinding::Filling kWritten = hostbinding::Filling::WrittenWhole;
  cubesample::SampleOutputs out = {nullptr, nullptr, nullptr, {nullptr, nullptr, nullptr}, nullptr};
  for (int slot = 0; slot < slots; ++slot) {
    switch (slot) {
      case kValues: out.values = hostbinding::createDoubleOutput(call, slot, 2, per_channel, kWritten); break;
      case kTapWeights:
        if (in.stencils) {
          out.stencil_weights = hostbinding::createDoubleOutput(call, slot, 2, stencil_weights, kWritten);
        } else {
          out.tap_weights = hostbinding::createDoubleOutput(call, slot, 2, taps, kWritten);
        }
        break;
      case kTapIndices:
        if (in.stencils) {
          out.stencil_starts = hostbinding::createInt32Output(call, slot, 2, stencil_starts, kWritten);
        } else {
          out.tap_indices = hostbinding::createInt32Output(call, slot, 2, taps, kWritten);
        }
        break;
      case kGradX:
      case kGradY:
      case kGradZ:
        out.gradient[slot - kGradX] = hostbinding::createDoubleOutput(call, slot, 2, per_channel, kWritten);
        break;
      case kWeightDerivatives:
        out.weight_derivatives = hostbinding::createDoubleOutput(call, slot, 3, derivs, kWritten);
        break;
    }
  }
  return out;
}

}  // namespace

// ---- The call --------------------------------------------------------------

bool hostbinding::runModule(HostCall& call) {
  if (!checkCounts(call)) return false;
  Inputs in;
  int32_t threads = 1;
  if (!readInputs(call, in) || !hostbinding::readThreadRequest(call, threads)) return false;
  const cubesample::SampleOutputs out = createOutputs(call, in);
  // ---- 4. The sampling loop: gradient work only when it is asked for.
  cubesample::samplePoints(in.points, in.volume, in.mapping, call.nlhs > kGradX, out, kernel::bestCodePath(),
                           threads);
  return true;
}
