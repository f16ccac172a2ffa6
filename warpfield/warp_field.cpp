#include "warpfield/warp_field.h"

#include <cstddef>

#include "cubesample/sample_points.h"
#include "kernel/scratch.h"
#include "kernel/work_team.h"

namespace warpfield {

namespace {

// Points a part: whole x-rows where a row is short (a lattice row is
// sampled best whole), else stretches of one row.
constexpr int64_t kPartPoints = 1024;

int64_t pointsPerPart(int32_t nx) { return nx >= kPartPoints ? kPartPoints : nx * (kPartPoints / nx); }

// A part's arrays, each n x 3: the voxels, then x + u (then A(x + u));
// u; and u's gradient along each grid axis.
constexpr std::size_t kPartArrays = 15 * static_cast<std::size_t>(kPartPoints);

struct PartArrays {
  double* x;
  double* u;
  double* gradient[3];
};

PartArrays partArrays(double* base) {
  constexpr std::size_t n = 3 * static_cast<std::size_t>(kPartPoints);
  return {base, base + n, {base + 2 * n, base + 3 * n, base + 4 * n}};
}

// The box's voxels [b, b + n) in memory order, as world coordinates: whole
// numbers, exact.
void voxelPoints(const int32_t first[3], const int32_t extent[3], int64_t b, int32_t n, double* x) {
  const int64_t nx = extent[0], ny = extent[1];
  for (int32_t p = 0; p < n; ++p) {
    const int64_t v = b + p;
    x[p] = static_cast<double>(first[0] + v % nx);
    x[p + n] = static_cast<double>(first[1] + (v / nx) % ny);
    x[p + 2 * n] = static_cast<double>(first[2] + v / (nx * ny));
  }
}

// det(I + du/dx) with du/dx = the gradient per grid step over the grid's
// step, row r the gradient of component r, as
//   a11 (a22 a33 - a23 a32) - a12 (a21 a33 - a23 a31) + a13 (a21 a32 - a22 a31)
// evaluated left to right, each operation rounded on its own.
void determinants(const PartArrays& a, int32_t n, const double scale[3], double* det) {
  const double* gx = a.gradient[0];
  const double* gy = a.gradient[1];
  const double* gz = a.gradient[2];
  for (int32_t p = 0; p < n; ++p) {
    const double a11 = 1.0 + gx[p] / scale[0], a12 = gy[p] / scale[1], a13 = gz[p] / scale[2];
    const double a21 = gx[p + n] / scale[0], a22 = 1.0 + gy[p + n] / scale[1], a23 = gz[p + n] / scale[2];
    const double a31 = gx[p + 2 * n] / scale[0], a32 = gy[p + 2 * n] / scale[1], a33 = 1.0 + gz[p + 2 * n] / scale[2];
    det[p] = (a11 * (a22 * a33 - a23 * a32) - a12 * (a21 * a33 - a23 * a31)) + a13 * (a21 * a32 - a22 * a31);
  }
}

// x + u, then A's rows: ((q1 A[a][0] + q2 A[a][1]) + q3 A[a][2]) + A[a][3].
void warpPoints(const double* A, int32_t n, double* x, const double* u) {
  for (int32_t k = 0; k < 3 * n; ++k) x[k] = x[k] + u[k];
  if (!A) return;
  for (int32_t i = 0; i < n; ++i) {
    const double q0 = x[i], q1 = x[i + n], q2 = x[i + 2 * n];
    for (int a = 0; a < 3; ++a) x[i + a * n] = ((q0 * A[4 * a] + q1 * A[4 * a + 1]) + q2 * A[4 * a + 2]) + A[4 * a + 3];
  }
}

// One part's voxels through every stage, in its thread's arrays.
void evaluatePart(const WarpFieldInput& in, const WarpFieldOutput& out, kernel::CodePath path, int64_t b,
                  int32_t n, const PartArrays& a) {
  const std::size_t voxels = static_cast<std::size_t>(in.extent[0]) * in.extent[1] * in.extent[2];
  voxelPoints(in.first, in.extent, b, n, a.x);
  const bool with_gradient = out.determinant != nullptr;
  const cubesample::Volume deformation = {in.deformation, in.deformation_extent[0], in.deformation_extent[1],
                                          in.deformation_extent[2], 3};
  cubesample::SampleOutputs field = {a.u, nullptr, nullptr, {nullptr, nullptr, nullptr}, nullptr};
  if (with_gradient) {
    for (int g = 0; g < 3; ++g) field.gradient[g] = a.gradient[g];
  }
  cubesample::samplePoints({a.x, n}, deformation, in.deformation_mapping, with_gradient, field, path, 1);
  if (out.displacement) {
    for (int c = 0; c < 3; ++c) {
      double* to = out.displacement + c * voxels + b;
      for (int32_t p = 0; p < n; ++p) to[p] = a.u[p + c * n];
    }
  }
  if (with_gradient) determinants(a, n, in.deformation_mapping.scale, out.determinant + b);
  if (!out.warped) return;
  warpPoints(in.affine, n, a.x, a.u);
  const cubesample::Volume image = {in.image, in.image_extent[0], in.image_extent[1], in.image_extent[2], 1};
  cubesample::SampleOutputs sampled = {out.warped + b, nullptr, nullptr, {nullptr, nullptr, nullptr}, nullptr};
  cubesample::samplePoints({a.x, n}, image, in.image_mapping, false, sampled, path, 1);
}

}  // namespace

void evaluateWarpField(const WarpFieldInput& in, const WarpFieldOutput& out, kernel::CodePath path,
                       int32_t threads) {
  const int64_t voxels = static_cast<int64_t>(in.extent[0]) * in.extent[1] * in.extent[2];
  if (voxels <= 0) return;
  const int64_t size = pointsPerPart(in.extent[0]);
  const int64_t parts = kernel::partCount(voxels, size);
  kernel::WorkTeam team(kernel::threadsForParts(threads, parts));
  const kernel::Scratch<double> arrays(kPartArrays * static_cast<std::size_t>(team.size()));
  auto work = [&](int64_t part, int32_t thread) {
    const kernel::ItemRange r = kernel::partItems(part, voxels, size);
    evaluatePart(in, out, path, r.begin, static_cast<int32_t>(r.end - r.begin),
                 partArrays(arrays.data() + kPartArrays * static_cast<std::size_t>(thread)));
  };
  auto nothing = [] {};
  team.runBesideOnThreads(parts, work, nothing);
}

}  // namespace warpfield
