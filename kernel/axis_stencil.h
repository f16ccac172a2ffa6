// The four nodes of one axis that carry a grid coordinate, with their cubic
// B-spline basis values and derivatives, both six times their true value.
#pragma once

#include <cmath>
#include <cstdint>

namespace kernel {

struct AxisStencil {
  int32_t nodes[4];  // each in [0, extent - 1]
  double basis[4];   // x6; sums to 6
  double deriv[4];   // x6, per grid step; sums to 0
};

// Clamping happens on the double, so coordinates far beyond the 32-bit range
// never reach the integer conversion. A NaN candidate fails both comparisons
// and lands on node 0.
inline int32_t clampNode(double candidate, double last) {
  if (!(candidate >= 0.0)) return 0;
  if (candidate > last) return static_cast<int32_t>(last);
  return static_cast<int32_t>(candidate);
}

// The four cubic B-spline pieces at fraction t in [0, 1), and their
// derivatives, x6.
struct BasisValues {
  double basis[4];  // sums to 6
  double deriv[4];  // sums to 0
};

// Every product is rounded before the next operation; the bracketing is the
// order of evaluation and is part of the result's bits.
inline BasisValues basisAt(double t) {
  const double t2 = t * t;
  const double t3 = t2 * t;
  BasisValues b;
  b.basis[0] = ((3.0 * t2 - t3) - 3.0 * t) + 1.0;
  b.basis[1] = (3.0 * t3 - 6.0 * t2) + 4.0;
  b.basis[2] = ((3.0 * t2 - 3.0 * t3) + 3.0 * t) + 1.0;
  b.basis[3] = t3;
  b.deriv[0] = (6.0 * t - 3.0 * t2) - 3.0;
  b.deriv[1] = 9.0 * t2 - 12.0 * t;
  b.deriv[2] = (6.0 * t - 9.0 * t2) + 3.0;
  b.deriv[3] = 3.0 * t2;
  return b;
}

inline AxisStencil buildAxisStencil(double u, int32_t extent) {
  const double f = std::floor(u);
  const BasisValues b = basisAt(u - f);
  AxisStencil s;
  for (int k = 0; k < 4; ++k) {
    s.basis[k] = b.basis[k];
    s.deriv[k] = b.deriv[k];
  }

  // Node f - 1 carries the centre weight at t = 0: grid coordinates count
  // nodes from 1.
  const double last = static_cast<double>(extent - 1);
  const double base = f - 1.0;
  s.nodes[0] = clampNode(base - 1.0, last);
  s.nodes[1] = clampNode(base, last);
  s.nodes[2] = clampNode(base + 1.0, last);
  s.nodes[3] = clampNode(base + 2.0, last);
  return s;
}

// A stencil's four nodes in one value: its first candidate f - 2 clamped
// into [-3, extent], from which node k is stencilNode(start, k) for every
// grid coordinate, far or NaN ones included (point_block.h computes it).
inline int32_t stencilNode(int32_t start, int k, int32_t extent) {
  const int32_t c = start + k;
  return c < 0 ? 0 : (c > extent - 1 ? extent - 1 : c);
}

}  // namespace kernel
