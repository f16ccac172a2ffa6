// CoefScatter(point_values, tap_weights, tap_indices, ncoefs): maps the
// host's arrays onto scatterAll; CoefScatter(point_values, stencil_weights,
// stencil_starts, grid_extents, 'stencils'), CubeSample's compact table,
// onto scatterStencils. Sections follow the order of a call.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "coefscatter/scatter_range.h"
#include "coefscatter/scatter_stencils.h"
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

// ---- 1. Count of inputs and outputs, and the table's form ----------------

// Inputs after the fifth are never read.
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

// The compact table is asked for by name: only the exact text 'stencils'
// selects it, and any other fifth input is ignored like the inputs after
// it, so no call that reads a count can be taken for one with grid extents.
// A compact table passed without the word is still refused by its size.
bool asksForStencils(HostCall& call) {
  if (call.nrhs < 5) return false;
  char form[16];
  return hostbinding::readText(call, 4, form, sizeof form) && std::strcmp(form, "stencils") == 0;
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

// Both forms of the table: which one a call has, and its data.
struct Table {
  bool stencils = false;
  coefscatter::ScatterContext taps = {};
  coefscatter::StencilContext compact = {};
};

// Grid extents [X Y Z] in place of ncoefs: whole numbers from 1, with X Y Z
// and 3 X Y Z within 32 bits.
bool readGridExtents(HostCall& call, int32_t extent[3]) {
  const ArrayView v = hostbinding::readInput(call, 3);
  if (!hostbinding::requireRealDouble(call, v, "grid_extents") ||
      !hostbinding::requireElements(call, v, 3, "grid_extents")) {
    return false;
  }
  const double* e = static_cast<const double*>(v.data);
  int64_t m = 1;
  for (int a = 0; a < 3; ++a) {
    if (!(e[a] >= 1.0 && e[a] < 2147483648.0) || e[a] != static_cast<double>(static_cast<int64_t>(e[a]))) {
      return hostbinding::refuse(call, "badInput", "the grid extents [X Y Z] must be whole numbers from 1");
    }
    extent[a] = static_cast<int32_t>(e[a]);
    m *= extent[a];
    if (3 * m > kMaxInt32) return hostbinding::refuse(call, "tooLarge", "3 X Y Z must be at most 2^31 - 1");
  }
  return true;
}

// The compact table: stencil weights 12 x N and stencil starts 3 x N.
bool readStencilInputs(HostCall& call, Table& t) {
  const ArrayView values = hostbinding::readInput(call, 0);
  if (!hostbinding::requireRealDouble(call, values, "point_values")) return false;
  const ArrayView weights = hostbinding::readInput(call, 1);
  const ArrayView starts = hostbinding::readInput(call, 2);
  if (!hostbinding::requireRealDouble(call, weights, "stencil_weights") ||
      !hostbinding::requireInt32(call, starts, "stencil_starts") || !readGridExtents(call, t.compact.extent)) {
    return false;
  }
  // Read as stencils, a full table would pass the element counts and give
  // a wrong sum.
  if (weights.extent[0] == 64 && starts.extent[0] == 64) {
    return hostbinding::refuse(call, "badInput",
                               "stencil_weights and stencil_starts have 64 rows, a full tap table: "
                               "call CoefScatter(point_values, tap_weights, tap_indices, ncoefs) without 'stencils'");
  }
  const int64_t n = values.extent[0];
  if (12 * n > kMaxInt32) {
    return hostbinding::refuse(call, "tooLarge", "point_values has more than (2^31 - 1) / 12 rows");
  }
  if (!hostbinding::requireElements(call, values, 3 * n, "point_values") ||
      !hostbinding::requireElements(call, weights, 12 * n, "stencil_weights") ||
      !hostbinding::requireElements(call, starts, 3 * n, "stencil_starts")) {
    return false;
  }
  t.stencils = true;
  t.compact.point_values = static_cast<const double*>(values.data);
  t.compact.stencil_weights = static_cast<const double*>(weights.data);
  t.compact.stencil_starts = static_cast<const int32_t*>(starts.data);
  t.compact.npoints = static_cast<int32_t>(n);
  return true;
}

// A compact table passed without 'stencils' has 12N and 3N elements, short
// of 64N: refused as before, with the way to ask for it.
bool requireTapElements(HostCall& call, const ArrayView& weights, const ArrayView& indices, int64_t n) {
  if (weights.numel < 64 * n && weights.extent[0] == 12 && indices.extent[0] == 3) {
    return hostbinding::refuse(call, "badInput",
                               "tap_weights must have at least %" PRId64 " elements, it has %" PRId64
                               ": a 12 x N and 3 x N table is the compact one, "
                               "CoefScatter(point_values, S, B, [X Y Z], 'stencils')",
                               64 * n, weights.numel);
  }
  return hostbinding::requireElements(call, weights, 64 * n, "tap_weights") &&
         hostbinding::requireElements(call, indices, 64 * n, "tap_indices");
}

bool readTapInputs(HostCall& call, coefscatter::ScatterContext& ctx) {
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
      !requireTapElements(call, weights, indices, n)) {
    return false;
  }
  ctx.point_values = static_cast<const double*>(values.data);
  ctx.tap_weights = static_cast<const double*>(weights.data);
  ctx.tap_indices = static_cast<const int32_t*>(indices.data);
  ctx.npoints = static_cast<int32_t>(n);
  return true;
}

bool readInputs(HostCall& call, Table& t) {
  return asksForStencils(call) ? readStencilInputs(call, t) : readTapInputs(call, t.taps);
}

// One index out of range would write outside the coefficients.
bool checkStencilStarts(HostCall& call, const coefscatter::StencilContext& ctx, int32_t threads) {
  const int64_t k = coefscatter::firstBadStart(ctx, threads);
  if (k < 0) return true;
  const int axis = static_cast<int>(k % 3);
  return hostbinding::refuse(call, "badTapIndex", "stencil_starts: %c of point %d is %d, outside [-3, %d]",
                             "xyz"[axis], static_cast<int>(k / 3 + 1), ctx.stencil_starts[k], ctx.extent[axis]);
}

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
  Table t;
  int32_t threads = 1;
  if (!readInputs(call, t) || !hostbinding::readThreadRequest(call, threads)) return false;
  if (t.stencils ? !checkStencilStarts(call, t.compact, threads) : !checkTapIndices(call, t.taps, threads)) {
    return false;
  }

  // ---- 3. The output, M x 3, cleared here (the sums are added onto it).
  const int32_t m = t.stencils ? t.compact.extent[0] * t.compact.extent[1] * t.compact.extent[2] : t.taps.ncoefs;
  const int32_t extents[2] = {m, 3};
  double* const scattered = hostbinding::createDoubleOutput(call, 0, 2, extents, hostbinding::Filling::WrittenWhole);
  if (m > 0) std::memset(scattered, 0, 3 * static_cast<std::size_t>(m) * sizeof(double));

  // ---- 4. Every tap, on the threads asked for.
  if (t.stencils) {
    t.compact.scattered = scattered;
    coefscatter::scatterStencils(t.compact, threads);
  } else {
    t.taps.scattered = scattered;
    coefscatter::scatterAll(t.taps, threads);
  }
  return true;
}
