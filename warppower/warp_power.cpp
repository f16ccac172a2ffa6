#include "warppower/warp_power.h"

#include <cstddef>
#include <vector>

#include "binpower/binned_power.h"
#include "coefscatter/scatter_stencils.h"
#include "cubesample/sample_points.h"

namespace warppower {

namespace {

// One slice's arrays, each count x 3 (component a at a * count) or, for
// the table, 12 and 3 per point.
struct Slice {
  int32_t count;
  std::vector<double> points;   // x, then x + u(x), then A(x + u(x))
  std::vector<double> values;   // u(x), then the per-point derivatives
  std::vector<double> stencil_weights;
  std::vector<int32_t> stencil_starts;

  explicit Slice(int32_t capacity)
      : count(0),
        points(3 * static_cast<std::size_t>(capacity)),
        values(3 * static_cast<std::size_t>(capacity)),
        stencil_weights(12 * static_cast<std::size_t>(capacity)),
        stencil_starts(3 * static_cast<std::size_t>(capacity)) {}

  double* component(std::vector<double>& v, int a) { return v.data() + static_cast<std::size_t>(a) * count; }
};

void copyPoints(const WarpPowerInput& in, int32_t first, Slice& s) {
  const std::size_t n = static_cast<std::size_t>(in.npoints);
  for (int a = 0; a < 3; ++a) {
    const double* from = in.pts + a * n + first;
    double* to = s.component(s.points, a);
    for (int32_t j = 0; j < s.count; ++j) to[j] = from[j];
  }
}

// u(x) and, when the gradient is wanted, the table of its taps.
void sampleDeformation(const WarpPowerInput& in, bool with_table, Slice& s, kernel::CodePath path,
                       int32_t threads) {
  const cubesample::Points points = {s.points.data(), s.count};
  const cubesample::Volume volume = {in.deformation, in.deformation_extent[0], in.deformation_extent[1],
                                     in.deformation_extent[2], 3};
  cubesample::SampleOutputs out = {s.values.data(), nullptr, nullptr, {nullptr, nullptr, nullptr}, nullptr};
  if (with_table) {
    out.stencil_weights = s.stencil_weights.data();
    out.stencil_starts = s.stencil_starts.data();
  }
  cubesample::samplePoints(points, volume, in.deformation_mapping, false, out, path, threads);
}

// x + u(x), then A's rows: ((q1 A[a][0] + q2 A[a][1]) + q3 A[a][2]) + A[a][3].
void warpPoints(const WarpPowerInput& in, Slice& s) {
  double* q[3] = {s.component(s.points, 0), s.component(s.points, 1), s.component(s.points, 2)};
  const double* u[3] = {s.component(s.values, 0), s.component(s.values, 1), s.component(s.values, 2)};
  for (int a = 0; a < 3; ++a) {
    for (int32_t j = 0; j < s.count; ++j) q[a][j] = q[a][j] + u[a][j];
  }
  if (!in.affine) return;
  const double* A = in.affine;
  for (int32_t j = 0; j < s.count; ++j) {
    const double x = q[0][j], y = q[1][j], z = q[2][j];
    for (int a = 0; a < 3; ++a) q[a][j] = ((x * A[4 * a] + y * A[4 * a + 1]) + z * A[4 * a + 2]) + A[4 * a + 3];
  }
}

// BinPower on the slice's warped points, continuing the call's sum; its
// derivatives go to values.
double measureSlice(const WarpPowerInput& in, int32_t first, bool with_derivs, double sum, Slice& s,
                    kernel::CodePath path, int32_t threads) {
  binpower::BinnedPowerInput b;
  b.npoints = s.count;
  b.pts = s.points.data();
  b.ref_data = in.ref_data + first;
  b.image = in.image;
  b.nx = in.image_extent[0];
  b.ny = in.image_extent[1];
  b.nz = in.image_extent[2];
  b.mapping = in.image_mapping;
  b.range = in.range;
  b.exponent = in.exponent;
  b.point_weight = in.point_weight + first;
  binpower::BinnedPowerOutput out = {nullptr, {nullptr, nullptr, nullptr}};
  if (with_derivs) {
    for (int a = 0; a < 3; ++a) out.deriv[a] = s.component(s.values, a);
  }
  return binpower::continueBinnedPower(b, out, in.npoints, sum, path, threads);
}

// The value each point carries back: w dx / isc per axis of the image's
// grid, then through A's transpose to the points' axes:
// (e1 A[0][a] + e2 A[1][a]) + e3 A[2][a].
void carriedValues(const WarpPowerInput& in, int32_t first, Slice& s) {
  double* d[3] = {s.component(s.values, 0), s.component(s.values, 1), s.component(s.values, 2)};
  const double* w = in.point_weight + first;
  for (int a = 0; a < 3; ++a) {
    const double scale = in.image_mapping.scale[a];
    for (int32_t j = 0; j < s.count; ++j) d[a][j] = (w[j] * d[a][j]) / scale;
  }
  if (!in.affine) return;
  const double* A = in.affine;
  for (int32_t j = 0; j < s.count; ++j) {
    const double e1 = d[0][j], e2 = d[1][j], e3 = d[2][j];
    for (int a = 0; a < 3; ++a) d[a][j] = (e1 * A[a] + e2 * A[4 + a]) + e3 * A[8 + a];
  }
}

void scatterSlice(const WarpPowerInput& in, const WarpPowerOutput& out, Slice& s, kernel::CodePath path,
                  int32_t threads) {
  coefscatter::StencilContext ctx;
  ctx.point_values = s.values.data();
  ctx.stencil_weights = s.stencil_weights.data();
  ctx.stencil_starts = s.stencil_starts.data();
  ctx.scattered = out.gradient;
  ctx.npoints = s.count;
  for (int a = 0; a < 3; ++a) ctx.extent[a] = in.deformation_extent[a];
  coefscatter::scatterStencils(ctx, threads, path);
}

}  // namespace

void evaluateWarpPower(const WarpPowerInput& in, const WarpPowerOutput& out, kernel::CodePath path,
                       int32_t threads, int32_t slice_points) {
  *out.measure = 0.0;
  if (in.npoints <= 0) return;
  const bool with_gradient = out.gradient != nullptr;
  Slice s(in.npoints < slice_points ? in.npoints : slice_points);
  double sum = 0.0;
  // Slices in point order: the sum goes on from slice to slice, and every
  // coefficient takes its contributions in ascending point order, as one
  // call over all the points would.
  for (int32_t first = 0; first < in.npoints; first += s.count) {
    const int32_t left = in.npoints - first;
    s.count = left < slice_points ? left : slice_points;
    copyPoints(in, first, s);
    sampleDeformation(in, with_gradient, s, path, threads);
    warpPoints(in, s);
    sum = measureSlice(in, first, with_gradient, sum, s, path, threads);
    if (!with_gradient) continue;
    carriedValues(in, first, s);
    scatterSlice(in, out, s, path, threads);
  }
  *out.measure = sum;
}

}  // namespace warppower
