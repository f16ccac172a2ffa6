// The chain of the three plain references, as README writes it: sampling
// the deformation, the binned power at the warped points, the scatter of
// the weighted derivatives; every step rounded on its own.
#pragma once

#include <cstdint>
#include <vector>

#include "reference/binpower_reference.h"
#include "reference/rounded.h"
#include "reference/scatter_reference.h"
#include "reference/spline_reference.h"

namespace reference {

// Computes the measure at displaced points and its gradient with respect to the deformation
// coefficients C. The first loop keeps each point's 64 weights and nodes; the second carries the
// image derivatives back to the displacement, and scatter spreads them over those same taps. The
// gradient has C's layout, dg.nodes() entries per component.
struct Grid {
  int32_t ext[3];
  double offset[3], scale[3];
  int32_t nodes() const { return ext[0] * ext[1] * ext[2]; }
};

struct ChainResult {
  double measure;
  std::vector<double> gradient;
};

// Row-major 3 x 4.
using Affine = std::vector<double>;

inline ChainResult chain(const std::vector<double>& pts, const std::vector<double>& C, const Grid& dg,
                         const std::vector<double>& ref, const std::vector<double>& image, const Grid& ig,
                         const double range[3], double p, const std::vector<double>& w, const Affine& A) {
  const int32_t n = static_cast<int32_t>(ref.size()), m = dg.nodes();
  std::vector<double> q(3 * n), taps(64 * n);
  std::vector<int32_t> index(64 * n);
  for (int32_t j = 0; j < n; ++j) {
    const PointSample s =
        samplePoint(pts.data(), n, j, C.data(), dg.ext[0], dg.ext[1], dg.ext[2], 3, dg.offset, dg.scale);
    double x[3];
    for (int a = 0; a < 3; ++a) x[a] = add(pts[j + a * n], s.value[a]);
    for (int a = 0; a < 3; ++a) {
      q[j + a * n] = A.empty() ? x[a]
                               : add(add(add(mul(x[0], A[4 * a]), mul(x[1], A[4 * a + 1])), mul(x[2], A[4 * a + 2])),
                                     A[4 * a + 3]);
    }
    // scatter finds the point as k / 64, so a point's taps must be contiguous: k = 130 is tap 2 of
    // point 2.
    for (int t = 0; t < 64; ++t) taps[64 * j + t] = s.weight[t], index[64 * j + t] = s.index[t];
  }
  const BinPowerResult b = binPower(q, ref, image, ig.ext[0], ig.ext[1], ig.ext[2], range, ig.offset, ig.scale, p, w);
  std::vector<double> d(3 * n);
  for (int32_t j = 0; j < n; ++j) {
    double e[3];
    // b.deriv is per grid step; dividing by the scale makes it per unit of q.
    for (int a = 0; a < 3; ++a) e[a] = quo(mul(w[j], b.deriv[a][j]), ig.scale[a]);
    for (int a = 0; a < 3; ++a) {
      // The transposed linear part: x[a] enters every row of q through column a. The translation
      // A[3], A[7], A[11] has no part in the derivative.
      d[j + a * n] = A.empty() ? e[a] : add(add(mul(e[0], A[a]), mul(e[1], A[4 + a])), mul(e[2], A[8 + a]));
    }
  }
  return {b.measure, scatter(d, taps, index, n, m)};
}

}  // namespace reference
