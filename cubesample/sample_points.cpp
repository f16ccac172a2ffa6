#include "cubesample/sample_points.h"

#include <cstddef>
#include <cstring>

#include "kernel/point_stencils.h"
#include "kernel/sample_channel.h"
#include "kernel/tap_set.h"

namespace cubesample {

namespace {

kernel::PointStencils stencilsOf(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                                 int32_t p) {
  const std::size_t n = static_cast<std::size_t>(points.count);
  const double world[3] = {points.xyz[p], points.xyz[p + n], points.xyz[p + 2 * n]};
  const int32_t extent[3] = {volume.nx, volume.ny, volume.nz};
  return kernel::buildPointStencils(world, mapping, extent);
}

void storeTapTable(const kernel::TapSet& taps, std::size_t p, const SampleOutputs& out) {
  const std::size_t column = p * kernel::kTapCount;
  if (out.tap_weights) std::memcpy(out.tap_weights + column, taps.weight, sizeof taps.weight);
  if (out.tap_indices) std::memcpy(out.tap_indices + column, taps.index, sizeof taps.index);
}

}  // namespace

void samplePoints(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                  bool with_gradient, const SampleOutputs& out) {
  const std::size_t n = static_cast<std::size_t>(points.count);
  const std::size_t channel_size = static_cast<std::size_t>(volume.nx) *
                                   static_cast<std::size_t>(volume.ny) *
                                   static_cast<std::size_t>(volume.nz);
  for (int32_t p = 0; p < points.count; ++p) {
    const kernel::PointStencils s = stencilsOf(points, volume, mapping, p);
    const kernel::TapSet taps = kernel::buildTapSet(s.axis[0], s.axis[1], s.axis[2], volume.nx, volume.ny);
    const std::size_t pp = static_cast<std::size_t>(p);
    storeTapTable(taps, pp, out);

    if (!with_gradient) {
      for (int32_t c = 0; c < volume.channels; ++c) {
        const double v = kernel::sampleChannel(taps, volume.coef + c * channel_size);
        if (out.values) out.values[pp + c * n] = v;
      }
      continue;
    }

    const kernel::TapDerivatives derivs = kernel::buildTapDerivatives(s.axis[0], s.axis[1], s.axis[2]);
    if (out.weight_derivatives) {
      std::memcpy(out.weight_derivatives + pp * sizeof(derivs.along) / sizeof(double), derivs.along,
                  sizeof derivs.along);
    }
    for (int32_t c = 0; c < volume.channels; ++c) {
      const kernel::ChannelSample cs = kernel::sampleChannel(taps, volume.coef + c * channel_size, derivs);
      const std::size_t cell = pp + c * n;
      if (out.values) out.values[cell] = cs.value;
      for (int a = 0; a < 3; ++a) {
        if (out.gradient[a]) out.gradient[a][cell] = cs.gradient[a];
      }
    }
  }
}

}  // namespace cubesample
