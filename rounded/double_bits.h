// A double's fields, and doubles made from fields, without the C library.
#pragma once

#include <cstdint>
#include <cstring>

namespace rounded {

inline uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline double fromBits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// 2^k for -1022 <= k <= 1023.
inline double powerOfTwo(int k) { return fromBits(static_cast<uint64_t>(k + 1023) << 52); }

constexpr uint64_t kFractionMask = (uint64_t{1} << 52) - 1;

}  // namespace rounded
