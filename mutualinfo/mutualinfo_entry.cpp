// MutualInfo(pts, ref_data, Image, range, nbins, offset, scale,
// point_weight): maps the host's arrays onto evaluateMutualInfo. Sections
// follow the order of a call.
#include <cmath>
#include <cstdint>

#include "hostbinding/host_call.h"
#include "hostbinding/input_checks.h"
#include "hostbinding/thread_request.h"
#include "mutualinfo/mutual_info.h"

namespace hostbinding {
const char kModuleName[] = "MutualInfo";
}

namespace {

using hostbinding::ArrayView;
using hostbinding::HostCall;

constexpr int kInputs = 8;
constexpr int kMaxOutputs = 4;
constexpr int64_t kMaxInt32 = INT32_MAX;

enum Slot { kPts, kRefData, kImage, kRange, kNbins, kOffset, kScale, kPointWeight };

// ---- 1. Count of inputs and outputs --------------------------------------

bool checkCounts(HostCall& call) {
  if (call.nrhs < kInputs) {
    return hostbinding::refuse(call, "tooFewInputs",
                               "takes 8 inputs (pts, ref_data, Image, range, nbins, offset, scale, point_weight), "
                               "%d given",
                               call.nrhs);
  }
  if (call.nrhs > kInputs) {
    return hostbinding::refuse(call, "badInput",
                               "takes 8 inputs (pts, ref_data, Image, range, nbins, offset, scale, point_weight), "
                               "%d given",
                               call.nrhs);
  }
  if (call.nlhs > kMaxOutputs) {
    return hostbinding::refuse(call, "tooManyOutputs", "at most 4 outputs, %d requested", call.nlhs);
  }
  return true;
}

// ---- 2. Inputs: data, extents and values ---------------------------------------

bool readDoubles(HostCall& call, int slot, const char* name, int64_t count, const double*& data) {
  const ArrayView v = hostbinding::readInput(call, slot);
  if (!hostbinding::requireRealDouble(call, v, name) || !hostbinding::requireElements(call, v, count, name)) {
    return false;
  }
  data = static_cast<const double*>(v.data);
  return true;
}

bool readPoints(HostCall& call, mutualinfo::MutualInfoInput& in) {
  const ArrayView pts = hostbinding::readInput(call, kPts);
  if (!hostbinding::requireRealDouble(call, pts, "pts")) return false;
  const int64_t n = pts.extent[0];
  if (n > 0 && pts.numel < 3 * n) {
    return hostbinding::refuse(call, "badInput", "pts must be N x 3 (at least 3 columns)");
  }
  in.pts = static_cast<const double*>(pts.data);
  in.npoints = static_cast<int32_t>(n);
  return true;
}

// An Image with two dimensions is X x Y x 1; the host drops trailing
// singleton extents.
bool readImage(HostCall& call, mutualinfo::MutualInfoInput& in) {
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

// The edges place every value on a bin: a NaN or infinite one places none.
bool readRange(HostCall& call, mutualinfo::MutualInfoInput& in) {
  if (!readDoubles(call, kRange, "range", 3, in.range)) return false;
  if (!std::isfinite(in.range[0]) || !std::isfinite(in.range[2])) {
    return hostbinding::refuse(call, "badInput", "range(1) and range(3), the lower bin edges, must be finite");
  }
  return true;
}

bool readBins(HostCall& call, mutualinfo::MutualInfoInput& in) {
  const double* nbins;
  if (!readDoubles(call, kNbins, "nbins", 1, nbins)) return false;
  // Compared as a double: a NaN or a huge value never reaches the conversion.
  if (!(nbins[0] >= 1.0 && nbins[0] <= mutualinfo::kMaxBins && std::floor(nbins[0]) == nbins[0])) {
    return hostbinding::refuse(call, "badInput", "nbins must be a whole number from 1 to %d", mutualinfo::kMaxBins);
  }
  in.nbins = static_cast<int32_t>(nbins[0]);
  return true;
}

bool readInputs(HostCall& call, mutualinfo::MutualInfoInput& in) {
  if (!readPoints(call, in)) return false;
  const double *offset, *scale;
  if (!readDoubles(call, kRefData, "ref_data", in.npoints, in.ref_data) || !readImage(call, in) ||
      !readRange(call, in) || !readBins(call, in) || !readDoubles(call, kOffset, "offset", 3, offset) ||
      !readDoubles(call, kScale, "scale", 3, scale) ||
      !hostbinding::readWeights(call, kPointWeight, in.npoints, in.point_weight, &in.one_weight)) {
    return false;
  }
  for (int a = 0; a < 3; ++a) {
    in.mapping.offset[a] = offset[a];
    in.mapping.scale[a] = scale[a];
  }
  return true;
}

// ---- 3. Outputs, in slot order ---------------------------------------------

mutualinfo::MutualInfoOutput createOutputs(HostCall& call, const mutualinfo::MutualInfoInput& in) {
  const int32_t one[1] = {1};
  const int32_t per_point[2] = {in.npoints, 1};
  // The measure and every point's derivatives are always written.
  constexpr hostbinding::Filling kWritten = hostbinding::Filling::WrittenWhole;
  mutualinfo::MutualInfoOutput out = {nullptr, {nullptr, nullptr, nullptr}};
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
  mutualinfo::MutualInfoInput in;
  int32_t threads = 1;
  if (!readInputs(call, in) || !hostbinding::readThreadRequest(call, threads)) return false;
  const mutualinfo::MutualInfoOutput out = createOutputs(call, in);
  // ---- 4. The measure; derivative outputs that were not asked for are not
  // written.
  mutualinfo::evaluateMutualInfo(in, out, kernel::widestCodePath(), threads);
  return true;
}
