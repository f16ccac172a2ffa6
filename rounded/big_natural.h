// Natural numbers of up to kMaxLimbs 32-bit limbs on the stack, for the
// careful paths of roundedPow and roundedLog: integer arithmetic only, no
// allocation.
#pragma once

#include <cstdint>

namespace rounded {

constexpr int kMaxLimbs = 208;  // products of two numbers of 3072 + 64 bits

struct BigNatural {
  int size;                  // limbs in use; limb[size - 1] != 0, size 0 for zero
  uint32_t limb[kMaxLimbs];  // least significant first
};

void setSmall(BigNatural& a, uint64_t value);
bool isZero(const BigNatural& a);
int compare(const BigNatural& a, const BigNatural& b);  // -1, 0, 1
void add(BigNatural& a, const BigNatural& b);           // a += b
void subtract(BigNatural& a, const BigNatural& b);      // a -= b, a >= b
void multiplySmall(BigNatural& a, uint32_t m);
uint32_t divideSmall(BigNatural& a, uint32_t d);  // a = floor(a / d); returns the remainder
uint64_t divideWide(BigNatural& a, uint64_t d);   // the same for 0 < d < 2^63
void multiply(const BigNatural& a, const BigNatural& b, BigNatural& product);
void shiftLeft(BigNatural& a, int64_t bits);
void shiftRight(BigNatural& a, int64_t bits);  // floor(a / 2^bits)
int64_t bitLength(const BigNatural& a);        // 0 for zero
// About a / 2^bits, for estimates only (relative error below 2^-50).
double estimate(const BigNatural& a, int64_t bits);

// The double nearest to a 2^exp2 (a > 0), ties to even, with the subnormal
// grid below 2^-1022 and +Inf from DBL_MAX + half a unit on.
double nearestDouble(const BigNatural& a, int64_t exp2);

}  // namespace rounded
