#include "coefscatter/scatter_range.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <vector>

#include "kernel/code_path.h"

namespace coefscatter {

namespace {

// Taps ahead (one point) whose buffer rows are requested early: random
// indices miss the cache. A row of three sums spans one or two lines.
constexpr int32_t kPrefetchDistance = 64;
constexpr int32_t kStreamDistance = 128;
constexpr int64_t kNearRows = 1 << 12;  // 96 KiB of rows

// Adds taps [start, end) one at a time into the interleaved buffer, point
// by point: a point's three values are loaded once, not once a tap.
void scatterTaps(const ScatterContext& ctx, double* sums, int32_t start, int32_t end) {
  const std::size_t n = static_cast<std::size_t>(ctx.npoints);
  for (int32_t k = start; k < end;) {
    const std::size_t p = static_cast<std::size_t>(k >> 6);
    const int32_t point_end = end - k > 64 - (k & 63) ? k - (k & 63) + 64 : end;
    const double v[3] = {ctx.point_values[p], ctx.point_values[p + n], ctx.point_values[p + 2 * n]};
    // Runs of 8 taps, a line of weights: the table's streams are requested
    // ahead once a run, since the row requests leave the hardware's own
    // streams behind.
    for (int32_t run = k; run < point_end; run += 8) {
      if (end - run > kStreamDistance) {
        __builtin_prefetch(ctx.tap_weights + run + kStreamDistance);
        __builtin_prefetch(ctx.tap_indices + run + kStreamDistance);
      }
      const int32_t run_end = point_end - run > 8 ? run + 8 : point_end;
      // Rows a point ahead near this run's (sorted or coherent taps) are in
      // the caches already: requesting them would only cost instructions.
      const bool far = end - run_end > kPrefetchDistance &&
                       std::abs(int64_t(ctx.tap_indices[run + kPrefetchDistance]) - ctx.tap_indices[run]) > kNearRows;
      for (int32_t t = run; t != run_end; ++t) {
        if (far) {
          const double* ahead = sums + 3 * static_cast<std::size_t>(ctx.tap_indices[t + kPrefetchDistance]);
          __builtin_prefetch(ahead, 1);
          __builtin_prefetch(ahead + 2, 1);
        }
        const double w = ctx.tap_weights[t];
        double* row = sums + 3 * static_cast<std::size_t>(ctx.tap_indices[t]);
        for (int c = 0; c < 3; ++c) row[c] = v[c] * w + row[c];
      }
    }
    k = point_end;
  }
}

// Points [p0, p1) name the same 64 distinct coefficients: their sums stay
// here, in one block, across the run. A coefficient still takes its
// contributions in tap order (the run's points in turn, one tap each),
// starting from the buffer's value, so the bits are those of one tap at a
// time.
KERNEL_ALWAYS_INLINE void scatterRunBody(const ScatterContext& ctx, double* sums, const int32_t* col, int32_t p0,
                                         int32_t p1) {
  const std::size_t n = static_cast<std::size_t>(ctx.npoints);
  alignas(64) double acc[3][64];
  for (int t = 0; t < 64; ++t) {
    const double* row = sums + 3 * static_cast<std::size_t>(col[t]);
    for (int c = 0; c < 3; ++c) acc[c][t] = row[c];
  }
  // Point by point, so that the weights stream in storage order.
  for (std::size_t p = static_cast<std::size_t>(p0); p != static_cast<std::size_t>(p1); ++p) {
    const double* w = ctx.tap_weights + 64 * p;
    for (int c = 0; c < 3; ++c) {
      const double v = ctx.point_values[p + c * n];
      for (int t = 0; t < 64; ++t) acc[c][t] = v * w[t] + acc[c][t];
    }
  }
  for (int t = 0; t < 64; ++t) {
    double* row = sums + 3 * static_cast<std::size_t>(col[t]);
    for (int c = 0; c < 3; ++c) row[c] = acc[c][t];
  }
}

void scatterRunBaseline(const ScatterContext& ctx, double* sums, const int32_t* col, int32_t p0, int32_t p1) {
  scatterRunBody(ctx, sums, col, p0, p1);
}

#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 void scatterRunAvx2(const ScatterContext& ctx, double* sums, const int32_t* col, int32_t p0,
                                       int32_t p1) {
  scatterRunBody(ctx, sums, col, p0, p1);
}
#endif

using ScatterRunFn = void (*)(const ScatterContext&, double*, const int32_t*, int32_t, int32_t);

ScatterRunFn runFunction(kernel::CodePath path) {
#if KERNEL_HAS_VECTOR_PATHS
  if (path != kernel::CodePath::Baseline && kernel::supports(kernel::CodePath::Avx2)) return scatterRunAvx2;
#endif
  (void)path;
  return scatterRunBaseline;
}

}  // namespace

bool isDistinctBlock(const int32_t* col) {
  const int64_t base = col[0];
  const int64_t sx = int64_t(col[4]) - base;
  const int64_t sxy = int64_t(col[16]) - base;
  if (sx <= 3 || sxy <= 3 + 3 * sx) return false;
  bool regular = true;
  for (int t = 0; t < 64; ++t) regular &= int64_t(col[t]) == base + (t & 3) + sx * ((t >> 2) & 3) + sxy * (t >> 4);
  return regular;
}

// The buffer keeps coefficient i's three sums side by side (one cache line
// per tap instead of three); each sum still takes its taps in tap order, so
// the bits are those of three separate component buffers.
void scatterRange(const ScatterContext& context, int32_t start, int32_t end, kernel::CodePath path) {
  const std::size_t n = static_cast<std::size_t>(context.npoints);
  const std::size_t m = static_cast<std::size_t>(context.ncoefs);
  std::vector<double> buf(3 * m, 0.0);
  double* const sums = buf.data();

  // Whole points: runs of points that share their coefficients together,
  // the rest tap by tap; a partial point at either end tap by tap.
  const int32_t first = start % 64 == 0 ? start : std::min(end, start - start % 64 + 64);
  const int32_t last = first + (end - first) / 64 * 64;
  scatterTaps(context, sums, start, first);
  const ScatterRunFn scatterRun = runFunction(path);
  const int32_t* const k = context.tap_indices;
  int32_t plain_from = first;  // taps that wait to go one at a time
  for (int32_t p = first / 64, q; p < last / 64; p = q) {
    const int32_t* col = k + 64 * static_cast<std::size_t>(p);
    for (q = p + 1; q < last / 64 && std::memcmp(col, k + 64 * static_cast<std::size_t>(q), 64 * sizeof(int32_t)) == 0;) {
      ++q;
    }
    if (q - p > 1 && isDistinctBlock(col)) {
      scatterTaps(context, sums, plain_from, 64 * p);
      scatterRun(context, sums, col, p, q);
      plain_from = 64 * q;
    }
  }
  scatterTaps(context, sums, plain_from, end);

  // One pass over the buffer, three output streams.
  double* const out[3] = {context.scattered, context.scattered + m, context.scattered + 2 * m};
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t c = 0; c < 3; ++c) out[c][i] = sums[3 * i + c] + out[c][i];
  }
}

}  // namespace coefscatter
