// A plain scatter for the tests: taps in storage order, products rounded
// before they are added, the sums added once onto a cleared output.
#pragma once

#include <cstdint>
#include <vector>

#include "reference/rounded.h"

namespace reference {

inline std::vector<double> scatter(const std::vector<double>& values, const std::vector<double>& weights,
                                   const std::vector<int32_t>& indices, int32_t n, int32_t m) {
  std::vector<double> acc(3 * static_cast<std::size_t>(m), 0.0);
  for (int32_t k = 0; k < 64 * n; ++k) {
    for (int c = 0; c < 3; ++c) {
      double& a = acc[indices[k] + static_cast<std::size_t>(c) * m];
      a = add(mul(values[k / 64 + static_cast<std::size_t>(c) * n], weights[k]), a);
    }
  }
  for (double& a : acc) a = add(a, 0.0);
  return acc;
}

}  // namespace reference
