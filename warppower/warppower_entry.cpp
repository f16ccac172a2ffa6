// WarpPower(pts, C, doff, dsc, ref_data, Image, range, ioff, isc, exponent,
// point_weight, A): maps the host's arrays onto evaluateWarpPower. Sections
// follow the order of a call.
#include <cstdint>

#include "hostbinding/host_call.h"
#include "hostbinding/input_checks.h"
#include "hostbinding/thread_request.h"
#include "warppower/warp_power.h"

namespace hostbinding {
const char kModuleName[] = "WarpPower";
}

namespace {

using hostbinding::ArrayView;
using hostbinding::HostCall;

// Also the slot number of A, the one optional input: a call of exactly 11 inputs ends at
// point_weight.
constexpr int kInputs = 11;
constexpr int kMaxInputs = 12;
constexpr int kMaxOutputs = 2;
constexpr int64_t kMaxInt32 = INT32_MAX;

// Zero-based positions in the argument list; the order must match the call's, as the readers index
// the inputs by these values.
enum Slot {
  kPts,
  kDeformation,
  kDeformationOffset,
  kDeformationScale,
  kRefData,
  kImage,
  kRange,
  kImageOffset,
  kImageScale,
  kExponent,
  kPointWeight,
  kAffine
};

// Owns the affine's rows while the call runs.
struct Inputs {
  warppower::WarpPowerInput work;
  // Storage behind work.affine when A is given. The pointer leads into this same object, so an
  // Inputs must not be copied or moved once readAffine has run.
  double affine[12];
};

// ---- 1. Count of inputs and outputs --------------------------------------

bool checkCounts(HostCall& call) {
  // One test for both ends of the range; the error's key is then chosen by the side on which the
  // count fell.
  if (call.nrhs < kInputs || call.nrhs > kMaxInputs) {
    return hostbinding::refuse(call, call.nrhs < kInputs ? "tooFewInputs" : "tooManyInputs",
                               "takes 11 or 12 inputs (pts, C, doff, dsc, ref_data, Image, range, ioff, isc, "
                               "exponent, point_weight, A), %d given",
                               call.nrhs);
  }
  if (call.nlhs > kMaxOutputs) {
    return hostbinding::refuse(call, "tooManyOutputs", "at most 2 outputs, %d requested", call.nlhs);
  }
  return true;
}

// ---- 2. Inputs: data and extents -----------------------------------------

bool readDoubles(HostCall& call, int slot, const char* name, int64_t count, const double*& data) {
  const ArrayView v = hostbinding::readInput(call, slot);
  if (!hostbinding::requireRealDouble(call, v, name) || !hostbinding::requireElements(call, v, count, name)) {
    return false;
  }
  // Set only on success and taken straight from the view, so it points at count elements or more
  // that the view's owner holds.
  data = static_cast<const double*>(v.data);
  return true;
}

bool readPoints(HostCall& call, warppower::WarpPowerInput& in) {
  const ArrayView pts = hostbinding::readInput(call, kPts);
  if (!hostbinding::requireRealDouble(call, pts, "pts")) return false;
  // N is the row count, not a third of the elements. Axis a of point j lies at j + a N, so columns
  // past the third are accepted and not read: 100 x 4 holds 400 elements, and the first 300 are
  // used.
  const int64_t n = pts.extent[0];
  // Zero rows pass: evaluateWarpPower then sets the measure to 0 and returns before it reads a
  // point.
  if (n > 0 && pts.numel < 3 * n) {
    return hostbinding::refuse(call, "badInput", "pts must be N x 3 (at least 3 columns)");
  }
  // Formed in 64 bits, so the product can be compared before npoints is narrowed to 32. The
  // largest N let through is 59652323, as 36 times that is 2147483628.
  if (36 * n > kMaxInt32) {
    return hostbinding::refuse(call, "tooLarge", "pts has more than (2^31 - 1) / 36 points");
  }
  in.pts = static_cast<const double*>(pts.data);
  in.npoints = static_cast<int32_t>(n);
  return true;
}

// A, when given; kept by rows.
bool readAffine(HostCall& call, Inputs& in) {
  // Null tells warpPoints and carryBack to leave A out altogether, instead of multiplying by an
  // identity matrix.
  in.work.affine = nullptr;
  if (call.nrhs <= kAffine) return true;
  if (!hostbinding::readAffineRows(call, kAffine, in.affine)) return false;
  in.work.affine = in.affine;
  return true;
}

bool readInputs(HostCall& call, Inputs& inputs) {
  warppower::WarpPowerInput& in = inputs.work;
  // The points come first because in.npoints is the length that ref_data and the weights are
  // checked against below.
  if (!readPoints(call, in)) return false;
  // Unset until its reader in the chain succeeds, so it may be read only after the whole condition
  // has passed.
  const double* exponent;
  if (!hostbinding::readNodes(call, kDeformation, "C", 3, in.deformation_extent, in.deformation) ||
      !hostbinding::readTriple(call, kDeformationOffset, "doff", in.deformation_mapping.offset) ||
      !hostbinding::readTriple(call, kDeformationScale, "dsc", in.deformation_mapping.scale) ||
      !readDoubles(call, kRefData, "ref_data", in.npoints, in.ref_data) ||
      !hostbinding::readNodes(call, kImage, "Image", 1, in.image_extent, in.image) ||
      !readDoubles(call, kRange, "range", 3, in.range) ||
      !hostbinding::readTriple(call, kImageOffset, "ioff", in.image_mapping.offset) ||
      !hostbinding::readTriple(call, kImageScale, "isc", in.image_mapping.scale) ||
      !readDoubles(call, kExponent, "exponent", 1, exponent) ||
      !hostbinding::readWeights(call, kPointWeight, in.npoints, in.point_weight, &in.one_weight)) {
    return false;
  }
  // Kept by value, unlike the arrays, which stay as pointers in the work struct.
  in.exponent = exponent[0];
  return readAffine(call, inputs);
}

// ---- 3. Outputs, in slot order ---------------------------------------------

warppower::WarpPowerOutput createOutputs(HostCall& call, const warppower::WarpPowerInput& in) {
  const int32_t one[1] = {1};
  // The same extents as C, with one block for each component of the deformation: C of 10 x 12 x 8
  // x 3 gives a gradient of 2880 elements.
  const int32_t coefficients[4] = {in.deformation_extent[0], in.deformation_extent[1], in.deformation_extent[2], 3};
  // A gradient left null switches off the carried values, the stencil table and the scatter in
  // evaluateWarpPower.
  warppower::WarpPowerOutput out = {nullptr, nullptr};
  // Created whatever was requested, since evaluateWarpPower writes through out.measure without
  // testing it.
  out.measure = hostbinding::createDoubleOutput(call, 0, 1, one, hostbinding::Filling::WrittenWhole);
  // The gradient is summed onto zeros.
  if (hostbinding::outputSlots(call) > 1) out.gradient = hostbinding::createDoubleOutput(call, 1, 4, coefficients);
  return out;
}

}  // namespace

// ---- The call --------------------------------------------------------------

bool hostbinding::runModule(HostCall& call) {
  if (!checkCounts(call)) return false;
  // Lives to the end of the call, as in.work.affine may point into it while the team's threads
  // read A.
  Inputs in;
  int32_t threads = 1;
  if (!readInputs(call, in) || !hostbinding::readThreadRequest(call, threads)) return false;
  // Comes after the last check, so a refused call creates no outputs; the gradient's shape also
  // needs the extents that readInputs filled in.
  const warppower::WarpPowerOutput out = createOutputs(call, in.work);
  // ---- 4. The chain, slice by slice; the gradient only when asked for.
  warppower::evaluateWarpPower(in.work, out, kernel::widestCodePath(), threads);
  return true;
}
