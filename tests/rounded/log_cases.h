// Families of arguments for the tests of roundedLog, the same on every
// compiler and target (splitmix64 and bit patterns only), so that the
// golden bits can hash their results.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "golden/golden_file.h"
#include "rounded/log_hard_cases.h"

namespace logcases {

inline double fromBits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

inline uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Every special value the C library answers, and their neighbours.
inline std::vector<double> specialValues() {
  constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  return {0.0,    -0.0,    inf,    -inf,   nan, -nan, 1.0, -1.0, 2.0, 0.5, 0x1p-1074, 0x1p-1022, 0x1.fffffffffffffp-1023,
          0x1.fffffffffffffp1023, -0x1p-1074, 1 + 0x1p-52, 1 - 0x1p-53, 2.718281828459045, 10.0, 0.1};
}

// Bit patterns spread over all positive finite doubles, one in eight of
// them in [0.5, 1000) where histogram bins lie.
inline void randomDoubles(uint64_t seed, std::size_t count, std::vector<double>& out) {
  golden::Stream s{seed};
  for (std::size_t i = 0; i < count; ++i) {
    const uint64_t pick = s.next();
    if (i % 8 == 7) {
      out.push_back(0.5 + s.unit() * 999.5);
    } else {
      const uint64_t bits = pick % 0x7ff0000000000000u;  // +0 .. DBL_MAX
      out.push_back(bits == 0 ? 1.5 : fromBits(bits));
    }
  }
}

// x = 1 + k 2^-52 and 1 - k 2^-53, k = first, first + stride, ... up to
// last: the results that are smallest, where r - r^2/2 lies within r^3/3
// of a midpoint for many k.
inline void nearOne(uint32_t first, uint32_t last, uint32_t stride, std::vector<double>& out) {
  for (uint32_t k = first; k <= last; k += stride) {
    out.push_back(1 + k * 0x1p-52);
    out.push_back(1 - k * 0x1p-53);
  }
}

// Random subnormals, and the first `first` of them in order.
inline void subnormals(uint64_t seed, std::size_t count, uint32_t first, std::vector<double>& out) {
  golden::Stream s{seed};
  for (uint32_t k = 1; k <= first; ++k) out.push_back(fromBits(k));
  for (std::size_t i = 0; i < count; ++i) {
    const uint64_t bits = s.next() >> (12 + s.next() % 52);  // every length of fraction
    out.push_back(fromBits(bits == 0 ? 1 : bits));
  }
}

// 2^e + k units for every e from -1074 to 1023 and |k| <= reach, each on
// its own side's grid (below 2^e the units are half as large).
inline void nearPowersOfTwo(int reach, int stride, std::vector<double>& out) {
  for (int e = -1074; e <= 1023; e += stride) {
    const uint64_t power = bitsOf(e >= -1022 ? fromBits(static_cast<uint64_t>(e + 1023) << 52)
                                             : fromBits(uint64_t{1} << (e + 1074)));
    for (int k = -reach; k <= reach; ++k) {
      if (k < 0 && power <= static_cast<uint64_t>(-k)) continue;
      out.push_back(fromBits(power + static_cast<uint64_t>(static_cast<int64_t>(k))));
    }
  }
}

// The ends of the fast path's 256 intervals of the mantissa, 1 + i/256,
// and a few units either side, at `exponents` binary exponents.
inline void intervalEnds(int reach, const std::vector<int>& exponents, std::vector<double>& out) {
  for (int e : exponents) {
    for (uint64_t i = 0; i < 256; ++i) {
      const uint64_t end = (static_cast<uint64_t>(e + 1023) << 52) | (i << 44);
      for (int k = -reach; k <= reach; ++k) out.push_back(fromBits(end + static_cast<uint64_t>(static_cast<int64_t>(k))));
    }
  }
}

// The arguments of log_hard_cases.h, and every fifth of them one unit
// either side.
inline void hardCases(std::vector<double>& out) {
  int i = 0;
  for (const HardCase& h : kHardCases) {
    out.push_back(h.x);
    if (i++ % 5 == 0) {
      out.push_back(fromBits(bitsOf(h.x) + 1));
      out.push_back(fromBits(bitsOf(h.x) - 1));
    }
  }
}

}  // namespace logcases
