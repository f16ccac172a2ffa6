// x / 216 for tap weights, in one of two ways that give the same bits: the
// division itself, or, on hardware with fused multiply-add, a product and a
// fused multiply-add by the reciprocal's two parts. The second equals the
// division for x = 0 and for 2^-960 <= |x| <= DBL_MAX (the proof is in
// kernel/stencil_quotient.md); a block whose weights may fall outside that
// set (NaN, an infinity, a tiny nonzero) is divided (kernel/point_block.h).
#pragma once

#include <cfloat>
#include <cmath>

#include "kernel/code_path.h"
#include "kernel/tap_set.h"

namespace kernel {

// RN(1 / 216); 216 * kStencilReciprocal = 1 - 2^-54 exactly.
constexpr double kStencilReciprocal = 0x1.2f684bda12f68p-8;
// kStencilReciprocal * 2^-54, exactly: the two parts sum to
// (1 + 2^-54)(1 - 2^-54) / 216, within 2^-108 of 1 / 216.
constexpr double kStencilReciprocalTail = 0x1.2f684bda12f68p-62;

// The set where the proof holds.
KERNEL_ALWAYS_INLINE bool quotientIsProven(double x) {
  const double a = std::fabs(x);
  return ((a >= 0x1p-960) & (a <= DBL_MAX)) | (a == 0.0);
}

// A weight is a rounded product of three factors. When each factor is 0 or
// has 2^-320 <= |a| <= 2^340, every such product is 0 or lies in
// [2^-960, 2^1020]: rounding is monotone and both bounds are doubles.
KERNEL_ALWAYS_INLINE bool factorKeepsQuotientProven(double a) {
  const double m = std::fabs(a);
  return ((m >= 0x1p-320) & (m <= 0x1p340)) | (m == 0.0);
}

// RN(x h + RN(x l)) for the two parts h and l of the reciprocal. std::fma is
// the correctly rounded a * b + c on every target; it is fast only where the
// hardware has it, which is why only such paths call this. No negation is
// involved, so a zero keeps its sign: +-0 h + +-0 is that zero.
KERNEL_ALWAYS_INLINE double correctedQuotient(double x) {
  return std::fma(x, kStencilReciprocal, x * kStencilReciprocalTail);
}

template <bool kFused>
KERNEL_ALWAYS_INLINE double byStencilNorm(double x) {
  return kFused ? correctedQuotient(x) : x / kStencilNorm;
}

}  // namespace kernel
