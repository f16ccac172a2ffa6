// The fast path of roundedPow in lanes (binpower/pow_lanes.h): n^y as
// hi + lo times 2^scale with a proven relative error bound, and the test
// that decides when hi is the correctly rounded result. The argument, step
// by step: binpower/rounded_pow.md.
#pragma once

#include <cstdint>

#include "binpower/pow_lanes.h"
#include "binpower/pow_tables.h"

namespace binpower {
namespace pow_detail {

constexpr uint64_t kFraction = (uint64_t{1} << 52) - 1;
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
  LaneBits<L> b;
  for (int i = 0; i < L; ++i) b.v[i] = kTwo52Bits | v.v[i];
  return fromBits(b) - 0x1p52;
}

// ln n = hi + lo for 2 <= n <= 2^31, within 2^-78 ("The logarithm").
// n = 2^e m, m in [1, 2); m c = 1 + r exactly.
template <int L>
POW_INLINE LanePair<L> logLanes(const uint32_t* n) {
  namespace t = pow_tables;
  LaneBits<L> whole, exponent, m_bits;
  for (int i = 0; i < L; ++i) whole.v[i] = n[i];
  const LaneBits<L> bits = bitsOf(wholeToDouble(whole));
  Lanes<L> c, table_hi, table_lo;
  for (int i = 0; i < L; ++i) {
    exponent.v[i] = bits.v[i] >> 52;  // e + 1023
    m_bits.v[i] = (bits.v[i] & kFraction) | (uint64_t{1023} << 52);
    const t::LogEntry& entry = t::kLog[(bits.v[i] >> 44) & 255];
    c.v[i] = entry.c;
    table_hi.v[i] = entry.hi;
    table_lo.v[i] = entry.lo;
  }
  const Lanes<L> e = wholeToDouble(exponent) - 1023.0;
  const Lanes<L> r = fromBits(m_bits) * c - 1.0;  // exact: 53 bits, and Sterbenz

  const LanePair<L> square = twoProduct(r, r);
  const double* k = t::kLog1pCoef;
  Lanes<L> tail = broadcast<L>(k[6]);
  for (int j = 5; j >= 0; --j) tail = tail * r + k[j];
  tail = (square.hi * r) * tail;  // r^3 (1/3 - r/4 + ... + r^6/9)

  const LanePair<L> s1 = fastTwoSum(e * t::kLn2Hi, table_hi);  // e kLn2Hi exact; both >= 0, it >= ln 2
  const LanePair<L> s2 = fastTwoSum(s1.hi, r);
  const LanePair<L> s3 = fastTwoSum(s2.hi, -0.5 * square.hi);
  Lanes<L> lo = -0.5 * square.lo;
  lo = lo + table_lo;
  lo = lo + e * t::kLn2Lo;
  lo = lo + s1.lo;
  lo = lo + s2.lo;
  lo = lo + s3.lo;
  lo = lo + tail;
  return fastTwoSum(s3.hi, lo);
}

// exp(r) = hi + lo for |r| <= 2^-8.5, within 2^-78.3 ("The exponential").
template <int L>
POW_INLINE LanePair<L> expNearZero(const LanePair<L>& r) {
  namespace t = pow_tables;
  const LanePair<L> square = twoProduct(r.hi, r.hi);
  const double* k = t::kExpCoef;
  Lanes<L> tail = broadcast<L>(k[4]);
  for (int j = 3; j >= 0; --j) tail = tail * r.hi + k[j];
  tail = (square.hi * r.hi) * tail;  // r^3 (1/6 + r/24 + ... + r^4/5040)

  const LanePair<L> s1 = fastTwoSum(broadcast<L>(1.0), r.hi);
  const LanePair<L> s2 = fastTwoSum(s1.hi, 0.5 * square.hi);
  Lanes<L> lo = 0.5 * square.lo;
  lo = lo + (0.5 * square.hi) * r.lo;  // r.lo's part of r^3 / 6
  lo = lo + r.hi * r.lo;               // half of 2 r.hi r.lo
  lo = lo + r.lo;
  lo = lo + s1.lo;
  lo = lo + s2.lo;
  lo = lo + tail;
  return fastTwoSum(s2.hi, lo);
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
template <int L>
POW_INLINE FastLanes<L> approximateLanes(const uint32_t* n, double y) {
  namespace t = pow_tables;
  const LanePair<L> logn = logLanes<L>(n);
  const Lanes<L> yy = broadcast<L>(y);
  const LanePair<L> p = twoProduct(yy, logn.hi);
  const LanePair<L> tt = fastTwoSum(p.hi, p.lo + yy * logn.lo);

  // t = k ln2/128 + r, |r| <= ln2/256 (1 + 2^-30); k is read from the bits
  // of the shifted sum, whose last bits are k (two's complement).
  Lanes<L> th = tt.hi;
  for (int i = 0; i < L; ++i)
    th.v[i] = th.v[i] < kLowestLog ? kLowestLog : th.v[i] > kHighestLog ? kHighestLog : th.v[i];
  const double shifter = 0x1.8p52;
  const Lanes<L> shifted = th * t::k128ByLn2 + shifter;
  const Lanes<L> kd = shifted - shifter;  // nearest whole number, |k| < 2^17
  const LaneBits<L> kbits = bitsOf(shifted);
  const Lanes<L> a0 = th - kd * t::kLn2By128[0];             // exact (Sterbenz)
  const LanePair<L> r0 = twoSum(a0, kd * -t::kLn2By128[1]);  // the product exact
  // th is clamped only in lanes that the range test turns away.
  Lanes<L> rl = tt.lo - kd * t::kLn2By128[2];
  rl = r0.lo + rl;
  const LanePair<L> r = twoSum(r0.hi, rl);  // r0.hi may have cancelled below rl

  // exp(t) = 2^K 2^(j/128) exp(r), k = 128 K + j.
  Lanes<L> table_hi, table_lo;
  LaneBits<L> scale_bits;
  for (int i = 0; i < L; ++i) {
    const uint64_t k = kbits.v[i] - (kTwo52Bits + (uint64_t{1} << 51));  // k mod 2^64
    const t::DoubleDouble& entry = t::kExp2[k & 127];
    table_hi.v[i] = entry.hi;
    table_lo.v[i] = entry.lo;
    scale_bits.v[i] = ((k >> 7) + 1023) << 52;  // K + 1023 in [2, 2046]: its low 12 bits are the field
  }
  const LanePair<L> e = expNearZero(r);
  const LanePair<L> q = twoProduct(table_hi, e.hi);
  Lanes<L> lo = table_hi * e.lo;
  lo = lo + table_lo * e.hi;
  lo = q.lo + lo;
  const LanePair<L> v = fastTwoSum(q.hi, lo);
  return {v.hi, v.lo, fromBits(scale_bits), tt.hi};
}

// hi is RN(hi + lo). The nearest double to the true value is hi when the
// whole error interval lies inside the half-gaps around hi; below a power
// of two the gap is half as wide. True in lane i when it is.
template <int L>
POW_INLINE void roundsToHi(const FastLanes<L>& a, double relative_error, bool* decided) {
  const LaneBits<L> bits = bitsOf(a.hi);
  LaneBits<L> half_gap;
  for (int i = 0; i < L; ++i) {
    const bool below_power = a.lo.v[i] < 0 && (bits.v[i] & kFraction) == 0;
    half_gap.v[i] = (bits.v[i] & ~kFraction) - (uint64_t{below_power ? 54u : 53u} << 52);
  }
  const Lanes<L> gap = fromBits(half_gap) * (1 - 0x1p-50);  // covers the rounding of reach
  const Lanes<L> reach = magnitude(a.lo) + (relative_error * 1.001) * a.hi;
  for (int i = 0; i < L; ++i) {
    decided[i] = reach.v[i] < gap.v[i] && a.log.v[i] >= kLowestLog && a.log.v[i] <= kHighestLog;
  }
}

}  // namespace pow_detail
}  // namespace binpower
