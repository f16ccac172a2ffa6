// The field at every voxel from the plain sampler: u, det(I + du/dx) and the
// image at A(x + u), every step rounded on its own, in the order that
// WarpField's help writes.
#pragma once

#include <cstdint>
#include <vector>

#include "reference/chain_reference.h"
#include "reference/rounded.h"
#include "reference/spline_reference.h"

namespace reference {

struct FieldResult {
  std::vector<double> displacement, determinant, warped;
};

// The box of n voxels from voxel `first` (1-based; {1, 1, 1} when null).
inline FieldResult field(const int32_t n[3], const std::vector<double>& C, const Grid& dg,
                         const std::vector<double>& image, const Grid& ig, const Affine& A,
                         const int32_t* first = nullptr) {
  const int32_t v = n[0] * n[1] * n[2];
  const int32_t f[3] = {first ? first[0] : 1, first ? first[1] : 1, first ? first[2] : 1};
  std::vector<double> pts(3 * static_cast<std::size_t>(v));
  for (int32_t p = 0; p < v; ++p) {
    pts[p] = f[0] + p % n[0];
    pts[p + v] = f[1] + (p / n[0]) % n[1];
    pts[p + 2 * v] = f[2] + p / (n[0] * n[1]);
  }
  FieldResult r;
  r.displacement.resize(3 * static_cast<std::size_t>(v));
  r.determinant.resize(v);
  if (!image.empty()) r.warped.resize(v);
  const double* s = dg.scale;
  for (int32_t p = 0; p < v; ++p) {
    const PointSample u = samplePoint(pts.data(), v, p, C.data(), dg.ext[0], dg.ext[1], dg.ext[2], 3, dg.offset, s);
    for (int a = 0; a < 3; ++a) r.displacement[p + a * v] = u.value[a];
    // Row r: the gradient of component r.
    double m[3][3];
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        const double d = quo(u.grad[col][row], s[col]);
        m[row][col] = row == col ? add(1, d) : d;
      }
    }
    r.determinant[p] = add(sub(mul(m[0][0], sub(mul(m[1][1], m[2][2]), mul(m[1][2], m[2][1]))),
                               mul(m[0][1], sub(mul(m[1][0], m[2][2]), mul(m[1][2], m[2][0])))),
                           mul(m[0][2], sub(mul(m[1][0], m[2][1]), mul(m[1][1], m[2][0]))));
    if (image.empty()) continue;
    double x[3], q[3];
    for (int a = 0; a < 3; ++a) x[a] = add(pts[p + a * v], u.value[a]);
    for (int a = 0; a < 3; ++a) {
      q[a] = A.empty() ? x[a]
                       : add(add(add(mul(x[0], A[4 * a]), mul(x[1], A[4 * a + 1])), mul(x[2], A[4 * a + 2])),
                             A[4 * a + 3]);
    }
    const PointSample w = samplePoint(q, 1, 0, image.data(), ig.ext[0], ig.ext[1], ig.ext[2], 1, ig.offset, ig.scale);
    r.warped[p] = w.value[0];
  }
  return r;
}

}  // namespace reference
