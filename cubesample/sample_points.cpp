#include "cubesample/sample_points.h"

#include <cstddef>

#include "cubesample/row_gradient.h"
#include "cubesample/sample_rows.h"
#include "kernel/point_block.h"
#include "kernel/work_team.h"


namespace cubesample {

namespace {

using kernel::kBlock;
using kernel::kTapCount;

// ---- One block: taps first, sums once their coefficients are on the way ----

struct Block {
  std::size_t first;
  int count;
  kernel::AxisBlock axis[3];
  kernel::TapBlock taps;
  kernel::TapDerivativeBlock derivs;
};

struct Layout {
  std::size_t n;             // points
  std::size_t channel_size;  // X * Y * Z
  std::size_t end;           // one past the last point sampled here
};

// Tables are 64 x N per point, blocks are tap-major across points: read the
// block in order and write one sequential stream per point.
KERNEL_ALWAYS_INLINE void storeTapTable(const Block& b, const SampleOutputs& out) {
  if (out.tap_weights) {
    double* w = out.tap_weights + b.first * kTapCount;
    for (int n = 0; n < kTapCount; ++n) {
      for (int p = 0; p < b.count; ++p) w[p * kTapCount + n] = b.taps.weight[n][p];
    }
  }
  if (out.tap_indices) {
    int32_t* k = out.tap_indices + b.first * kTapCount;
    for (int n = 0; n < kTapCount; ++n) {
      for (int p = 0; p < b.count; ++p) k[p * kTapCount + n] = b.taps.index[n][p];
    }
  }
}

// 12 weights and 3 starts a point instead of the table's 64 and 64.
KERNEL_ALWAYS_INLINE void storeStencils(const Block& b, const SampleOutputs& out) {
  if (out.stencil_weights) {
    double* w = out.stencil_weights + b.first * 12;
    for (int p = 0; p < b.count; ++p) {
      for (int a = 0; a < 3; ++a) {
        for (int k = 0; k < 4; ++k) w[12 * p + 4 * a + k] = b.axis[a].basis[k][p];
      }
    }
  }
  if (out.stencil_starts) {
    int32_t* s = out.stencil_starts + b.first * 3;
    for (int p = 0; p < b.count; ++p) {
      for (int a = 0; a < 3; ++a) s[3 * p + a] = b.axis[a].start[p];
    }
  }
}

KERNEL_ALWAYS_INLINE void storeWeightDerivatives(const Block& b, double* out) {
  double* dst = out + b.first * 3 * kTapCount;
  for (int a = 0; a < 3; ++a) {
    for (int n = 0; n < kTapCount; ++n) {
      for (int p = 0; p < b.count; ++p) dst[p * 3 * kTapCount + a * kTapCount + n] = b.derivs.along[a][n][p];
    }
  }
}

// The rows of channels [first, first + count), clipped to the volume's.
// The first pass's channels are requested with the block's weights, and
// each pass requests the next pass's: all channels at once would not stay
// in the caches until their passes come.
KERNEL_ALWAYS_INLINE kernel::RowRequest channelRows(const Volume& volume, const Layout& layout, int32_t first,
                                                    int32_t count) {
  if (first >= volume.channels) return kernel::kNoRequest;
  const int32_t rest = volume.channels - first;
  return {volume.coef + first * layout.channel_size, layout.channel_size, rest < count ? rest : count};
}

template <bool kFused>
KERNEL_ALWAYS_INLINE void prepareBlock(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                                       bool with_gradient, const SampleOutputs& out, const Layout& layout, Block& b) {
  b.count = layout.end - b.first < kBlock ? static_cast<int>(layout.end - b.first) : kBlock;
  const int32_t extent[3] = {volume.nx, volume.ny, volume.nz};
  for (int a = 0; a < 3; ++a) {
    kernel::requestPointsAhead(points.xyz + a * layout.n, b.first, layout.n);
    kernel::buildAxisBlock(points.xyz + a * layout.n + b.first, b.count, a, mapping, extent[a], b.axis[a]);
  }
  // With gradients the rows are requested during the derivatives: three
  // times the arithmetic of the weights to spread the requests over.
  const kernel::RowRequest request = channelRows(volume, layout, 0, with_gradient ? 1 : 3);
  kernel::buildTapBlock<kFused>(b.axis[0], b.axis[1], b.axis[2], volume.nx, volume.ny,
                                with_gradient ? kernel::kNoRequest : request, b.taps);
  if (out.tap_weights || out.tap_indices) storeTapTable(b, out);
  if (out.stencil_weights || out.stencil_starts) storeStencils(b, out);
  if (!with_gradient) return;
  kernel::buildTapDerivativeBlock<kFused>(b.axis[0], b.axis[1], b.axis[2], b.taps, request, b.derivs);
  if (out.weight_derivatives) storeWeightDerivatives(b, out.weight_derivatives);
}

KERNEL_ALWAYS_INLINE void storeValues(const double value[kBlock], int32_t channel, const Layout& layout, const Block& b,
                                      double* out) {
  if (!out) return;
  kernel::copyLanes(value, b.count, out + b.first + channel * layout.n);
}

// Values only: up to three channels per pass over the taps.
template <int kChannels>
KERNEL_ALWAYS_INLINE void finishChannels(const Volume& volume, int32_t first, const SampleOutputs& out,
                                         const Layout& layout, const Block& b) {
  const double* coef[kChannels];
  double value[kChannels][kBlock];
  for (int c = 0; c < kChannels; ++c) coef[c] = volume.coef + (first + c) * layout.channel_size;
  kernel::sampleChannelsBlock<kChannels>(b.taps, coef, channelRows(volume, layout, first + kChannels, 3), value);
  for (int c = 0; c < kChannels; ++c) storeValues(value[c], first + c, layout, b, out.values);
}

KERNEL_ALWAYS_INLINE void finishBlock(const Volume& volume, bool with_gradient, const SampleOutputs& out,
                                      const Layout& layout, const Block& b) {
  if (!with_gradient) {
    int32_t c = 0;
    for (; volume.channels - c >= 3; c += 3) finishChannels<3>(volume, c, out, layout, b);
    if (volume.channels - c == 2) finishChannels<2>(volume, c, out, layout, b);
    if (volume.channels - c == 1) finishChannels<1>(volume, c, out, layout, b);
    return;
  }
  double value[kBlock];
  double gradient[3][kBlock];
  for (int32_t c = 0; c < volume.channels; ++c) {
    kernel::sampleChannelBlock(b.taps, volume.coef + c * layout.channel_size, b.derivs,
                               channelRows(volume, layout, c + 1, 1), value, gradient);
    storeValues(value, c, layout, b, out.values);
    for (int a = 0; a < 3; ++a) storeValues(gradient[a], c, layout, b, out.gradient[a]);
  }
}

// Points [begin, end). Block k + 1's taps are built, and its coefficients
// requested, before block k is summed: the rows have that sum and block
// k + 2's taps to arrive in.
template <bool kFused>
KERNEL_ALWAYS_INLINE void sampleRange(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                                      bool with_gradient, const SampleOutputs& out, std::size_t begin,
                                      std::size_t end) {
  const Layout layout = {static_cast<std::size_t>(points.count),
                         static_cast<std::size_t>(volume.nx) * static_cast<std::size_t>(volume.ny) *
                             static_cast<std::size_t>(volume.nz),
                         end};
  if (begin >= end) return;
  // A lambda would not inherit the caller's instruction set: plain calls.
  Block blocks[2];
  int current = 0;
  blocks[current].first = begin;
  prepareBlock<kFused>(points, volume, mapping, with_gradient, out, layout, blocks[current]);
  for (std::size_t first = begin; first < end; first += kBlock) {
    if (first + kBlock < end) {
      blocks[1 - current].first = first + kBlock;
      prepareBlock<kFused>(points, volume, mapping, with_gradient, out, layout, blocks[1 - current]);
    }
    finishBlock(volume, with_gradient, out, layout, blocks[current]);
    current = 1 - current;
  }
}

// The two row samplers.
struct ValueRows {
  static constexpr bool kWithGradient = false;
  template <bool kFused>
  static KERNEL_ALWAYS_INLINE bool sample(const Points& points, const Volume& volume,
                                          const kernel::GridMapping& mapping, const SampleOutputs& out,
                                          std::size_t first, std::size_t count, rows::RowAxis& axis) {
    return rows::sampleRow<kFused>(points, volume, mapping, out, first, count, axis);
  }
};

struct GradientRows {
  static constexpr bool kWithGradient = true;
  template <bool kFused>
  static KERNEL_ALWAYS_INLINE bool sample(const Points& points, const Volume& volume,
                                          const kernel::GridMapping& mapping, const SampleOutputs& out,
                                          std::size_t first, std::size_t count, rows::RowAxis& axis) {
    return rows::sampleRowWithGradient<kFused>(points, volume, mapping, out, first, count, axis);
  }
};

// Points [begin, end): the rows of a lattice row by row, the points
// between them in the block pipeline. Each point's outputs are its own, so
// the order in which they are written does not matter.
template <bool kFused, class Rows>
KERNEL_ALWAYS_INLINE void sampleRows(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                                     const SampleOutputs& out, std::size_t begin, std::size_t end) {
  const std::size_t n = static_cast<std::size_t>(points.count);
  const double* y = points.xyz + n;
  const double* z = points.xyz + 2 * n;
  rows::RowAxis axis;
  std::size_t pending = begin;  // the first point not yet sampled
  for (std::size_t first = begin, last; first < end; first = last) {
    last = rows::rowEnd(y, z, first, end);
    if (last - first < rows::kMinChunkMean) continue;
    if (!Rows::template sample<kFused>(points, volume, mapping, out, first, last - first, axis)) continue;
    sampleRange<kFused>(points, volume, mapping, Rows::kWithGradient, out, pending, first);
    pending = last;
  }
  sampleRange<kFused>(points, volume, mapping, Rows::kWithGradient, out, pending, end);
}

template <bool kFused>
KERNEL_ALWAYS_INLINE void sampleAny(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                                    bool with_gradient, const SampleOutputs& out, bool by_rows, std::size_t begin,
                                    std::size_t end) {
  if (by_rows && !with_gradient) {
    sampleRows<kFused, ValueRows>(points, volume, mapping, out, begin, end);
  } else {
    sampleRange<kFused>(points, volume, mapping, with_gradient, out, begin, end);
  }
}

// Rows with the gradient work come in functions of their own: inlined
// beside the values' rows, the values' row loop lost a tenth of its speed.
void sampleBaseline(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                    bool with_gradient, const SampleOutputs& out, bool by_rows, std::size_t begin, std::size_t end) {
  sampleAny<kernel::kBaselineHasFma>(points, volume, mapping, with_gradient, out, by_rows, begin, end);
}

void sampleGradientRowsBaseline(const Points& points, const Volume& volume, const kernel::GridMapping& mapping, bool,
                                const SampleOutputs& out, bool, std::size_t begin, std::size_t end) {
  sampleRows<kernel::kBaselineHasFma, GradientRows>(points, volume, mapping, out, begin, end);
}

#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 void sampleAvx2(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                                   bool with_gradient, const SampleOutputs& out, bool by_rows, std::size_t begin,
                                   std::size_t end) {
  sampleAny<true>(points, volume, mapping, with_gradient, out, by_rows, begin, end);
}

KERNEL_TARGET_AVX512 void sampleAvx512(const Points& points, const Volume& volume,
                                       const kernel::GridMapping& mapping, bool with_gradient,
                                       const SampleOutputs& out, bool by_rows, std::size_t begin, std::size_t end) {
  sampleAny<true>(points, volume, mapping, with_gradient, out, by_rows, begin, end);
}

KERNEL_TARGET_AVX2 void sampleGradientRowsAvx2(const Points& points, const Volume& volume,
                                               const kernel::GridMapping& mapping, bool, const SampleOutputs& out,
                                               bool, std::size_t begin, std::size_t end) {
  sampleRows<true, GradientRows>(points, volume, mapping, out, begin, end);
}

KERNEL_TARGET_AVX512 void sampleGradientRowsAvx512(const Points& points, const Volume& volume,
                                                   const kernel::GridMapping& mapping, bool, const SampleOutputs& out,
                                                   bool, std::size_t begin, std::size_t end) {
  sampleRows<true, GradientRows>(points, volume, mapping, out, begin, end);
}
#endif

using RangeFn = void (*)(const Points&, const Volume&, const kernel::GridMapping&, bool, const SampleOutputs&, bool,
                         std::size_t, std::size_t);

RangeFn rangeFunction(kernel::CodePath path, bool gradient_rows) {
#if KERNEL_HAS_VECTOR_PATHS
  if (path == kernel::CodePath::Avx512 && kernel::supports(path)) {
    return gradient_rows ? sampleGradientRowsAvx512 : sampleAvx512;
  }
  if (path == kernel::CodePath::Avx2 && kernel::supports(path)) {
    return gradient_rows ? sampleGradientRowsAvx2 : sampleAvx2;
  }
#endif
  (void)path;
  return gradient_rows ? sampleGradientRowsBaseline : sampleBaseline;
}

// Points a part: enough that the start of a part's block pipeline is lost
// in its work, few enough that the parts even out between threads.
constexpr int64_t kPointsPerPart = 2048;

}  // namespace

void samplePoints(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                  bool with_gradient, const SampleOutputs& out, kernel::CodePath path, int32_t threads,
                  LatticeRows rows) {
  const bool by_rows = rows == LatticeRows::Shared;
  const RangeFn range = rangeFunction(path, by_rows && with_gradient);
  const int64_t parts = kernel::partCount(points.count, kPointsPerPart);
  if (kernel::threadsForParts(threads, parts) == 1) {
    range(points, volume, mapping, with_gradient, out, by_rows, 0, static_cast<std::size_t>(points.count));
    return;
  }
  // Every output element belongs to one point: parts write apart.
  kernel::WorkTeam team(kernel::threadsForParts(threads, parts));
  auto samplePart = [&](int64_t part) {
    const kernel::ItemRange r = kernel::partItems(part, points.count, kPointsPerPart);
    range(points, volume, mapping, with_gradient, out, by_rows, static_cast<std::size_t>(r.begin),
          static_cast<std::size_t>(r.end));
  };
  team.run(parts, samplePart);
}

}  // namespace cubesample
