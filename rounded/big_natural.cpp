/*
 * Does exact arithmetic on non-negative integers of unbounded-looking size, held as 32-bit limbs
 * with the least significant first, and turns the results into doubles. Most operations work in
 * place on their first argument and end by dropping zero top limbs, so that zero has size 0 and
 * comparison and bit length can rely on the top limb. Rounding happens only in the two conversions
 * to double at the end, which read single bits of the number. No operation checks the room in the
 * limb array: the caller keeps results within it.
 */
#include "rounded/big_natural.h"

#include <limits>

#include "rounded/double_bits.h"

namespace rounded {

namespace {

void trim(BigNatural& a) {
  while (a.size > 0 && a.limb[a.size - 1] == 0) --a.size;
}

// Bits outside the number read as 0, so callers may look past either end.
bool bitAt(const BigNatural& a, int64_t i) {
  if (i < 0 || i >= 32 * static_cast<int64_t>(a.size)) return false;
  return (a.limb[i / 32] >> (i % 32)) & 1u;
}

// Tells whether bits 0 to i - 1 hold a 1. For i = 40 it tests all of limb 0 and the low 8 bits of
// limb 1.
bool anyBitBelow(const BigNatural& a, int64_t i) {
  for (int k = 0; k < a.size && 32 * static_cast<int64_t>(k) < i; ++k) {
    const int64_t left = i - 32 * static_cast<int64_t>(k);
    // A shift by 32 would be undefined, hence the separate full mask.
    const uint32_t mask = left >= 32 ? 0xffffffffu : ((1u << left) - 1u);
    if (a.limb[k] & mask) return true;
  }
  return false;
}

uint64_t bitsFrom(const BigNatural& a, int64_t i) {
  uint64_t v = 0;
  for (int k = 0; k < 64; ++k) {
    if (bitAt(a, i + k)) v |= uint64_t{1} << k;
  }
  return v;
}

}  // namespace

void setSmall(BigNatural& a, uint64_t value) {
  a.limb[0] = static_cast<uint32_t>(value);
  a.limb[1] = static_cast<uint32_t>(value >> 32);
  a.size = 2;
  trim(a);
}

bool isZero(const BigNatural& a) { return a.size == 0; }

// Sizes decide first, which holds only for trimmed numbers.
int compare(const BigNatural& a, const BigNatural& b) {
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  for (int i = a.size - 1; i >= 0; --i) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  }
  return 0;
}

void add(BigNatural& a, const BigNatural& b) {
  const int n = a.size > b.size ? a.size : b.size;
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t s = carry + (i < a.size ? a.limb[i] : 0u) + (i < b.size ? b.limb[i] : 0u);
    a.limb[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  a.size = n;
  if (carry != 0) a.limb[a.size++] = static_cast<uint32_t>(carry);
}

// Needs a >= b: a borrow left after the top limb is dropped.
void subtract(BigNatural& a, const BigNatural& b) {
  int64_t borrow = 0;
  for (int i = 0; i < a.size; ++i) {
    int64_t d = static_cast<int64_t>(a.limb[i]) - (i < b.size ? b.limb[i] : 0u) - borrow;
    borrow = d < 0;
    if (d < 0) d += int64_t{1} << 32;
    a.limb[i] = static_cast<uint32_t>(d);
  }
  trim(a);
}

void multiplySmall(BigNatural& a, uint32_t m) {
  uint64_t carry = 0;
  for (int i = 0; i < a.size; ++i) {
    const uint64_t p = static_cast<uint64_t>(a.limb[i]) * m + carry;
    a.limb[i] = static_cast<uint32_t>(p);
    carry = p >> 32;
  }
  if (carry != 0) a.limb[a.size++] = static_cast<uint32_t>(carry);
  trim(a);
}

uint32_t divideSmall(BigNatural& a, uint32_t d) {
  uint64_t rest = 0;
  for (int i = a.size - 1; i >= 0; --i) {
    // rest < d, so the quotient fits one limb. Dividing 2^32 + 5 by 10 takes 1 (quotient 0, rest
    // 1), then 4294967301 (quotient 429496730, rest 1).
    const uint64_t cur = (rest << 32) | a.limb[i];
    a.limb[i] = static_cast<uint32_t>(cur / d);
    rest = cur % d;
  }
  trim(a);
  return static_cast<uint32_t>(rest);
}

// Bit by bit: the remainder stays below d < 2^63, so doubling it and
// bringing down the next bit does not overflow.
uint64_t divideWide(BigNatural& a, uint64_t d) {
  uint64_t rest = 0;
  for (int i = a.size - 1; i >= 0; --i) {
    uint32_t quotient = 0;
    for (int bit = 31; bit >= 0; --bit) {
      rest = (rest << 1) | ((a.limb[i] >> bit) & 1u);
      quotient <<= 1;
      if (rest >= d) {
        rest -= d;
        quotient |= 1u;
      }
    }
    a.limb[i] = quotient;
  }
  trim(a);
  return rest;
}

// product must be a different object from a and b, since it is cleared before they are read.
void multiply(const BigNatural& a, const BigNatural& b, BigNatural& product) {
  const int n = a.size + b.size;
  for (int i = 0; i < n; ++i) product.limb[i] = 0;
  for (int i = 0; i < a.size; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < b.size; ++j) {
      // At most (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1, so the sum cannot overflow.
      const uint64_t p = static_cast<uint64_t>(a.limb[i]) * b.limb[j] + product.limb[i + j] + carry;
      product.limb[i + j] = static_cast<uint32_t>(p);
      carry = p >> 32;
    }
    product.limb[i + b.size] = static_cast<uint32_t>(carry);
  }
  product.size = n;
  trim(product);
}

