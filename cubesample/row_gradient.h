// The gradient work on rows of a lattice (sample_rows.h): a chunk's
// tap-weight derivatives formed once, and shared with later chunks of the
// row as its weights are (in the same slot); each channel's value and gradient summed over the
// chunk's 64 coefficients, broadcast to every lane.
//
// The derivatives are those of buildTapDerivativeBlock on the chunk's
// stencils, and each sum runs over the taps in tap order from 0 as
// sumWithGradient's: the bits are the per-point path's (each derivative is
// RN(x / 216) of its product, whichever quotient forms it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cubesample/sample_points.h"
#include "cubesample/sample_rows.h"
#include "kernel/point_block.h"

namespace cubesample {
namespace rows {

// The weights' derivatives along x, y and z of a row's slots.
struct DerivativeSlots {
  kernel::TapDerivativeBlock slot[kSlots];
};

// A chunk's taps with its slot's derivatives.
struct ChunkGradientTaps {
  ChunkTaps taps;
  const kernel::TapDerivativeBlock* derivs;
};

// kFusedHardware: as in buildTapDerivativeBlock, the fused quotient only
// when every factor and derivative keeps it proven.
template <bool kFusedHardware>
KERNEL_ALWAYS_INLINE void chunkWeightsAndDerivatives(const kernel::AxisBlock& x, const kernel::AxisBlock& y,
                                                     const kernel::AxisBlock& z, kernel::TapBlock& t,
                                                     kernel::TapDerivativeBlock& d) {
  chunkWeights<kFusedHardware>(x, y, z, t);
  kernel::buildTapDerivativeBlock<kFusedHardware>(x, y, z, t, kernel::kNoRequest, d);
}

// One channel's value and gradient in each lane, as sumWithGradient; every
// lane reads the same coefficient. Eight lanes of four sums: on AVX2, eight
// independent chains of additions, enough to hide each addition's latency.
KERNEL_ALWAYS_INLINE void sumChunkWithGradient(const ChunkGradientTaps& t, const double* coef, double value[kBlock],
                                               double gradient[3][kBlock]) {
  double v[kBlock], gx[kBlock], gy[kBlock], gz[kBlock];
  for (int p = 0; p < kBlock; ++p) v[p] = gx[p] = gy[p] = gz[p] = 0.0;
  for (int n = 0; n < kTapCount; ++n) {
    const double k = coef[t.taps.index[n]];
    for (int p = 0; p < kBlock; ++p) {
      v[p] = v[p] + k * t.taps.weights->weight[n][p];
      gx[p] = gx[p] + k * t.derivs->along[0][n][p];
      gy[p] = gy[p] + k * t.derivs->along[1][n][p];
      gz[p] = gz[p] + k * t.derivs->along[2][n][p];
    }
  }
  for (int p = 0; p < kBlock; ++p) {
    value[p] = v[p];
    gradient[0][p] = gx[p];
    gradient[1][p] = gy[p];
    gradient[2][p] = gz[p];
  }
}

KERNEL_ALWAYS_INLINE bool asksGradient(const SampleOutputs& out) {
  return out.gradient[0] || out.gradient[1] || out.gradient[2];
}

// Every channel's value and gradient at the chunk's points, stored where
// asked. Without a gradient asked, the values alone (the same sums).
KERNEL_ALWAYS_INLINE void chunkGradients(const Volume& volume, const ChunkGradientTaps& t, const Layout& layout,
                                         std::size_t first, int count, const SampleOutputs& out) {
  if (!asksGradient(out)) {
    chunkValues(volume, t.taps, layout, first, count, out.values);
    return;
  }
  for (int32_t c = 0; c < volume.channels; ++c) {
    double value[kBlock], gradient[3][kBlock];
    sumChunkWithGradient(t, volume.coef + c * layout.channel_size, value, gradient);
    const std::size_t at = first + c * layout.n;
    if (out.values) kernel::copyLanes(value, count, out.values + at);
    for (int a = 0; a < 3; ++a) {
      if (out.gradient[a]) kernel::copyLanes(gradient[a], count, out.gradient[a] + at);
    }
  }
}

// 64 x 3 a point, as storeWeightDerivatives lays them out.
KERNEL_ALWAYS_INLINE void storeChunkDerivatives(const kernel::TapDerivativeBlock& d, std::size_t first, int count,
                                                double* out) {
  double* dst = out + first * 3 * kTapCount;
  for (int p = 0; p < count; ++p) {
    for (int a = 0; a < 3; ++a) {
      for (int n = 0; n < kTapCount; ++n) dst[p * 3 * kTapCount + a * kTapCount + n] = d.along[a][n][p];
    }
  }
}

// Points [first, first + count) of one row (rowEnd) with the gradient work:
// values, gradients, tables and tap-weight derivatives, as asked. False,
// with nothing written, when the row does not pay (rowPays).
template <bool kFusedHardware>
KERNEL_ALWAYS_INLINE bool sampleRowWithGradient(const Points& points, const Volume& volume,
                                                const kernel::GridMapping& mapping, const SampleOutputs& out,
                                                std::size_t first, std::size_t count, RowAxis& axis) {
  if (!rowPays(points, volume, mapping, first, count, axis)) return false;
  RowFrame f;
  buildRowFrame(points, volume, mapping, first, f);
  WeightSlots weights;
  DerivativeSlots derivs;
  ChunkGradientTaps taps;
  for (int i = 0; i < axis.chunks; ++i) {
    const Chunk& c = axis.chunk[i];
    if (c.fresh) {
      kernel::AxisBlock x;
      chunkAxis(axis, c, x);
      chunkWeightsAndDerivatives<kFusedHardware>(x, f.y, f.z, weights.slot[c.slot], derivs.slot[c.slot]);
    }
    placeChunk(axis, c, weights, f, taps.taps);
    taps.derivs = &derivs.slot[c.slot];
    const std::size_t at = first + c.first;
    chunkGradients(volume, taps, f.layout, at, c.count, out);
    chunkTables(axis, c, f.table, taps.taps, at, out);
    if (out.weight_derivatives) storeChunkDerivatives(*taps.derivs, at, c.count, out.weight_derivatives);
  }
  return true;
}

}  // namespace rows
}  // namespace cubesample
