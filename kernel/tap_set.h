// The 64 taps of one point: tap n = 16 kz + 4 ky + kx combines entry kx of
// the x stencil, ky of the y stencil and kz of the z stencil (x fastest).
#pragma once

#include <cstdint>

#include "kernel/axis_stencil.h"

namespace kernel {

constexpr int kTapCount = 64;

struct TapSet {
  double weight[kTapCount];
  int32_t index[kTapCount];  // 0-based linear index into one channel
};

// Derivatives of one tap's weight along the grid axes x, y, z, per grid step.
struct TapWeightGradient {
  double axis[3];
};

// 216 = 6^3 undoes the x6 form of the three factors. It is a division, not a
// multiplication by 1/216, so that the bits are those of the exact quotient;
// the blocked kernels may get the same bits another way (stencil_quotient.h).
constexpr double kStencilNorm = 216.0;

// With X * Y * Z - 1 within 32 bits and nodes in range, the index fits.
inline TapSet buildTapSet(const AxisStencil& sx, const AxisStencil& sy,
                          const AxisStencil& sz, int32_t nx, int32_t ny) {
  TapSet taps;
  for (int kz = 0; kz < 4; ++kz) {
    for (int ky = 0; ky < 4; ++ky) {
      for (int kx = 0; kx < 4; ++kx) {
        const int n = 16 * kz + 4 * ky + kx;
        taps.weight[n] = ((sy.basis[ky] * sx.basis[kx]) * sz.basis[kz]) / kStencilNorm;
        taps.index[n] = (sz.nodes[kz] * ny + sy.nodes[ky]) * nx + sx.nodes[kx];
      }
    }
  }
  return taps;
}

inline TapWeightGradient tapWeightDerivatives(const AxisStencil& sx, const AxisStencil& sy,
                                              const AxisStencil& sz, int kx, int ky, int kz) {
  TapWeightGradient g;
  g.axis[0] = ((sy.basis[ky] * sx.deriv[kx]) * sz.basis[kz]) / kStencilNorm;
  g.axis[1] = ((sx.basis[kx] * sy.deriv[ky]) * sz.basis[kz]) / kStencilNorm;
  g.axis[2] = ((sx.basis[kx] * sy.basis[ky]) * sz.deriv[kz]) / kStencilNorm;
  return g;
}

// All 64 tap-weight gradients of a point, laid out as the module's 64 x 3
// per-point block: derivative along axis a of tap n at along[a][n].
struct TapDerivatives {
  double along[3][kTapCount];
};

inline TapDerivatives buildTapDerivatives(const AxisStencil& sx, const AxisStencil& sy,
                                          const AxisStencil& sz) {
  TapDerivatives d;
  for (int kz = 0; kz < 4; ++kz) {
    for (int ky = 0; ky < 4; ++ky) {
      for (int kx = 0; kx < 4; ++kx) {
        const int n = 16 * kz + 4 * ky + kx;
        const TapWeightGradient g = tapWeightDerivatives(sx, sy, sz, kx, ky, kz);
        d.along[0][n] = g.axis[0];
        d.along[1][n] = g.axis[1];
        d.along[2][n] = g.axis[2];
      }
    }
  }
  return d;
}

}  // namespace kernel
