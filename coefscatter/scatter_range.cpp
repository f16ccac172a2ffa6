#include "coefscatter/scatter_range.h"

#include <cstddef>
#include <vector>

namespace coefscatter {

namespace {

// Taps ahead (one point) whose buffer rows are requested early: random
// indices miss the cache. A row of three sums spans one or two lines.
constexpr int32_t kPrefetchDistance = 64;
constexpr int32_t kStreamDistance = 128;

}  // namespace

// The buffer keeps coefficient i's three sums side by side (one cache line
// per tap instead of three); each sum still takes its taps in tap order, so
// the bits are those of three separate component buffers.
void scatterRange(const ScatterContext& context, int32_t start, int32_t end) {
  const std::size_t n = static_cast<std::size_t>(context.npoints);
  const std::size_t m = static_cast<std::size_t>(context.ncoefs);
  std::vector<double> buf(3 * m, 0.0);
  double* const sums = buf.data();

  // Runs of 8 taps, a line of weights: the table's streams are requested
  // ahead once a run, since the row requests leave the hardware's own
  // streams behind.
  for (int32_t run = start; run < end; run += 8) {
    if (end - run > kStreamDistance) {
      __builtin_prefetch(context.tap_weights + run + kStreamDistance);
      __builtin_prefetch(context.tap_indices + run + kStreamDistance);
    }
    const int32_t run_end = end - run > 8 ? run + 8 : end;
    for (int32_t k = run; k != run_end; ++k) {
      if (end - k > kPrefetchDistance) {
        const double* ahead = sums + 3 * static_cast<std::size_t>(context.tap_indices[k + kPrefetchDistance]);
        __builtin_prefetch(ahead, 1);
        __builtin_prefetch(ahead + 2, 1);
      }
      const std::size_t p = static_cast<std::size_t>(k >> 6);
      const double w = context.tap_weights[k];
      double* row = sums + 3 * static_cast<std::size_t>(context.tap_indices[k]);
      for (std::size_t c = 0; c < 3; ++c) row[c] = context.point_values[p + c * n] * w + row[c];
    }
  }
  // One pass over the buffer, three output streams.
  double* const out[3] = {context.scattered, context.scattered + m, context.scattered + 2 * m};
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t c = 0; c < 3; ++c) out[c][i] = sums[3 * i + c] + out[c][i];
  }
}

}  // namespace coefscatter
