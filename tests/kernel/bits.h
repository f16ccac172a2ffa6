// Bitwise comparison of doubles: the sign of zero counts. Every NaN counts as
// one value: which NaN an operation with two NaN operands passes on depends
// on operand order in the instruction and on the processor, not on the
// arithmetic.
#pragma once

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

inline uint64_t bitsOf(double x) {
  if (x != x) return 0x7ff8000000000000u;
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

#define EXPECT_SAME_BITS(a, b) EXPECT_EQ(bitsOf(a), bitsOf(b)) << "values " << (a) << " and " << (b)
