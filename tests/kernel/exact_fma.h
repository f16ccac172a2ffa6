// a * b + c rounded once, in integers: what a fused multiply-add gives, for
// tests on targets whose std::fma is the library's and not fused (MinGW-w64
// computes it in two roundings).
#pragma once

#include <cstdint>
#include <cstring>

#include "rounded/big_natural.h"

namespace testing_fma {

// |x| = mantissa 2^exponent, x finite.
struct Parts {
  uint64_t mantissa;
  int exponent;
  bool negative;
};

inline Parts partsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  const int field = static_cast<int>((b >> 52) & 0x7ff);
  const uint64_t fraction = b & ((uint64_t{1} << 52) - 1);
  return {field == 0 ? fraction : fraction | (uint64_t{1} << 52), (field == 0 ? 1 : field) - 1075, (b >> 63) != 0};
}

// For finite a, b, c whose exact result is not zero.
inline double exactFma(double a, double b, double c) {
  using namespace rounded;
  const Parts pa = partsOf(a), pb = partsOf(b), pc = partsOf(c);
  BigNatural product, addend, scratch;
  setSmall(product, pa.mantissa);
  setSmall(scratch, pb.mantissa);
  BigNatural full;
  multiply(product, scratch, full);
  int product_exponent = pa.exponent + pb.exponent;
  setSmall(addend, pc.mantissa);
  int addend_exponent = pc.exponent;
  // Both on the finer of the two exponents.
  if (product_exponent > addend_exponent) {
    shiftLeft(full, product_exponent - addend_exponent);
    product_exponent = addend_exponent;
  } else {
    shiftLeft(addend, addend_exponent - product_exponent);
  }
  const bool product_negative = pa.negative != pb.negative;
  if (product_negative == pc.negative) {
    add(full, addend);
    const double r = nearestDouble(full, product_exponent);
    return product_negative ? -r : r;
  }
  if (compare(full, addend) >= 0) {
    subtract(full, addend);
    const double r = nearestDouble(full, product_exponent);
    return product_negative ? -r : r;
  }
  subtract(addend, full);
  const double r = nearestDouble(addend, product_exponent);
  return pc.negative ? -r : r;
}

}  // namespace testing_fma
