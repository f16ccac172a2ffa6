// n^y rounded to the nearest double (ties to even) for every whole base
// n <= 2^31 and every double y, from IEEE +, -, *, / and sqrt of our own:
// no C library, fused multiply-add or x87 state changes a bit. Why the
// result is right: rounded/rounded_pow.md.
#pragma once

#include <cstdint>

#include "rounded/pow_fast_path.h"

namespace rounded {

// n <= 2^31 is the caller's to keep (bin distances are). The C library's
// special values for a nonnegative base: n^0 = 1 and 1^y = 1 (a NaN y too),
// 0^y = +0 for y > 0 and +Inf for y < 0, NaN for a NaN y; overflow gives
// +Inf, and a result below half the least subnormal +0.
double roundedPow(uint32_t n, double y);

// out[i] = roundedPow(n[i], y) for the L lanes, the fast path of all lanes
// at once; kFused where the code is compiled for fused multiply-add (the
// bits are the same).
template <int L, bool kFused>
POW_INLINE void roundedPowLanes(const uint32_t* n, double y, double* out) {
  if (!pow_detail::fastExponent(y) || y == 1 || y == 2 || y == 0.5) {
    for (int i = 0; i < L; ++i) out[i] = roundedPow(n[i], y);
    return;
  }
  uint32_t base[L];
  for (int i = 0; i < L; ++i) base[i] = n[i] < 2 ? 2 : n[i];
  const pow_detail::FastLanes<L> a = pow_detail::approximateLanes<L, kFused>(base, y);
  bool decided[L];
  pow_detail::roundsToHi(a, pow_detail::relativeErrorBound(y), decided);
  const Lanes<L> result = a.hi * a.scale;  // exact where decided: the result is normal
  for (int i = 0; i < L; ++i) out[i] = decided[i] && n[i] >= 2 ? result[i] : roundedPow(n[i], y);
}

namespace pow_detail {

// The fast path alone, for 2 <= n <= 2^31 and fastExponent(y): true with
// the correctly rounded result, false when its error bound leaves the
// rounding open or t = y ln n lies outside [-707, 709].
bool fastPow(uint32_t n, double y, double& result);

// The careful path, for the same n and y: exact arithmetic where n^y is
// rational, otherwise fixed point at 192, 384, ... up to kTopPrecision bits,
// as many as the rounding needs.
constexpr int64_t kTopPrecision = 3072;
double carefulPow(uint32_t n, double y);

// The careful path with its ladder ending at top_precision bits, so that
// the tests can reach its end (fixed_point::unreachedEnd).
double carefulPowUpTo(uint32_t n, double y, int64_t top_precision);

}  // namespace pow_detail
}  // namespace rounded
