// Eight points at a time in structure-of-arrays form, so that a compiler can
// spread the per-point work over vector lanes. Each lane does exactly the
// separately rounded operations of the one-point kernel, in the same order,
// so the bits are those of buildAxisStencil, buildTapSet,
// tapWeightDerivatives and sampleChannel.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/axis_stencil.h"
#include "kernel/grid_mapping.h"
#include "kernel/tap_set.h"

namespace kernel {

constexpr int kBlock = 8;

struct AxisBlock {
  int32_t nodes[4][kBlock];
  double basis[4][kBlock];
  double deriv[4][kBlock];
};

// Lanes past `count` repeat the last point, so every lane computes.
KERNEL_ALWAYS_INLINE void buildAxisBlock(const double* coord, int count, int axis, const GridMapping& mapping,
                                         int32_t extent, AxisBlock& b) {
  double u[kBlock];
  for (int p = 0; p < kBlock; ++p) u[p] = mapToGrid(coord[p < count ? p : count - 1], axis, mapping);
  const double last = static_cast<double>(extent - 1);
  for (int p = 0; p < kBlock; ++p) {
    const double f = std::floor(u[p]);
    const double t = u[p] - f;
    const double t2 = t * t;
    const double t3 = t2 * t;
    b.basis[0][p] = ((3.0 * t2 - t3) - 3.0 * t) + 1.0;
    b.basis[1][p] = (3.0 * t3 - 6.0 * t2) + 4.0;
    b.basis[2][p] = ((3.0 * t2 - 3.0 * t3) + 3.0 * t) + 1.0;
    b.basis[3][p] = t3;
    b.deriv[0][p] = (6.0 * t - 3.0 * t2) - 3.0;
    b.deriv[1][p] = 9.0 * t2 - 12.0 * t;
    b.deriv[2][p] = (6.0 * t - 9.0 * t2) + 3.0;
    b.deriv[3][p] = 3.0 * t2;
    const double base = f - 1.0;
    for (int k = 0; k < 4; ++k) {
      double c = base + static_cast<double>(k - 1);
      c = c >= 0.0 ? c : 0.0;  // NaN lands on 0, as in clampNode
      c = c > last ? last : c;
      b.nodes[k][p] = static_cast<int32_t>(c);
    }
  }
}

struct TapBlock {
  double weight[kTapCount][kBlock];
  int32_t index[kTapCount][kBlock];
};

struct TapDerivativeBlock {
  double along[3][kTapCount][kBlock];
};

KERNEL_ALWAYS_INLINE void buildTapBlock(const AxisBlock& x, const AxisBlock& y, const AxisBlock& z, int32_t nx,
                                        int32_t ny, TapBlock& t) {
  for (int kz = 0; kz < 4; ++kz) {
    for (int ky = 0; ky < 4; ++ky) {
      for (int kx = 0; kx < 4; ++kx) {
        const int n = 16 * kz + 4 * ky + kx;
        for (int p = 0; p < kBlock; ++p) {
          t.weight[n][p] = ((y.basis[ky][p] * x.basis[kx][p]) * z.basis[kz][p]) / kStencilNorm;
          t.index[n][p] = (z.nodes[kz][p] * ny + y.nodes[ky][p]) * nx + x.nodes[kx][p];
        }
      }
    }
  }
}

KERNEL_ALWAYS_INLINE void buildTapDerivativeBlock(const AxisBlock& x, const AxisBlock& y, const AxisBlock& z,
                                                  TapDerivativeBlock& d) {
  for (int kz = 0; kz < 4; ++kz) {
    for (int ky = 0; ky < 4; ++ky) {
      for (int kx = 0; kx < 4; ++kx) {
        const int n = 16 * kz + 4 * ky + kx;
        for (int p = 0; p < kBlock; ++p) {
          d.along[0][n][p] = ((y.basis[ky][p] * x.deriv[kx][p]) * z.basis[kz][p]) / kStencilNorm;
          d.along[1][n][p] = ((x.basis[kx][p] * y.deriv[ky][p]) * z.basis[kz][p]) / kStencilNorm;
          d.along[2][n][p] = ((x.basis[kx][p] * y.basis[ky][p]) * z.deriv[kz][p]) / kStencilNorm;
        }
      }
    }
  }
}

// Each lane's sum runs over the taps in tap order, starting from 0.
KERNEL_ALWAYS_INLINE void sampleChannelBlock(const TapBlock& t, const double* coef, double value[kBlock]) {
  for (int p = 0; p < kBlock; ++p) value[p] = 0.0;
  for (int n = 0; n < kTapCount; ++n) {
    for (int p = 0; p < kBlock; ++p) value[p] = value[p] + coef[t.index[n][p]] * t.weight[n][p];
  }
}

KERNEL_ALWAYS_INLINE void sampleChannelBlock(const TapBlock& t, const double* coef, const TapDerivativeBlock& d,
                                             double value[kBlock], double gradient[3][kBlock]) {
  for (int p = 0; p < kBlock; ++p) value[p] = gradient[0][p] = gradient[1][p] = gradient[2][p] = 0.0;
  for (int n = 0; n < kTapCount; ++n) {
    for (int p = 0; p < kBlock; ++p) {
      const double c = coef[t.index[n][p]];
      value[p] = value[p] + c * t.weight[n][p];
      gradient[0][p] = gradient[0][p] + c * d.along[0][n][p];
      gradient[1][p] = gradient[1][p] + c * d.along[1][n][p];
      gradient[2][p] = gradient[2][p] + c * d.along[2][n][p];
    }
  }
}

}  // namespace kernel
