// CoefScatter(point_values, tap_weights, tap_indices, ncoefs): maps the
// host's arrays onto scatterRange. Sections follow the order of a call.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "coefscatter/scatter_range.h"
#include "coefscatter/scatter_threads.h"
#include "hostbinding/host_call.h"
#include "hostbinding/input_checks.h"
#include "hostbinding/thread_request.h"

namespace hostbinding {
const char kModuleName[] = "CoefScatter";
}

namespace {

using hostbinding::ArrayView;
using hostbinding::HostCall;

constexpr int64_t kMaxInt32 = INT32_MAX;

// ---- 1. Count of inputs and outputs --------------------------------------

// Inputs after the fourth are never read.
bool checkCounts(HostCall& call) {
  if (call.nrhs < 4) {
    return hostbinding::refuse(call, "tooFewInputs",
                               "takes 4 inputs (point_values, tap_weights, tap_indices, ncoefs), %d given",
                               call.nrhs);
  }
  if (call.nlhs > 1) {
    return hostbinding::refuse(call, "tooManyOutputs", "returns 1 output, %d requested", call.nlhs);
  }
  return true;
}

// ---- 2. Inputs: data, extents and the tap indices --------------------------

// ncoefs truncates toward zero (2.9 gives 2, -0.5 gives 0); the range test
// comes first because converting a double outside int32 is undefined.
bool readCoefficientCount(HostCall& call, int32_t& m) {
  const ArrayView v = hostbinding::readInput(call, 3);
  if (!hostbinding::requireRealDouble(call, v, "ncoefs") || !hostbinding::requireElements(call, v, 1, "ncoefs")) {
    return false;
  }
  const double count = static_cast<const double*>(v.data)[0];
  if (!std::isfinite(count)) return hostbinding::refuse(call, "badInput", "ncoefs must be finite");
  if (count <= -1.0) return hostbinding::refuse(call, "badInput", "ncoefs must be at least 0");
  if (count >= 2147483648.0 || 3 * static_cast<int64_t>(count) > kMaxInt32) {
    return hostbinding::refuse(call, "tooLarge", "ncoefs must be at most (2^31 - 1) / 3");
  }
  m = static_cast<int32_t>(count);
  return true;
}

bool readInputs(HostCall& call, coefscatter::ScatterContext& ctx) {
  const ArrayView values = hostbinding::readInput(call, 0);
  if (!hostbinding::requireRealDouble(call, values, "point_values")) return false;
  const ArrayView weights = hostbinding::readInput(call, 1);
  if (!hostbinding::requireRealDouble(call, weights, "tap_weights")) return false;
  const ArrayView indices = hostbinding::readInput(call, 2);
  if (!hostbinding::requireInt32(call, indices, "tap_indices")) return false;
  if (!readCoefficientCount(call, ctx.ncoefs)) return false;

  const int64_t n = values.extent[0];
  if (64 * n > kMaxInt32) {
    return hostbinding::refuse(call, "tooLarge", "point_values has more than (2^31 - 1) / 64 rows");
  }
  if (!hostbinding::requireElements(call, values, 3 * n, "point_values") ||
      !hostbinding::requireElements(call, weights, 64 * n, "tap_weights") ||
      !hostbinding::requireElements(call, indices, 64 * n, "tap_indices")) {
    return false;
  }
  ctx.point_values = static_cast<const double*>(values.data);
  ctx.tap_weights = static_cast<const double*>(weights.data);
  ctx.tap_indices = static_cast<const int32_t*>(indices.data);
  ctx.npoints = static_cast<int32_t>(n);
  return true;
}

// One index out of range would write outside the coefficients.
bool checkTapIndices(HostCall& call, const coefscatter::ScatterContext& ctx, int32_t threads) {
  const int64_t k = coefscatter::firstBadTap(ctx, threads);
  if (k < 0) return true;
  return hostbinding::refuse(call, "badTapIndex", "tap_indices: tap %d of point %d is %d, outside [0, %d)",
                             static_cast<int>(k % 64 + 1), static_cast<int>(k / 64 + 1), ctx.tap_indices[k],
                             ctx.ncoefs);
}

}  // namespace

// ---- The call --------------------------------------------------------------

bool hostbinding::runModule(HostCall& call) {
  if (!checkCounts(call)) return false;
  coefscatter::ScatterContext ctx;
  int32_t threads = 1;
  if (!readInputs(call, ctx) || !hostbinding::readThreadRequest(call, threads) ||
      !checkTapIndices(call, ctx, threads)) {
    return false;
  }

  // ---- 3. The output, M x 3, cleared here (the sums are added onto it).
  const int32_t extents[2] = {ctx.ncoefs, 3};
  ctx.scattered = hostbinding::createDoubleOutput(call, 0, 2, extents, hostbinding::Filling::WrittenWhole);
  if (ctx.ncoefs > 0) std::memset(ctx.scattered, 0, 3 * static_cast<std::size_t>(ctx.ncoefs) * sizeof(double));

  // ---- 4. Every tap, on the threads asked for.
  coefscatter::scatterAll(ctx, threads);
  return true;
}
