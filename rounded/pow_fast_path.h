// The fast path of roundedPow in lanes (rounded/pow_lanes.h): n^y as
// hi + lo times 2^scale with a proven relative error bound, and the test
// that decides when hi is the correctly rounded result. The argument, step
// by step: rounded/rounded_pow.md.
#pragma once

#include <cstdint>

#include "rounded/double_bits.h"
#include "rounded/pow_lanes.h"
#include "rounded/pow_tables.h"

namespace rounded {
namespace pow_detail {

constexpr uint64_t kTwo52Bits = 0x4330000000000000;  // bits of 2^52

// Exponents that the fast path takes: 2^-70 <= |y| < 1100.
inline bool fastExponent(double y) {
  const double a = y < 0 ? -y : y;
  return a >= 0x1p-70 && a < 1100.0;
}

// The fast path's bound on the relative error of hi + lo ("The bound").
inline double relativeErrorBound(double y) { return (y < 0 ? -y : y) * 0x1p-77 + 0x1p-76; }

// Whole numbers below 2^52 to double and back through the bits of 2^52 + v:
// one integer and one floating operation that vector units have.
template <int L>
POW_INLINE Lanes<L> wholeToDouble(const LaneBits<L>& v) {
  return fromBits<L>(kTwo52Bits | v) - 0x1p52;
}

// ln n = hi + lo for 2 <= n <= 2^31, within 2^-78.4 ("The logarithm").
// n = 2^e m, m in [1, 2); m c = 1 + r exactly.
template <int L, bool kFused>
POW_INLINE LanePair<L> logLanes(const uint32_t* n) {
  namespace t = pow_tables;
  const LaneBits<L> bits = bitsOf<L>(wholeToDouble<L>(widen<L>(n)));
  const LaneBits<L> exponent = bits >> 52;  // e + 1023
  const LaneBits<L> m_bits = (bits & kFractionMask) | (uint64_t{1023} << 52);
  const LaneBits<L> index = (bits >> 44) & 255;
  uint64_t at[L];
  for (int i = 0; i < L; ++i) at[i] = index[i];
  const Lanes<L> c = gather<L>(&t::kLog[0].c, at, 3), table_hi = gather<L>(&t::kLog[0].hi, at, 3),
                 table_lo = gather<L>(&t::kLog[0].lo, at, 3);
  const Lanes<L> e = wholeToDouble<L>(exponent) - 1023.0;
  const Lanes<L> r = fromBits<L>(m_bits) * c - 1.0;  // exact: 53 bits, and Sterbenz

  // ln(1 + r) = r - r^2/2 + r^3 P(r); P by Estrin's scheme, its small
  // part first: P = p01 + (r^2 p23 + r^4 (p45 + r^2 c6)).
  const LanePair<L> square = twoProduct<L, kFused>(r, r);
  const double* k = t::kLog1pCoef;
  const Lanes<L> r2 = square.hi, r4 = r2 * r2;
  const Lanes<L> p01 = k[0] + k[1] * r, p23 = k[2] + k[3] * r, p45 = k[4] + k[5] * r;
  const Lanes<L> high = r4 * (p45 + r2 * k[6]);
  const Lanes<L> poly = p01 + (r2 * p23 + high);
  const Lanes<L> tail = (r2 * r) * poly;  // r^3 (1/3 - r/4 + ... + r^6/9)

  const LanePair<L> s1 = fastTwoSum<L>(e * t::kLn2Hi, table_hi);  // e kLn2Hi exact; both >= 0, it >= ln 2
  const LanePair<L> s2 = fastTwoSum<L>(s1.hi, r);
  const LanePair<L> s3 = fastTwoSum<L>(s2.hi, -0.5 * square.hi);
  Lanes<L> lo = -0.5 * square.lo;
  lo = lo + table_lo;
  lo = lo + e * t::kLn2Lo;
  lo = lo + s1.lo;
  lo = lo + s2.lo;
  lo = lo + (s3.lo + tail);
  return fastTwoSum<L>(s3.hi, lo);
}

// exp(r) = hi + lo for |r| <= 2^-8.5, within 2^-77.9 ("The exponential").
template <int L, bool kFused>
POW_INLINE LanePair<L> expNearZero(const LanePair<L>& r) {
  namespace t = pow_tables;
  // exp(r) = 1 + r + r^2/2 + r^3 Q(r); Q = q01 + r^2 (q23 + r^2 k4).
  const LanePair<L> square = twoProduct<L, kFused>(r.hi, r.hi);
  const double* k = t::kExpCoef;
  const Lanes<L> r2 = square.hi;
  const Lanes<L> q01 = k[0] + k[1] * r.hi, q23 = k[2] + k[3] * r.hi;
  const Lanes<L> poly = q01 + r2 * (q23 + r2 * k[4]);
  const Lanes<L> tail = (r2 * r.hi) * poly;  // r^3 (1/6 + r/24 + ... + r^4/5040)

  const LanePair<L> s1 = fastTwoSum<L>(broadcast<L>(1.0), r.hi);
  const LanePair<L> s2 = fastTwoSum<L>(s1.hi, 0.5 * square.hi);
  Lanes<L> lo = 0.5 * square.lo;
  lo = lo + (0.5 * square.hi) * r.lo;  // r.lo's part of r^3 / 6
  lo = lo + r.hi * r.lo;               // half of 2 r.hi r.lo
  lo = lo + r.lo;
  lo = lo + s1.lo;
  lo = lo + (s2.lo + tail);
  return fastTwoSum<L>(s2.hi, lo);
}

// The fast path keeps to t in [-707, 709], where results are normal.
constexpr double kLowestLog = -707.0;
constexpr double kHighestLog = 709.0;

template <int L>
struct FastLanes {
  Lanes<L> hi, lo;  // n^y ~ (hi + lo) 2^scale, hi in [0.99, 2.01]
  Lanes<L> scale;   // 2^scale
  Lanes<L> log;     // t = y ln n within 2^-40; the rest holds for t in [kLowestLog, kHighestLog]
};

// For 2 <= n <= 2^31 and fastExponent(y).
template <int L, bool kFused>
POW_INLINE FastLanes<L> approximateLanes(const uint32_t* n, double y) {
  namespace t = pow_tables;
  const LanePair<L> logn = logLanes<L, kFused>(n);
  const Lanes<L> yy = broadcast<L>(y);
  const LanePair<L> p = twoProduct<L, kFused>(yy, logn.hi);
  const LanePair<L> tt = fastTwoSum<L>(p.hi, p.lo + yy * logn.lo);

  // t = k ln2/128 + r, |r| <= ln2/256 (1 + 2^-30); k is read from the bits
  // of the shifted sum, whose last bits are k (two's complement).
  const Lanes<L> th = clamp<L>(tt.hi, kLowestLog, kHighestLog);
  const double shifter = 0x1.8p52;
  const Lanes<L> shifted = th * t::k128ByLn2 + shifter;
  const Lanes<L> kd = shifted - shifter;  // nearest whole number, |k| < 2^17
  const LaneBits<L> kbits = bitsOf<L>(shifted);
  const Lanes<L> a0 = th - kd * t::kLn2By128[0];                // exact: Sterbenz, or alignment for k = +-1
  const LanePair<L> r0 = twoSum<L>(a0, kd * -t::kLn2By128[1]);  // the product exact
  // th is clamped only in lanes that the range test turns away.
  Lanes<L> rl = tt.lo - kd * t::kLn2By128[2];
  rl = r0.lo + rl;
  const LanePair<L> r = twoSum<L>(r0.hi, rl);  // r0.hi may have cancelled below rl

  // exp(t) = 2^K 2^(j/128) exp(r), k = 128 K + j.
  const LaneBits<L> k = kbits - (kTwo52Bits + (uint64_t{1} << 51));  // k mod 2^64
  // K + 1023 in [2, 2046]: its low 12 bits are the field.
  const LaneBits<L> scale_bits = ((k >> 7) + 1023) << 52;
  const LaneBits<L> j = k & 127;
  uint64_t at[L];
  for (int i = 0; i < L; ++i) at[i] = j[i];
  const Lanes<L> table_hi = gather<L>(&t::kExp2[0].hi, at, 2), table_lo = gather<L>(&t::kExp2[0].lo, at, 2);
  const LanePair<L> e = expNearZero<L, kFused>(r);
  const LanePair<L> q = twoProduct<L, kFused>(table_hi, e.hi);
  Lanes<L> lo = table_hi * e.lo;
  lo = lo + table_lo * e.hi;
  lo = q.lo + lo;
  const LanePair<L> v = fastTwoSum<L>(q.hi, lo);
  return {v.hi, v.lo, fromBits<L>(scale_bits), tt.hi};
}

// hi is RN(hi + lo). The nearest double to the true value is hi when the
// whole error interval lies inside the half-gaps around hi; below a power
// of two the gap is half as wide. True in lane i when it is.
template <int L>
POW_INLINE void roundsToHi(const FastLanes<L>& a, double relative_error, bool* decided) {
  const LaneBits<L> bits = bitsOf<L>(a.hi);
  const LaneBits<L> power = (LaneBits<L>)((bits & kFractionMask) == 0);
  const LaneBits<L> below_power = lessThan<L>(a.lo, broadcast<L>(0.0)) & power;
  const LaneBits<L> half_gap = (bits & ~kFractionMask) - (uint64_t{53} << 52) - (below_power & (uint64_t{1} << 52));
  const Lanes<L> gap = fromBits<L>(half_gap) * (1 - 0x1p-50);  // covers the rounding of reach
  const Lanes<L> reach = magnitude<L>(a.lo) + (relative_error * 1.001) * a.hi;
  const LaneBits<L> ok = lessThan<L>(reach, gap) & ~lessThan<L>(a.log, broadcast<L>(kLowestLog)) &
                         ~lessThan<L>(broadcast<L>(kHighestLog), a.log);
  for (int i = 0; i < L; ++i) decided[i] = ok[i] != 0;
}

}  // namespace pow_detail
}  // namespace rounded
