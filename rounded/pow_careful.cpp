// roundedPow's careful path (rounded_pow.md, "The careful path"): exact
// integer arithmetic where n^y is rational, else n^y = exp(y ln n) in fixed
// point at 192, 384, ... bits, each with a proven error bound, until both
// ends of the error interval round to the same double.
#include <limits>

#include "rounded/big_natural.h"
#include "rounded/double_bits.h"
#include "rounded/fixed_point.h"
#include "rounded/rounded_pow.h"

namespace rounded {
namespace pow_detail {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// |y| = odd * 2^exponent.
struct Dyadic {
  uint64_t odd;
  int exponent;
  bool negative;
};

Dyadic dyadicOf(double y) {  // y normal
  const uint64_t bits = bitsOf(y);
  Dyadic d;
  d.odd = (bits & kFractionMask) | (uint64_t{1} << 52);
  d.exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1075;
  d.negative = (bits >> 63) != 0;
  while ((d.odd & 1) == 0) {
    d.odd >>= 1;
    ++d.exponent;
  }
  return d;
}

int bitLength32(uint32_t v) {
  int b = 0;
  for (; v != 0; v >>= 1) ++b;
  return b;
}

uint32_t integerSqrt(uint32_t v) {
  uint64_t r = static_cast<uint64_t>(__builtin_sqrt(static_cast<double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return static_cast<uint32_t>(r);
}

// n^y for n >= 2 when it is rational: y = odd / 2^k with n a perfect 2^k-th
// power z^(2^k) (k <= 4 since n <= 2^31), so n^y = z^(+-odd). Returns false
// when n^y is irrational, or is 1/z^odd with z not a power of two (no
// double or midpoint then, and the approximation decides).
bool rationalPow(uint32_t n, const Dyadic& y, double& result) {
  uint32_t z = n;
  int64_t power = static_cast<int64_t>(y.odd);
  if (y.exponent >= 0) {
    power <<= y.exponent;  // |y| < 1100
  } else {
    if (y.exponent < -4) return false;
    for (int k = 0; k < -y.exponent; ++k) {
      const uint32_t root = integerSqrt(z);
      if (root * root != z) return false;
      z = root;
    }
  }
  const int bits = bitLength32(z);
  if ((z & (z - 1)) == 0) {  // z = 2^(bits-1): n^y = 2^(+-power (bits-1)), exact or beyond the range
    const int64_t e = power * (bits - 1) * (y.negative ? -1 : 1);
    if (e >= 1024)
      result = kInf;
    else if (e >= -1022)
      result = powerOfTwo(static_cast<int>(e));
    else if (e >= -1074)
      result = fromBits(uint64_t{1} << (e + 1074));
    else
      result = 0.0;  // 2^-1075 is the tie between 0 and 2^-1074, and 0 is even
    return true;
  }
  if (y.negative) return false;
  if ((bits - 1) * power >= 1025) {  // z^power >= 2^1025
    result = kInf;
    return true;
  }
  BigNatural v;
  setSmall(v, 1);
  for (int64_t i = 0; i < power; ++i) multiplySmall(v, z);  // at most 2 * 1025 bits
  result = nearestDouble(v, 0);
  return true;
}

// Fixed point (fixed_point.h): every quantity below is a floor of its true
// value minus at most `error` units, or within `error` units of it.
using fixed_point::Approximation;
using fixed_point::kUp;
using fixed_point::logTwo;

// ln n = e ln 2 + 2 atanh(a / b), n = 2^e + a, b = n + 2^e, a / b < 1/3.
void logOf(uint32_t n, int64_t precision, const Approximation& ln2, Approximation& out) {
  const int e = bitLength32(n) - 1;
  const uint32_t a = n - (uint32_t{1} << e), b = n + (uint32_t{1} << e);  // b < 2^32 for n <= 2^31
  out.value = ln2.value;
  multiplySmall(out.value, static_cast<uint32_t>(e));
  out.error = ln2.error * e * kUp;
  if (a == 0) return;
  BigNatural term, part;
  setSmall(term, 2 * static_cast<uint64_t>(a));
  shiftLeft(term, precision);
  divideSmall(term, b);
  add(out.value, term);
  int64_t terms = 0;
  for (uint32_t j = 1;; ++j) {
    multiplySmall(term, a);
    divideSmall(term, b);
    multiplySmall(term, a);
    divideSmall(term, b);
    if (isZero(term)) break;
    part = term;
    divideSmall(part, 2 * j + 1);
    add(out.value, part);
    ++terms;
  }
  // Each term at most 1.5 units below its value, the first 1; the rest of
  // the series less than 0.6 units.
  out.error = (out.error + 1.0 + 1.5 * static_cast<double>(terms) + 0.6) * kUp;
}

// exp(r) for 0 <= r < 1: exp(r / 2^8) by its series, squared eight times.
// False when the error grows too large for the precision.
bool expOf(const Approximation& r, int64_t precision, Approximation& out) {
  constexpr int kHalvings = 8;
  BigNatural x = r.value, term, product;
  shiftRight(x, kHalvings);
  const double x_error = r.error / (1 << kHalvings) + 1.0;
  setSmall(out.value, 1);
  shiftLeft(out.value, precision);
  term = out.value;
  int64_t terms = 0;
  for (uint32_t j = 1;; ++j) {
    multiply(term, x, product);
    shiftRight(product, precision);
    divideSmall(product, j);
    if (isZero(product)) break;
    term = product;
    add(out.value, term);
    ++terms;
  }
  // exp has slope below 1.01 on [0, 2^-8]; each term floors at most 2.01
  // units below its value; the terms left out sum to less than 1 unit.
  out.error = (1.01 * x_error + 2.01 * static_cast<double>(terms) + 1.0) * kUp;
  // Squaring v within d units of the true value gives within d (2 v + d) + 1
  // units; d stays below 2^(precision/2) units, so the d^2 term is at most
  // 2^-96 d.
  const double limit = powerOfTwo(static_cast<int>(precision / 2 < 1000 ? precision / 2 : 1000));
  for (int k = 0; k < kHalvings; ++k) {
    if (!(out.error < limit)) return false;
    const double v = estimate(out.value, precision) * (1 + 0x1p-48);
    multiply(out.value, out.value, product);
    shiftRight(product, precision);
    out.value = product;
    out.error = (out.error * (2.0 * v + 0x1p-90) + 1.0) * kUp;
  }
  return out.error < limit;
}

// One attempt at `precision` bits: true with the result when both ends of
// the error interval round to the same double (rounding is monotone, so the
// true value rounds to it too).
bool approximatePow(uint32_t n, const Dyadic& y, int64_t precision, double& result) {
  Approximation ln2, logn, t, r, e;
  logTwo(precision, ln2);
  logOf(n, precision, ln2, logn);

  // t = |y| ln n = odd 2^exponent ln n.
  const double magnitude_y = static_cast<double>(y.odd) * powerOfTwo(y.exponent);  // exact, |y| < 1100
  BigNatural high = logn.value;
  t.value = logn.value;
  multiplySmall(t.value, static_cast<uint32_t>(y.odd));
  multiplySmall(high, static_cast<uint32_t>(y.odd >> 32));
  shiftLeft(high, 32);
  add(t.value, high);
  if (y.exponent >= 0)
    shiftLeft(t.value, y.exponent);
  else
    shiftRight(t.value, -y.exponent);
  t.error = (logn.error * magnitude_y + 1.0) * kUp;

  // n^y = 2^(+-q) exp(r), r = t - q ln 2 (y > 0) or q ln 2 - t (y < 0),
  // r >= 0 and about below ln 2.
  const double estimate_q = estimate(t.value, precision) * 1.4426950408889634;
  int64_t q = static_cast<int64_t>(estimate_q);  // floor: t >= 0
  if (y.negative) ++q;
  BigNatural multiple;
  for (;;) {
    multiple = ln2.value;
    multiplySmall(multiple, static_cast<uint32_t>(q));
    const int order = compare(t.value, multiple);
    if (!y.negative && order < 0) {
      --q;
      continue;
    }
    if (y.negative && order > 0) {
      ++q;
      continue;
    }
    break;
  }
  r.value = y.negative ? multiple : t.value;
  subtract(r.value, y.negative ? t.value : multiple);
  r.error = (t.error + ln2.error * static_cast<double>(q)) * kUp;
  if (bitLength(r.value) > precision) return false;  // r >= 1: q was far off

  if (!expOf(r, precision, e)) return false;
  // The ends of the interval, in units of 2^-precision.
  const double whole_error = e.error + 1.0;
  if (!(whole_error < 0x1p62)) return false;
  const uint64_t d = static_cast<uint64_t>(whole_error);
  BigNatural low = e.value, up = e.value;
  BigNatural delta;
  setSmall(delta, d);
  if (compare(low, delta) <= 0) return false;
  subtract(low, delta);
  add(up, delta);
  const int64_t scale = (y.negative ? -q : q) - precision;
  const double a = nearestDouble(low, scale), b = nearestDouble(up, scale);
  result = a;
  return bitsOf(a) == bitsOf(b);
}

}  // namespace

double carefulPowUpTo(uint32_t n, double y, int64_t top_precision) {
  const Dyadic d = dyadicOf(y);
  double result = 0.0;
  if (rationalPow(n, d, result)) return result;
  for (int64_t precision = 192; precision <= top_precision; precision *= 2) {
    if (approximatePow(n, d, precision, result)) return result;
  }
  // Not reached by any input known (rounded_pow.md, "Termination"): the
  // rounding of the last interval's lower end, or +0 if no rung got as far.
  fixed_point::unreachedEnd("carefulPow");
  return result;
}

double carefulPow(uint32_t n, double y) { return carefulPowUpTo(n, y, kTopPrecision); }

}  // namespace pow_detail
}  // namespace rounded
