// [U, J, R] = WarpField(N, C, doff, dsc, Image, ioff, isc, A): maps the
// host's arrays onto evaluateWarpField. Sections follow the order of a call.
#include <cmath>
#include <cstdint>

#include "hostbinding/host_call.h"
#include "hostbinding/input_checks.h"
#include "hostbinding/thread_request.h"
#include "warpfield/warp_field.h"

namespace hostbinding {
const char kModuleName[] = "WarpField";
}

namespace {

using hostbinding::ArrayView;
using hostbinding::HostCall;

// The counts that can follow one another are 4, then 7, then 8: Image, ioff and isc come together
// or not at all, and A needs them before it. checkCounts turns away 5 and 6.
constexpr int kFieldInputs = 4;
constexpr int kImageInputs = 7;
constexpr int kMaxInputs = 8;
constexpr int kMaxOutputs = 3;
constexpr int64_t kMaxInt32 = INT32_MAX;

// Zero-based positions in the argument list, so an input is present when nrhs exceeds its slot:
// kAffine is 7, and readAffine finds A only in a call of 8 inputs.
enum Slot { kExtent, kDeformation, kDeformationOffset, kDeformationScale, kImage, kImageOffset, kImageScale, kAffine };

// Owns the affine's rows while the call runs.
struct Inputs {
  warpfield::WarpFieldInput work;
  // work.affine points here once readAffine has filled it, so an Inputs must stay where it is from
  // then on: a copy's work.affine would still point into the first object.
  double affine[12];
};

// ---- 1. Count of inputs and outputs --------------------------------------

bool checkCounts(HostCall& call) {
  const int n = call.nrhs;
  if (n < kFieldInputs) {
    return hostbinding::refuse(call, "tooFewInputs",
                               "takes 4, 7 or 8 inputs (N, C, doff, dsc[, Image, ioff, isc[, A]]), %d given", n);
  }
  if (n > kMaxInputs) {
    return hostbinding::refuse(call, "tooManyInputs",
                               "takes 4, 7 or 8 inputs (N, C, doff, dsc[, Image, ioff, isc[, A]]), %d given", n);
  }
  // Five or six inputs would give an image without its full mapping onto the world, so they are
  // refused before a slot is read.
  if (n > kFieldInputs && n < kImageInputs) {
    return hostbinding::refuse(call, "badInput", "Image needs ioff and isc after it (7 or 8 inputs), %d given", n);
  }
  if (call.nlhs > kMaxOutputs) {
    return hostbinding::refuse(call, "tooManyOutputs", "at most 3 outputs, %d requested", call.nlhs);
  }
  // evaluatePart samples the image whenever out.warped is set and does not test in.image, so a
  // request for R without Image has to stop here.
  if (call.nlhs == kMaxOutputs && n < kImageInputs) {
    return hostbinding::refuse(call, "tooManyOutputs", "the third output, R, needs Image (7 or 8 inputs)");
  }
  return true;
}

// ---- 2. Inputs: data and extents -----------------------------------------

// N: three whole numbers from 1 (the box from voxel 1), or 2 x 3, the
// box's first and last voxels; its voxel count leaves U's 3 N within 32
// bits.
bool readBox(HostCall& call, int32_t first[3], int32_t extent[3]) {
  const ArrayView v = hostbinding::readInput(call, kExtent);
  if (!hostbinding::requireRealDouble(call, v, "N") || !hostbinding::requireElements(call, v, 3, "N")) return false;
  const double* d = static_cast<const double*>(v.data);
  // Only a 2 x 3 matrix is taken as a box; with another shape the first three elements are the
  // last voxels and the box starts at 1. Columns are contiguous, so [3 1 1; 5 4 2] is stored as 3
  // 5 1 4 1 2: lo = (3, 1, 1), hi = (5, 4, 2), which makes extents 3, 4, 2 and 24 voxels.
  const bool box = v.ndims == 2 && v.extent[0] == 2 && v.extent[1] == 3;
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = box ? d[2 * a] : 1.0;
    hi[a] = box ? d[2 * a + 1] : d[a];
  }
  for (int a = 0; a < 3; ++a) {
    // NaN fails these comparisons and is refused. lo has no upper bound here and hi no lower one;
    // the test lo <= hi below supplies both. This must come before the casts to int32_t, which are
    // undefined for values out of range.
    const bool whole = lo[a] >= 1 && hi[a] <= static_cast<double>(kMaxInt32) && std::floor(lo[a]) == lo[a] &&
                       std::floor(hi[a]) == hi[a];
    if (!whole || lo[a] > hi[a]) {
      return hostbinding::refuse(call, "badInput",
                                 box ? "N's rows must be the first and last voxels, whole numbers from 1, first <= last"
                                     : "N must hold 3 whole numbers from 1 (voxels along x, y, z)");
    }
  }
  // Three extents of up to 2^31 - 1 can multiply to nearly 2^93, which would overflow int64_t but
  // not a double.
  double voxels = 1;  // exact below 2^53, far past the limit
  for (int a = 0; a < 3; ++a) voxels = voxels * (hi[a] - lo[a] + 1);
  // The largest count let through is 715827882, since three times that is 2147483646; one voxel
  // more gives 2147483649.
  if (3 * voxels > static_cast<double>(kMaxInt32)) {
    return hostbinding::refuse(call, "tooLarge", "N has more than (2^31 - 1) / 3 voxels");
  }
  // The values are whole and bounded by now, so the casts are exact. Both ends belong to the box:
  // voxels 3 to 5 give first 3 and extent 3.
  for (int a = 0; a < 3; ++a) {
    first[a] = static_cast<int32_t>(lo[a]);
    extent[a] = static_cast<int32_t>(hi[a] - lo[a] + 1);
  }
  return true;
}

