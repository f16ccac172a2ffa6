// Families of (n, y) for the tests of roundedPow, the same on every
// compiler and target (splitmix64 and IEEE arithmetic only), so that the
// golden bits can hash their results.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "rounded/pow_fast_path.h"
#include "golden/golden_file.h"

namespace powcases {

struct PowCase {
  uint32_t n;
  double y;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Exponents whose results are exact or ties for some base (whole numbers,
// k + 1/2, odd multiples of 1/4 .. 1/32), the ends of each range the code
// tells apart, and `random` seeded doubles in (-4, 4) and (-40, 40).
inline std::vector<double> exponents(uint64_t seed, int random) {
  std::vector<double> y = {0.0,
                           -0.0,
                           kInf,
                           -kInf,
                           kNaN,
                           1100.0,
                           -1100.0,
                           1099.9999999999998,
                           -1099.9999999999998,
                           0x1p-70,
                           -0x1p-70,
                           0x1.fffffffffffffp-71,
                           -0x1.fffffffffffffp-71,
                           0x1p-1074,
                           -0x1p-1074,
                           1e-300,
                           1e300,
                           -1e300,
                           1.0 / 3,
                           2.0 / 3,
                           -1.0 / 3,
                           0.1,
                           0.7,
                           2.2,
                           1.0 + 0x1p-52,
                           2.0 - 0x1p-51,
                           0.5 + 0x1p-53};
  for (int k = -40; k <= 40; ++k) y.push_back(k);
  for (int k = -10; k <= 10; ++k) y.push_back(k + 0.5);
  for (int denominator = 4; denominator <= 32; denominator *= 2) {
    for (int m = -15; m <= 15; m += 2) y.push_back(static_cast<double>(m) / denominator);
  }
  golden::Stream s{seed};
  for (int i = 0; i < random; ++i) y.push_back(i % 2 ? s.in(-4, 4) : s.in(-40, 40));
  return y;
}

// Every base 0 .. last with every exponent.
inline void everyBase(uint32_t last, const std::vector<double>& ys, std::vector<PowCase>& out) {
  for (uint32_t n = 0; n <= last; ++n) {
    for (double y : ys) out.push_back({n, y});
  }
}

// Bases up to 2^31, now and then a power of two, a small base or 2^31
// itself; exponents mostly in (-8, 8), some in (-70, 70), some dyadic with a
// small denominator.
inline void randomPairs(uint64_t seed, std::size_t count, std::vector<PowCase>& out) {
  golden::Stream s{seed};
  for (std::size_t i = 0; i < count; ++i) {
    const uint64_t pick = s.next();
    uint32_t n = static_cast<uint32_t>(2 + (pick >> 33) % 2147483647u);  // 2 .. 2^31
    if (pick % 16 == 0) n = uint32_t{1} << (pick >> 59);
    if (pick % 16 == 1) n = static_cast<uint32_t>((pick >> 40) % 64);
    double y;
    switch ((pick >> 4) % 8) {
      case 0:
        y = s.in(-70, 70);
        break;
      case 1:
        y = static_cast<double>(static_cast<int64_t>(s.next() % 4001) - 2000) / 64;
        break;
      default:
        y = s.in(-8, 8);
    }
    out.push_back({n, y});
  }
}

// Rational results: n = z^(2^k) and y = m / 2^k give z^m, a double, a tie
// between two doubles (z^m odd of 54 bits), or beyond the range.
inline void rationalResults(std::vector<PowCase>& out, uint32_t stride) {
  const uint32_t last[5] = {0, 46340, 215, 14, 3};  // z^(2^k) <= 2^31
  for (int k = 1; k <= 4; ++k) {
    for (uint32_t z = 2; z <= last[k]; z += (k == 1 ? stride : 1)) {
      uint64_t n = z;
      for (int i = 0; i < k; ++i) n *= n;
      for (int m = -7; m <= 61; m += 2) out.push_back({static_cast<uint32_t>(n), static_cast<double>(m) / (1 << k)});
    }
  }
  // Odd squares and cubes of 54 bits: ties at y = 2 and y = 3.
  for (uint32_t n = 94906267; n < 134217728u; n += 2 * stride * 64 + 2) out.push_back({n, 2.0});
  for (uint32_t n = 208064; n < 262144; n += 2 * stride + 2) out.push_back({n | 1, 3.0});
  // Ties at y = 2.5 and 3.5: z^5 and z^7 odd of 54 bits, n = z^2.
  for (uint32_t z = 1553; z < 1783; z += 2) out.push_back({z * z, 2.5});
  for (uint32_t z = 191; z < 209; z += 2) out.push_back({z * z, 3.5});
}

// y with y ln n near the ends of the range: overflow at ln(2^1024), the
// least normal at ln(2^-1022), half the least subnormal at ln(2^-1075), and
// the fast path's own limits -707 and 709; each a few units either side.
inline void rangeEnds(uint64_t seed, std::size_t bases, std::vector<PowCase>& out) {
  golden::Stream s{seed};
  const double ends[] = {709.782712893384, -708.3964185322641, -745.1332191019412, -707.0, 709.0};
  for (std::size_t i = 0; i < bases; ++i) {
    const uint32_t n = i < 30 ? static_cast<uint32_t>(i + 2) : static_cast<uint32_t>(2 + s.next() % 2147483647u);
    const rounded::LanePair<1> logn = rounded::pow_detail::logLanes<1, false>(&n);
    for (double end : ends) {
      const double y = end / logn.hi[0];
      for (int u = -3; u <= 3; ++u) out.push_back({n, y + u * y * 0x1p-52});
    }
  }
}

// The values that set this code going: glibc one unit low, glibc away from
// the even neighbour at a tie, FMA and non-FMA glibc apart, MinGW's x87 at
// 53 bits 22 units off, and perfect powers.
inline std::vector<PowCase> namedCases() {
  return {{230, 3.8501536651095907},
          {99999943, 2},
          {550, 0.5},
          {971, 0.5},
          {9, 1.5},
          {4, 1.5},
          {81, 0.75},
          {3, 1.5},
          {2, -1074},
          {2, -1075},
          {2, 1023},
          {2, 1024},
          {2147483648u, 33},
          {2147483648u, -34.71875},
          {0, 0},
          {1, kNaN}};
}

}  // namespace powcases
