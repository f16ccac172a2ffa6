// halve_volume.m transcribed: along each asked axis in the order x, y, z
// (find(axes)), every second node from the first, each the five clamped
// taps summed in the Octave code's order, every step rounded on its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "reference/rounded.h"

namespace reference {

// v has extents n (x fastest); both change.
inline void halveAlong(std::vector<double>& v, int32_t n[3], int a) {
  const int32_t m = n[a];
  if (m < 2) return;
  int32_t out[3] = {n[0], n[1], n[2]};
  out[a] = (m + 1) / 2;
  std::vector<double> h(static_cast<std::size_t>(out[0]) * out[1] * out[2]);
  for (int32_t k = 0; k < out[2]; ++k) {
    for (int32_t j = 0; j < out[1]; ++j) {
      for (int32_t i = 0; i < out[0]; ++i) {
        const int32_t at[3] = {i, j, k};
        // kept = 1:2:m (1-based): node 2 at[a] + d, 0-based, clamped.
        auto take = [&](int d) {
          int32_t src[3] = {i, j, k};
          src[a] = std::min(std::max(2 * at[a] + d, 0), m - 1);
          return v[src[0] + static_cast<int64_t>(n[0]) * (src[1] + static_cast<int64_t>(n[1]) * src[2])];
        };
        const double sum = add(add(add(take(-2), take(2)), mul(4, add(take(-1), take(1)))), mul(6, take(0)));
        h[i + static_cast<int64_t>(out[0]) * (j + static_cast<int64_t>(out[1]) * k)] = quo(sum, 16);
      }
    }
  }
  v.swap(h);
  n[a] = out[a];
}

inline std::vector<double> halveVolume(std::vector<double> v, int32_t n[3], const bool axes[3]) {
  for (int a = 0; a < 3; ++a) {
    if (axes[a]) halveAlong(v, n, a);
  }
  return v;
}

}  // namespace reference
