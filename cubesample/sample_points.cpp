#include "cubesample/sample_points.h"

#include <cstddef>

#include "kernel/point_block.h"

namespace cubesample {

namespace {

using kernel::kBlock;
using kernel::kTapCount;

// Tables are 64 x N per point, blocks are tap-major across points.
KERNEL_ALWAYS_INLINE void storeTapTable(const kernel::TapBlock& t, std::size_t first, int count,
                                        const SampleOutputs& out) {
  for (int p = 0; p < count; ++p) {
    double* w = out.tap_weights ? out.tap_weights + (first + p) * kTapCount : nullptr;
    int32_t* k = out.tap_indices ? out.tap_indices + (first + p) * kTapCount : nullptr;
    for (int n = 0; n < kTapCount; ++n) {
      if (w) w[n] = t.weight[n][p];
      if (k) k[n] = t.index[n][p];
    }
  }
}

KERNEL_ALWAYS_INLINE void storeWeightDerivatives(const kernel::TapDerivativeBlock& d, std::size_t first, int count,
                                                 double* out) {
  for (int p = 0; p < count; ++p) {
    double* dst = out + (first + p) * 3 * kTapCount;
    for (int a = 0; a < 3; ++a) {
      for (int n = 0; n < kTapCount; ++n) dst[a * kTapCount + n] = d.along[a][n][p];
    }
  }
}

struct Scratch {
  kernel::AxisBlock axis[3];
  kernel::TapBlock taps;
  kernel::TapDerivativeBlock derivs;
  double value[kBlock];
  double gradient[3][kBlock];
};

KERNEL_ALWAYS_INLINE void sampleBlock(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                                      bool with_gradient, const SampleOutputs& out, std::size_t first, int count,
                                      Scratch& s) {
  const std::size_t n = static_cast<std::size_t>(points.count);
  const std::size_t channel_size = static_cast<std::size_t>(volume.nx) * static_cast<std::size_t>(volume.ny) *
                                   static_cast<std::size_t>(volume.nz);
  const int32_t extent[3] = {volume.nx, volume.ny, volume.nz};
  for (int a = 0; a < 3; ++a) {
    kernel::buildAxisBlock(points.xyz + a * n + first, count, a, mapping, extent[a], s.axis[a]);
  }
  kernel::buildTapBlock(s.axis[0], s.axis[1], s.axis[2], volume.nx, volume.ny, s.taps);
  if (out.tap_weights || out.tap_indices) storeTapTable(s.taps, first, count, out);

  if (!with_gradient) {
    for (int32_t c = 0; c < volume.channels; ++c) {
      kernel::sampleChannelBlock(s.taps, volume.coef + c * channel_size, s.value);
      if (out.values) {
        for (int p = 0; p < count; ++p) out.values[first + p + c * n] = s.value[p];
      }
    }
    return;
  }
  kernel::buildTapDerivativeBlock(s.axis[0], s.axis[1], s.axis[2], s.derivs);
  if (out.weight_derivatives) storeWeightDerivatives(s.derivs, first, count, out.weight_derivatives);
  for (int32_t c = 0; c < volume.channels; ++c) {
    kernel::sampleChannelBlock(s.taps, volume.coef + c * channel_size, s.derivs, s.value, s.gradient);
    for (int p = 0; p < count; ++p) {
      const std::size_t cell = first + p + c * n;
      if (out.values) out.values[cell] = s.value[p];
      for (int a = 0; a < 3; ++a) {
        if (out.gradient[a]) out.gradient[a][cell] = s.gradient[a][p];
      }
    }
  }
}

KERNEL_ALWAYS_INLINE void sampleAll(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                                    bool with_gradient, const SampleOutputs& out) {
  Scratch s;
  const std::size_t n = static_cast<std::size_t>(points.count);
  for (std::size_t first = 0; first < n; first += kBlock) {
    const int count = n - first < kBlock ? static_cast<int>(n - first) : kBlock;
    sampleBlock(points, volume, mapping, with_gradient, out, first, count, s);
  }
}

void sampleBaseline(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                    bool with_gradient, const SampleOutputs& out) {
  sampleAll(points, volume, mapping, with_gradient, out);
}

#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 void sampleAvx2(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                                   bool with_gradient, const SampleOutputs& out) {
  sampleAll(points, volume, mapping, with_gradient, out);
}

KERNEL_TARGET_AVX512 void sampleAvx512(const Points& points, const Volume& volume,
                                       const kernel::GridMapping& mapping, bool with_gradient,
                                       const SampleOutputs& out) {
  sampleAll(points, volume, mapping, with_gradient, out);
}
#endif

}  // namespace

void samplePoints(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                  bool with_gradient, const SampleOutputs& out, kernel::CodePath path) {
#if KERNEL_HAS_VECTOR_PATHS
  if (path == kernel::CodePath::Avx512 && kernel::supports(path)) {
    return sampleAvx512(points, volume, mapping, with_gradient, out);
  }
  if (path == kernel::CodePath::Avx2 && kernel::supports(path)) return sampleAvx2(points, volume, mapping, with_gradient, out);
#endif
  (void)path;
  sampleBaseline(points, volume, mapping, with_gradient, out);
}

}  // namespace cubesample
