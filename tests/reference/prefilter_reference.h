// The prefilter of spline_coefficients.m, transcribed line for line: each
// line gathered, filtered with the Octave code's steps in its order (every
// step rounded on its own) and put back, along z, then y, then x.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "reference/rounded.h"

namespace reference {

// filterLines and causalStart for one line of m >= 2 nodes. kFusedCausal
// fuses the causal pass's product into its sum, as a contracting compiler
// would: the tests check that this changes bits they compare.
template <bool kFusedCausal = false>
inline void filterLine(std::vector<double>& x) {
  const double z = sub(std::sqrt(3.0), 2.0);
  const int64_t m = static_cast<int64_t>(x.size());
  for (double& v : x) v = mul(6, v);
  const int64_t period = 2 * m;
  const int64_t terms = std::min<int64_t>(40, period);
  double s = x[0];
  double zj = 1;
  for (int64_t j = 1; j <= terms - 1; ++j) {
    zj = mul(zj, z);
    int64_t r = (j - 1) % period;
    if (r >= m) r = period - 1 - r;
    s = add(s, mul(zj, x[r]));
  }
  if (terms == period) s = quo(s, sub(1, mul(zj, z)));
  double p = s;
  x[0] = p;
  for (int64_t k = 1; k < m; ++k) {
    p = kFusedCausal ? std::fma(z, p, x[k]) : add(x[k], mul(z, p));
    x[k] = p;
  }
  p = mul(quo(z, sub(z, 1)), p);
  x[m - 1] = p;
  for (int64_t k = m - 2; k >= 0; --k) {
    p = mul(z, sub(p, x[k]));
    x[k] = p;
  }
}

// Every line along axis a (0: x, 1: y, 2: z) of an nx x ny x nz volume,
// x fastest; an axis of fewer than 2 nodes is left as it is.
template <bool kFusedCausal = false>
inline void filterAxis(std::vector<double>& v, const int32_t n[3], int a) {
  if (n[a] < 2) return;
  const int64_t stride[3] = {1, n[0], static_cast<int64_t>(n[0]) * n[1]};
  std::vector<double> line(static_cast<std::size_t>(n[a]));
  for (int32_t k = 0; k < n[2]; ++k) {
    for (int32_t j = 0; j < n[1]; ++j) {
      for (int32_t i = 0; i < n[0]; ++i) {
        const int32_t at[3] = {i, j, k};
        if (at[a] != 0) continue;
        const int64_t first = i + j * stride[1] + k * stride[2];
        for (int32_t t = 0; t < n[a]; ++t) line[t] = v[first + t * stride[a]];
        filterLine<kFusedCausal>(line);
        for (int32_t t = 0; t < n[a]; ++t) v[first + t * stride[a]] = line[t];
      }
    }
  }
}

template <bool kFusedCausal = false>
inline std::vector<double> splineCoefficients(std::vector<double> v, int32_t nx, int32_t ny, int32_t nz) {
  const int32_t n[3] = {nx, ny, nz};
  for (int a : {2, 1, 0}) filterAxis<kFusedCausal>(v, n, a);
  return v;
}

}  // namespace reference
