// roundedLog's fast path (rounded_log.md, "The fast path"): ln x as a pair
// of doubles from a table and a series, with a proven relative error bound,
// and the test that decides when its high part is the correct rounding.
#include "rounded/rounded_log.h"

#include <limits>

#include "kernel/code_path.h"
#include "rounded/double_bits.h"
#include "rounded/log_tables.h"
#include "rounded/pow_lanes.h"

namespace rounded {
namespace log_detail {

namespace {

// One lane of pow_lanes.h's pairs; fused multiply-add where the whole
// target has it (the product's error term is exact either way: the same
// bits).
using Real = Lanes<1>;
using Pair = LanePair<1>;
constexpr bool kFused = kernel::kBaselineHasFma;

Real real(double v) { return Real{v}; }

// ln(1 + r) = r - r^2/2 + r^3/3 + r^4 Q(r) for |r| < 2^-8 ("The series"),
// as hi + lo where the caller sums: the parts that need two doubles are
// pairs, the rest one rounded term each.
struct Series {
  Pair square, third;  // r^2, r^3/3 (its high product)
  Real third_rest;     // the rest of r^3/3
  Real tail;           // r^4 Q(r)
};

Series seriesOf(const Real& r) {
  namespace t = log_tables;
  Series s;
  s.square = twoProduct<1, kFused>(r, r);
  const Pair cube = twoProduct<1, kFused>(r, s.square.hi);  // r^3 = cube + r square.lo
  s.third = twoProduct<1, kFused>(cube.hi, real(t::kThirdHi));
  s.third_rest = cube.hi * t::kThirdLo + (cube.lo + r * s.square.lo) * t::kThirdHi;
  // Q = -1/4 + r/5 - ... - r^6/10 by Horner's scheme.
  const double* k = t::kLog1pCoef;
  Real q = k[5] + r * k[6];
  q = k[4] + r * q;
  q = k[3] + r * q;
  q = k[2] + r * q;
  q = k[1] + r * q;
  q = k[0] + r * q;
  s.tail = (s.square.hi * s.square.hi) * q;
  return s;
}

// hi is RN(hi + lo), hi normal. The nearest double to the true value is hi
// when the whole error interval lies inside the half-gaps around hi; on
// the side towards zero of a power of two the gap is half as wide.
bool roundsToHi(double hi, double lo, double relative_error) {
  const uint64_t magnitude = bitsOf(hi) & ~(uint64_t{1} << 63);
  const bool toward_zero = lo != 0 && (lo < 0) != (hi < 0);
  const bool below_power = (magnitude & kFractionMask) == 0 && toward_zero;
  const uint64_t half_gap = (magnitude & ~kFractionMask) - (uint64_t{53} << 52) - (below_power ? uint64_t{1} << 52 : 0);
  const double gap = fromBits(half_gap) * (1 - 0x1p-50);  // covers the rounding of reach
  const double reach = (lo < 0 ? -lo : lo) + (relative_error * 1.001) * fromBits(magnitude);
  return reach < gap;
}

}  // namespace

LogPair approximateLog(double x) {
  namespace t = log_tables;
  // x = 2^e m, m in [1, 2); a subnormal x is 2^-54 times the normal 2^54 x.
  uint64_t bits = bitsOf(x);
  int e = -1023;
  if (bits < (uint64_t{1} << 52)) {
    bits = bitsOf(x * 0x1p54);
    e -= 54;
  }
  e += static_cast<int>(bits >> 52);
  const int i = static_cast<int>((bits >> 44) & 255);
  uint64_t m_bits = (bits & kFractionMask) | (uint64_t{1023} << 52);
  if (i >= t::kHalfFrom) {  // m/2 in [0.707, 1), 2^(e+1)
    m_bits -= uint64_t{1} << 52;
    ++e;
  }
  const t::LogEntry& entry = t::kLog[i];

  // m c = p.hi + p.lo exactly, p.hi - 1 exact (Sterbenz), and
  // ln(m c) = ln(p.hi) + ln(1 + p.lo / p.hi).
  const Pair p = twoProduct<1, kFused>(real(fromBits(m_bits)), real(entry.c));
  const Real r = p.hi - 1.0;
  const Real shift = p.lo / p.hi;
  const Series s = seriesOf(r);

  // ln x = e ln 2 - ln c + ln(1 + r) + shift, the large parts as exact sums.
  const Real ee = real(static_cast<double>(e));
  const Pair s1 = fastTwoSum<1>(ee * t::kLn2Hi, real(entry.hi));  // e kLn2Hi exact
  const Pair s2 = twoSum<1>(s1.hi, r);
  const Pair s3 = twoSum<1>(s2.hi, -0.5 * s.square.hi);
  const Pair s4 = twoSum<1>(s3.hi, s.third.hi);
  Real lo = entry.lo + ee * t::kLn2Lo;
  lo = lo + s1.lo;
  lo = lo + s2.lo;
  lo = lo + s3.lo;
  lo = lo + s4.lo;
  lo = lo + -0.5 * s.square.lo;
  lo = lo + s.third.lo;
  lo = lo + s.third_rest;
  lo = lo + shift;
  lo = lo + s.tail;
  const Pair v = fastTwoSum<1>(s4.hi, lo);
  return {v.hi[0], v.lo[0]};
}

bool fastLog(double x, double& result) {
  const LogPair a = approximateLog(x);
  if (!roundsToHi(a.hi, a.lo, kRelativeError)) return false;
  result = a.hi;
  return true;
}

}  // namespace log_detail

double roundedLog(double x) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (!(x > 0)) {
    if (x == 0) return -kInf;
    return x != x ? x + x : std::numeric_limits<double>::quiet_NaN();  // x + x quiets a signalling NaN
  }
  if (x == kInf) return kInf;
  if (x == 1) return 0.0;
  double result;
  if (log_detail::fastLog(x, result)) return result;
  return log_detail::carefulLog(x);
}

}  // namespace rounded
