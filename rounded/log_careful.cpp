// roundedLog's careful path (rounded_log.md, "The careful path"): ln x in
// fixed point at 192, 384, ... bits of the result's own size, each with a
// proven error bound, until both ends of the error interval round to the
// same double.
#include "rounded/big_natural.h"
#include "rounded/double_bits.h"
#include "rounded/fixed_point.h"
#include "rounded/rounded_log.h"

namespace rounded {
namespace log_detail {

namespace {

using fixed_point::Approximation;
using fixed_point::kUp;

// x = mantissa 2^exponent, 2^52 <= mantissa < 2^53.
struct Parts {
  uint64_t mantissa;
  int exponent;
};

Parts partsOf(double x) {  // x positive finite
  const uint64_t bits = bitsOf(x);
  const int field = static_cast<int>(bits >> 52);
  Parts p = {bits & kFractionMask, field == 0 ? -1074 : field - 1075};
  if (field != 0) p.mantissa |= uint64_t{1} << 52;
  while (p.mantissa < (uint64_t{1} << 52)) {
    p.mantissa <<= 1;
    --p.exponent;
  }
  return p;
}

int bitLength64(uint64_t v) {
  int b = 0;
  for (; v != 0; v >>= 1) ++b;
  return b;
}

// 2 atanh(a / b) = ln((b + a) / (b - a)) for 0 <= a / b <= 0.1716, at most
// `error` units below its value: S = a/b, then S^(2j+1) by multiplying
// with S^2, each power divided by 2j + 1.
void doubleAtanh(uint64_t a, uint64_t b, int64_t precision, Approximation& out) {
  BigNatural s, s2, term, part, product;
  setSmall(s, a);
  shiftLeft(s, precision);
  divideWide(s, b);
  multiply(s, s, s2);
  shiftRight(s2, precision);
  out.value = s;
  term = s;
  int64_t terms = 0;
  for (uint32_t j = 1;; ++j) {
    multiply(term, s2, product);
    shiftRight(product, precision);
    term = product;
    if (isZero(term)) break;
    part = term;
    divideSmall(part, 2 * j + 1);
    add(out.value, part);
    ++terms;
  }
  shiftLeft(out.value, 1);
  // S is less than 1 unit low, each power less than 1.27, each term less
  // than 1.43 after its division; the terms left out sum to less than 0.44.
  out.error = 2.0 * (1.0 + 1.43 * static_cast<double>(terms) + 0.44) * kUp;
}

// Above this mantissa m = mantissa / 2^52 passes sqrt(2) and is taken as
// m / 2 in [0.707, 1): |s| <= 3 - 2 sqrt(2) < 0.1716 either way.
constexpr uint64_t kSqrtTwoMantissa = 0x16a09e667f3bcd;

// One attempt with `precision` bits of the result's size: true with the
// result when both ends of the error interval round to the same double.
bool approximateLog(const Parts& x, int64_t precision, double& result) {
  // x = (mantissa / 2^k) 2^q; ln x = q ln 2 + 2 atanh(s), s = (mantissa -
  // 2^k) / (mantissa + 2^k).
  const int k = x.mantissa >= kSqrtTwoMantissa ? 53 : 52;
  const int64_t q = x.exponent + k;
  const uint64_t power = uint64_t{1} << k;
  const bool s_negative = x.mantissa < power;
  const uint64_t a = s_negative ? power - x.mantissa : x.mantissa - power;
  const uint64_t b = x.mantissa + power;  // < 2^55
  // Units 2^-units: |ln x| >= 0.34 for q != 0; for q = 0 |ln x| >= 2 |s|
  // >= 2^(1 - z), so z more bits keep the precision relative.
  int64_t units = precision;
  if (q == 0) units += bitLength64(b) - bitLength64(a) + 1;

  Approximation sum, atanh;
  doubleAtanh(a, b, units, atanh);
  bool negative = s_negative;
  if (q == 0) {
    sum = atanh;
  } else {
    // |q| ln 2 >= 0.69 exceeds 2 atanh|s| <= 0.35: the difference stays
    // positive, and its error is at most the two errors together.
    const uint32_t magnitude = static_cast<uint32_t>(q < 0 ? -q : q);  // <= 1075
    fixed_point::logTwo(units, sum);
    multiplySmall(sum.value, magnitude);
    sum.error = sum.error * magnitude * kUp;
    if (s_negative == (q < 0))
      add(sum.value, atanh.value);
    else
      subtract(sum.value, atanh.value);
    sum.error = (sum.error + atanh.error) * kUp;
    negative = q < 0;
  }

  // The ends of the interval, in units.
  const double whole_error = sum.error + 1.0;
  if (!(whole_error < 0x1p62)) return false;
  BigNatural low = sum.value, up = sum.value, delta;
  setSmall(delta, static_cast<uint64_t>(whole_error));
  if (compare(low, delta) <= 0) return false;
  subtract(low, delta);
  add(up, delta);
  const double lower = nearestDouble(low, -units), upper = nearestDouble(up, -units);
  result = negative ? -lower : lower;  // rounding to nearest is symmetric
  return bitsOf(lower) == bitsOf(upper);
}

}  // namespace

double carefulLogUpTo(double x, int64_t top_precision) {
  const Parts p = partsOf(x);
  double result = 0.0;
  for (int64_t precision = 192; precision <= top_precision; precision *= 2) {
    if (approximateLog(p, precision, result)) return result;
  }
  // Not reached by any input known (rounded_log.md, "Termination"): the
  // rounding of the last interval's lower end, or +0 if no rung got as far.
  fixed_point::unreachedEnd("carefulLog");
  return result;
}

double carefulLog(double x) { return carefulLogUpTo(x, kTopPrecision); }

}  // namespace log_detail
}  // namespace rounded
