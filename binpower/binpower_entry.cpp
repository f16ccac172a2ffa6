// BinPower(pts, ref_data, Image, range, nobins, offset, scale, exponent,
// point_weight): maps the host's arrays onto evaluateBinnedPower. Sections
// follow the order of a call.
#include <cstdint>

#include "binpower/binned_power.h"
#include "hostbinding/host_call.h"
#include "hostbinding/input_checks.h"
#include "hostbinding/thread_request.h"

namespace hostbinding {
const char kModuleName[] = "BinPower";
}

namespace {

using hostbinding::ArrayView;
using hostbinding::HostCall;

constexpr int kInputs = 9;
constexpr int kMaxOutputs = 4;
constexpr int64_t kMaxInt32 = INT32_MAX;

enum Slot { kPts, kRefData, kImage, kRange, kNobins, kOffset, kScale, kExponent, kPointWeight };

// ---- 1. Count of inputs and outputs --------------------------------------

// The fixed texts answer fewer than six inputs. Six to eight pass that
// check but lack inputs that are always read, and there is no default for
// them: refused before anything is read.
bool checkCounts(HostCall& call) {
  if (call.nrhs < 6) {
    if (call.nrhs == 0) {
      hostbinding::printText("BinPower takes 6 arguments,pts,ref_data, Image, range, nobins, offset, scale (optional) ");
    }
    return hostbinding::refuse(call, "tooFewInputs", "Number of arguments must be 6");
  }
  if (call.nrhs < kInputs) {
    return hostbinding::refuse(call, "tooFewInputs",
                               "takes 9 inputs (pts, ref_data, Image, range, nobins, offset, scale, exponent, "
                               "point_weight), %d given",
                               call.nrhs);
  }
  if (call.nlhs > kMaxOutputs) {
    return hostbinding::refuse(call, "tooManyOutputs", "at most 4 outputs, %d requested", call.nlhs);
  }
  return true;
}

// ---- 2. Inputs: data and extents (nobins and inputs after the ninth are
// never read) ------------------------------------------------------------

bool readDoubles(HostCall& call, int slot, const char* name, int64_t count, const double*& data) {
  const ArrayView v = hostbinding::readInput(call, slot);
  if (!hostbinding::requireRealDouble(call, v, name) || !hostbinding::requireElements(call, v, count, name)) {
    return false;
  }
  data = static_cast<const double*>(v.data);
  return true;
}

bool readPoints(HostCall& call, binpower::BinnedPowerInput& in) {
  const ArrayView pts = hostbinding::readInput(call, kPts);
  if (!hostbinding::requireRealDouble(call, pts, "pts")) return false;
  const int64_t n = pts.extent[0];
  if (n > 0 && pts.numel < 3 * n) {
    return hostbinding::refuse(call, "badInput", "pts must be N x 3 (at least 3 columns)");
  }
  if (36 * n > kMaxInt32) {
    return hostbinding::refuse(call, "tooLarge", "pts has more than (2^31 - 1) / 36 points");
  }
  in.pts = static_cast<const double*>(pts.data);
  in.npoints = static_cast<int32_t>(n);
  return true;
}

// An Image with two dimensions is X x Y x 1; the host drops trailing
// singleton extents.
bool readImage(HostCall& call, binpower::BinnedPowerInput& in) {
  const ArrayView image = hostbinding::readInput(call, kImage);
  if (!hostbinding::requireRealDouble(call, image, "Image")) return false;
  in.nx = image.extent[0], in.ny = image.extent[1], in.nz = image.extent[2];
  if (in.nx < 1 || in.ny < 1 || in.nz < 1) {
    return hostbinding::refuse(call, "badInput", "Image must have at least 1 node along x, y and z");
  }
  const int64_t nodes = static_cast<int64_t>(in.nx) * in.ny * in.nz;
  if (nodes - 1 > kMaxInt32) return hostbinding::refuse(call, "tooLarge", "Image has more than 2^31 nodes");
  // An empty fourth or later extent leaves no data behind the nodes read.
  if (image.numel < nodes) return hostbinding::refuse(call, "badInput", "Image has no data for its nodes");
  in.image = static_cast<const double*>(image.data);
  return true;
}

bool readInputs(HostCall& call, binpower::BinnedPowerInput& in) {
  if (!readPoints(call, in)) return false;
  const double *offset, *scale, *exponent;
  if (!readDoubles(call, kRefData, "ref_data", in.npoints, in.ref_data) || !readImage(call, in) ||
      !readDoubles(call, kRange, "range", 3, in.range) || !readDoubles(call, kOffset, "offset", 3, offset) ||
      !readDoubles(call, kScale, "scale", 3, scale) || !readDoubles(call, kExponent, "exponent", 1, exponent) ||
      !hostbinding::readWeights(call, kPointWeight, in.npoints, in.point_weight, &in.one_weight)) {
    return false;
  }
  for (int a = 0; a < 3; ++a) {
    in.mapping.offset[a] = offset[a];
    in.mapping.scale[a] = scale[a];
  }
  in.exponent = exponent[0];
  return true;
}

// ---- 3. Outputs, in slot order ---------------------------------------------

binpower::BinnedPowerOutput createOutputs(HostCall& call, const binpower::BinnedPowerInput& in) {
  const int32_t one[1] = {1};
  const int32_t per_point[2] = {in.npoints, 1};
  // The measure and every point's derivatives are always written.
  constexpr hostbinding::Filling kWritten = hostbinding::Filling::WrittenWhole;
  binpower::BinnedPowerOutput out = {nullptr, {nullptr, nullptr, nullptr}};
  out.measure = hostbinding::createDoubleOutput(call, 0, 1, one, kWritten);
  const int slots = hostbinding::outputSlots(call);
  for (int a = 0; a < 3 && a + 1 < slots; ++a) {
    out.deriv[a] = hostbinding::createDoubleOutput(call, a + 1, 2, per_point, kWritten);
  }
  return out;
}

}  // namespace

// ---- The call --------------------------------------------------------------

bool hostbinding::runModule(HostCall& call) {
  if (!checkCounts(call)) return false;
  binpower::BinnedPowerInput in;
  int32_t threads = 1;
  if (!readInputs(call, in) || !hostbinding::readThreadRequest(call, threads)) return false;
  const binpower::BinnedPowerOutput out = createOutputs(call, in);
  // ---- 4. The measure; derivative outputs that were not asked for are not
  // written.
  binpower::evaluateBinnedPower(in, out, kernel::widestCodePath(), threads);
  return true;
}
