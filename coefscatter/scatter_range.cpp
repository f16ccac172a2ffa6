#include "coefscatter/scatter_range.h"

#include <cstddef>
#include <vector>

namespace coefscatter {

void scatterRange(const ScatterContext& context, int32_t start, int32_t end) {
  const std::size_t n = static_cast<std::size_t>(context.npoints);
  const std::size_t m = static_cast<std::size_t>(context.ncoefs);
  std::vector<double> buf(3 * m, 0.0);

  for (int32_t k = start; k != end; ++k) {
    const std::size_t p = static_cast<std::size_t>(k >> 6);
    const double w = context.tap_weights[k];
    const std::size_t i = static_cast<std::size_t>(context.tap_indices[k]);
    for (std::size_t c = 0; c < 3; ++c) {
      buf[i + c * m] = context.point_values[p + c * n] * w + buf[i + c * m];
    }
  }
  for (std::size_t e = 0; e < 3 * m; ++e) context.scattered[e] = buf[e] + context.scattered[e];
}

}  // namespace coefscatter