void shiftLeft(BigNatural& a, int64_t bits) {
  if (a.size == 0 || bits == 0) return;
  const int limbs = static_cast<int>(bits / 32), rest = static_cast<int>(bits % 32);
  int n = a.size + limbs + 1;
  a.limb[n - 1] = 0;
  // From the top down, so that no limb is overwritten before it is read.
  for (int i = a.size - 1; i >= 0; --i) {
    const uint64_t v = static_cast<uint64_t>(a.limb[i]) << rest;
    a.limb[i + limbs + 1] |= static_cast<uint32_t>(v >> 32);
    a.limb[i + limbs] = static_cast<uint32_t>(v);
  }
  for (int i = 0; i < limbs; ++i) a.limb[i] = 0;
  a.size = n;
  trim(a);
}

void shiftRight(BigNatural& a, int64_t bits) {
  if (bits >= 32 * static_cast<int64_t>(a.size)) {
    a.size = 0;
    return;
  }
  const int limbs = static_cast<int>(bits / 32), rest = static_cast<int>(bits % 32);
  const int n = a.size - limbs;
  // From the bottom up, for the same reason; bits shifted out are lost, which rounds down.
  for (int i = 0; i < n; ++i) {
    uint64_t v = a.limb[i + limbs];
    if (i + limbs + 1 < a.size) v |= static_cast<uint64_t>(a.limb[i + limbs + 1]) << 32;
    a.limb[i] = static_cast<uint32_t>(v >> rest);
  }
  a.size = n;
  trim(a);
}

int64_t bitLength(const BigNatural& a) {
  if (a.size == 0) return 0;
  int top = 0;
  for (uint32_t v = a.limb[a.size - 1]; v != 0; v >>= 1) ++top;
  return 32 * static_cast<int64_t>(a.size - 1) + top;
}

// Approximates a / 2^bits from the top 64 bits of a; a = 3 with bits = 1 gives 1.5.
double estimate(const BigNatural& a, int64_t bits) {
  const int64_t length = bitLength(a);
  if (length == 0) return 0.0;
  const int64_t from = length > 64 ? length - 64 : 0;
  double v = static_cast<double>(bitsFrom(a, from));
  for (int64_t e = from - bits; e > 0; --e) v *= 2.0;
  for (int64_t e = from - bits; e < 0; ++e) v *= 0.5;
  return v;
}

// The double nearest to a 2^exp2, a > 0, ties to even, with the subnormal
// grid below 2^-1022 and +Inf from DBL_MAX + half a unit on.
double nearestDouble(const BigNatural& a, int64_t exp2) {
  const int64_t top = bitLength(a) - 1 + exp2;  // 2^top <= value < 2^(top+1)
  if (top >= 1024) return std::numeric_limits<double>::infinity();
  if (top < -1075) return 0.0;  // below half the least subnormal
  // Exponent of the last bit kept: 53 bits for a normal result, fewer once the subnormal grid at
  // 2^-1074 takes over.
  int64_t lsb = top - 52 > -1074 ? top - 52 : -1074;
  const int64_t shift = lsb - exp2;
  uint64_t mantissa;
  if (shift <= 0) {
    mantissa = bitsFrom(a, 0) << -shift;  // exact: at most 53 bits
  } else {
    mantissa = bitsFrom(a, shift);
    const bool half = bitAt(a, shift - 1);
    // With exp2 = 0, 2^53 + 1 is a tie with an even mantissa and stays at 2^53; 2^53 + 3 is a tie
    // with an odd one and goes up to 2^53 + 4.
    if (half && (anyBitBelow(a, shift - 1) || (mantissa & 1))) ++mantissa;
  }
  // Rounding up carried into a 54th bit; halving is exact here.
  if (mantissa == uint64_t{1} << 53) {
    mantissa >>= 1;
    ++lsb;
  }
  if (mantissa < uint64_t{1} << 52) return fromBits(mantissa);  // subnormal (lsb = -1074) or zero
  const int64_t exponent = lsb + 52;
  // The carry may have lifted a value just below 2^1024 out of range.
  if (exponent >= 1024) return std::numeric_limits<double>::infinity();
  return fromBits((static_cast<uint64_t>(exponent + 1023) << 52) | (mantissa & kFractionMask));
}

}  // namespace rounded
