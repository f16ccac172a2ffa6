// A plain tricubic B-spline sampler for the tests: straight loops, every
// step rounded on its own, written from the formulas rather than from the
// kernel's code.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "reference/rounded.h"

namespace reference {

struct Axis {
  int32_t node[4];
  double basis[4];
  double deriv[4];
};

inline Axis axisAt(double u, int32_t extent) {
  const double f = std::floor(u);
  const double t = sub(u, f);
  const double t2 = mul(t, t);
  const double t3 = mul(t2, t);
  Axis a;
  a.basis[0] = add(sub(sub(mul(3, t2), t3), mul(3, t)), 1);
  a.basis[1] = add(sub(mul(3, t3), mul(6, t2)), 4);
  a.basis[2] = add(add(sub(mul(3, t2), mul(3, t3)), mul(3, t)), 1);
  a.basis[3] = t3;
  a.deriv[0] = sub(sub(mul(6, t), mul(3, t2)), 3);
  a.deriv[1] = sub(mul(9, t2), mul(12, t));
  a.deriv[2] = add(sub(mul(6, t), mul(9, t2)), 3);
  a.deriv[3] = mul(3, t2);
  const double last = static_cast<double>(extent - 1);
  for (int k = 0; k < 4; ++k) {
    double c = f - 2.0 + k;  // small whole numbers: exact wherever it matters
    if (std::isnan(c) || c < 0) c = 0;
    if (c > last) c = last;
    a.node[k] = static_cast<int32_t>(c);
  }
  return a;
}

struct PointSample {
  std::vector<double> weight;     // 64
  std::vector<int32_t> index;     // 64
  std::vector<double> dweight;    // 64 x 3, axis-major as in the module
  std::vector<double> value;      // per channel
  std::vector<double> grad[3];    // per channel
};

// pts is N x 3 column-major; vol is nx x ny x nz x channels.
inline PointSample samplePoint(const double* pts, int32_t n, int32_t p, const double* vol, int32_t nx,
                               int32_t ny, int32_t nz, int32_t channels, const double offset[3],
                               const double scale[3]) {
  const int32_t extent[3] = {nx, ny, nz};
  Axis ax[3];
  for (int a = 0; a < 3; ++a) {
    const double u = quo(sub(pts[p + static_cast<int64_t>(a) * n], offset[a]), scale[a]);
    ax[a] = axisAt(u, extent[a]);
  }
  PointSample s;
  s.weight.resize(64);
  s.index.resize(64);
  s.dweight.resize(192);
  for (int kz = 0; kz < 4; ++kz)
    for (int ky = 0; ky < 4; ++ky)
      for (int kx = 0; kx < 4; ++kx) {
        const int t = 16 * kz + 4 * ky + kx;
        const Axis &X = ax[0], &Y = ax[1], &Z = ax[2];
        s.weight[t] = quo(mul(mul(Y.basis[ky], X.basis[kx]), Z.basis[kz]), 216);
        s.index[t] = (Z.node[kz] * ny + Y.node[ky]) * nx + X.node[kx];
        s.dweight[t] = quo(mul(mul(Y.basis[ky], X.deriv[kx]), Z.basis[kz]), 216);
        s.dweight[64 + t] = quo(mul(mul(X.basis[kx], Y.deriv[ky]), Z.basis[kz]), 216);
        s.dweight[128 + t] = quo(mul(mul(X.basis[kx], Y.basis[ky]), Z.deriv[kz]), 216);
      }
  const int64_t channel_size = static_cast<int64_t>(nx) * ny * nz;
  s.value.assign(channels, 0.0);
  for (auto& g : s.grad) g.assign(channels, 0.0);
  for (int32_t c = 0; c < channels; ++c) {
    const double* coef = vol + c * channel_size;
    for (int t = 0; t < 64; ++t) {
      const double k = coef[s.index[t]];
      s.value[c] = add(s.value[c], mul(k, s.weight[t]));
      for (int a = 0; a < 3; ++a) s.grad[a][c] = add(s.grad[a][c], mul(k, s.dweight[64 * a + t]));
    }
  }
  return s;
}

}  // namespace reference