// A, when given; kept by rows.
bool readAffine(HostCall& call, Inputs& in) {
  in.work.affine = nullptr;
  if (call.nrhs <= kAffine) return true;
  if (!hostbinding::readAffineRows(call, kAffine, in.affine)) return false;
  in.work.affine = in.affine;
  return true;
}

bool readInputs(HostCall& call, Inputs& inputs) {
  warpfield::WarpFieldInput& in = inputs.work;
  // Cleared first, so that a call of four inputs returns with both null. image_extent and
  // image_mapping then stay unset, and evaluatePart reads them only after its test of out.warped.
  in.image = nullptr;
  in.affine = nullptr;
  // The reads run in slot order and stop at the first that fails, so one refusal is raised for a
  // call.
  if (!readBox(call, in.first, in.extent) ||
      !hostbinding::readNodes(call, kDeformation, "C", 3, in.deformation_extent, in.deformation) ||
      !hostbinding::readTriple(call, kDeformationOffset, "doff", in.deformation_mapping.offset) ||
      !hostbinding::readTriple(call, kDeformationScale, "dsc", in.deformation_mapping.scale)) {
    return false;
  }
  if (call.nrhs < kImageInputs) return true;
  return hostbinding::readNodes(call, kImage, "Image", 1, in.image_extent, in.image) &&
         hostbinding::readTriple(call, kImageOffset, "ioff", in.image_mapping.offset) &&
         hostbinding::readTriple(call, kImageScale, "isc", in.image_mapping.scale) && readAffine(call, inputs);
}

// ---- 3. Outputs, in slot order: every element is written ------------------

warpfield::WarpFieldOutput createOutputs(HostCall& call, const warpfield::WarpFieldInput& in) {
  const int32_t voxels = in.extent[0] * in.extent[1] * in.extent[2];  // within 32 bits by readExtent
  // U is a flat matrix with one row a voxel and one column a component, while J and R take the
  // box's own three extents.
  const int32_t field[2] = {voxels, 3};
  const int slots = hostbinding::outputSlots(call);
  warpfield::WarpFieldOutput out = {nullptr, nullptr, nullptr};
  out.displacement = hostbinding::createDoubleOutput(call, 0, 2, field, hostbinding::Filling::WrittenWhole);
  // The slots build on each other: asking for R creates J too, and a non-null determinant makes
  // evaluatePart compute the gradients.
  if (slots > 1) {
    out.determinant = hostbinding::createDoubleOutput(call, 1, 3, in.extent, hostbinding::Filling::WrittenWhole);
  }
  if (slots > 2) out.warped = hostbinding::createDoubleOutput(call, 2, 3, in.extent, hostbinding::Filling::WrittenWhole);
  return out;
}

}  // namespace

// ---- The call --------------------------------------------------------------

bool hostbinding::runModule(HostCall& call) {
  if (!checkCounts(call)) return false;
  Inputs in;
  int32_t threads = 1;
  if (!readInputs(call, in) || !hostbinding::readThreadRequest(call, threads)) return false;
  // Created after every check has passed, so a refused call makes no outputs, and the sizes come
  // from extents readBox has bounded.
  const warpfield::WarpFieldOutput out = createOutputs(call, in.work);
  // ---- 4. Part by part: the determinant's gradients only when it is asked.
  warpfield::evaluateWarpField(in.work, out, kernel::bestCodePath(), threads);
  return true;
}
