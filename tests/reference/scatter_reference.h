// A plain scatter for the tests: taps in storage order, products rounded
// before they are added, the sums added once onto a cleared output.
#pragma once

#include <cstdint>
#include <vector>

#include "reference/rounded.h"

namespace reference {

// Taps [start, end) into a cleared buffer, which is then added onto out:
// one worker's range.
inline void scatterRange(const std::vector<double>& values, const std::vector<double>& weights,
                         const std::vector<int32_t>& indices, int32_t n, int32_t m, int32_t start, int32_t end,
                         std::vector<double>& out) {
  std::vector<double> acc(3 * static_cast<std::size_t>(m), 0.0);
  for (int32_t k = start; k < end; ++k) {
    for (int c = 0; c < 3; ++c) {
      double& a = acc[indices[k] + static_cast<std::size_t>(c) * m];
      a = add(mul(values[k / 64 + static_cast<std::size_t>(c) * n], weights[k]), a);
    }
  }
  for (std::size_t e = 0; e < acc.size(); ++e) out[e] = add(acc[e], out[e]);
}

inline std::vector<double> scatter(const std::vector<double>& values, const std::vector<double>& weights,
                                   const std::vector<int32_t>& indices, int32_t n, int32_t m) {
  std::vector<double> out(3 * static_cast<std::size_t>(m), 0.0);
  scatterRange(values, weights, indices, n, m, 0, 64 * n, out);
  return out;
}

}  // namespace reference
