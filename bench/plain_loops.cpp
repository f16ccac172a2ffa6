/*
 * Samples a coefficient volume at points, scatters weighted point values onto coefficients, and
 * evaluates a measure over pairs of bins with its derivatives, in scalar loops. The three
 * functions share no state and need no order of calls. Results go to the caller's arrays: sampling
 * and the measure overwrite them, while scattering adds to what is there. Sampling skips null
 * outputs, and the measure skips null derivative columns.
 */
#include "bench/plain_loops.h"

#include "rounded/rounded_pow.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "binpower/value_window.h"
#include "kernel/point_stencils.h"
#include "kernel/sample_channel.h"
#include "kernel/tap_set.h"

namespace plain {

void samplePoints(const cubesample::Points& points, const cubesample::Volume& volume,
                  const kernel::GridMapping& mapping, bool with_gradient, const cubesample::SampleOutputs& out) {
  const std::size_t n = points.count;
  const std::size_t channel = std::size_t(volume.nx) * volume.ny * volume.nz;
  const int32_t extent[3] = {volume.nx, volume.ny, volume.nz};
  for (std::size_t p = 0; p < n; ++p) {
    const double world[3] = {points.xyz[p], points.xyz[p + n], points.xyz[p + 2 * n]};
    const kernel::PointStencils s = kernel::buildPointStencils(world, mapping, extent);
    const kernel::TapSet taps = kernel::buildTapSet(s.axis[0], s.axis[1], s.axis[2], volume.nx, volume.ny);
    if (out.tap_weights) std::memcpy(out.tap_weights + 64 * p, taps.weight, sizeof taps.weight);
    if (out.tap_indices) std::memcpy(out.tap_indices + 64 * p, taps.index, sizeof taps.index);
    // Without the gradient, the gradient and weight_derivatives outputs stay untouched even when
    // they are given.
    if (!with_gradient) {
      for (int32_t c = 0; c < volume.channels; ++c) {
        const double v = kernel::sampleChannel(taps, volume.coef + c * channel);
        if (out.values) out.values[p + c * n] = v;
      }
      continue;
    }
    const kernel::TapDerivatives d = kernel::buildTapDerivatives(s.axis[0], s.axis[1], s.axis[2]);
    // Each point has 192 derivatives, 64 taps for each of 3 axes.
    if (out.weight_derivatives) std::memcpy(out.weight_derivatives + 192 * p, d.along, sizeof d.along);
    for (int32_t c = 0; c < volume.channels; ++c) {
      const kernel::ChannelSample cs = kernel::sampleChannel(taps, volume.coef + c * channel, d);
      if (out.values) out.values[p + c * n] = cs.value;
      for (int a = 0; a < 3; ++a) {
        if (out.gradient[a]) out.gradient[a][p + c * n] = cs.gradient[a];
      }
    }
  }
}

// Counts in taps, not points, so a range may begin or end inside a point. The start must not
// exceed the end, since the loop stops only on equality.
void scatterRange(const coefscatter::ScatterContext& ctx, int32_t start, int32_t end) {
  const std::size_t n = ctx.npoints, m = ctx.ncoefs;
  // Summing from zero here and adding the totals once at the end fixes the rounding; adding
  // straight into scattered could change the last bits.
  std::vector<double> buf(3 * m, 0.0);
  for (int32_t k = start; k != end; ++k) {
    // 64 taps a point: k = 130 gives point 2.
    const std::size_t p = k >> 6, i = ctx.tap_indices[k];
    for (std::size_t c = 0; c < 3; ++c) buf[i + c * m] = ctx.point_values[p + c * n] * ctx.tap_weights[k] + buf[i + c * m];
  }
  for (std::size_t e = 0; e < 3 * m; ++e) ctx.scattered[e] = buf[e] + ctx.scattered[e];
}

void evaluateBinnedPower(const binpower::BinnedPowerInput& in, const binpower::BinnedPowerOutput& out) {
  *out.measure = 0.0;
  if (in.npoints <= 0) return;
  const std::size_t n = in.npoints;
  const double norm = static_cast<double>(36 * in.npoints);
  double measure = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double world[3] = {in.pts[j], in.pts[j + n], in.pts[j + 2 * n]};
    const kernel::ChannelSample s = binpower::sampleImage(in, world);
    const binpower::ValueWindow r = binpower::referenceWindow(in.ref_data[j], in.range[2]);
    const binpower::ValueWindow v = binpower::sampleWindow(s.value, in.range[0]);
    // Widened first, because the difference of two int32 bins may not fit in 32 bits.
    const int64_t i0 = int64_t(r.bin) - v.bin;
    double d = std::numeric_limits<double>::quiet_NaN();
    // Keeps i0 - 3 .. i0 + 3 within int32, and the lowest, INT32_MIN + 1, can still be negated.
    if (r.has_bin && v.has_bin && i0 >= INT32_MIN + 4LL && i0 <= INT32_MAX - 3LL) {
      d = 0.0;
      for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
          const int32_t i = int32_t(i0) - a + b;
          const double q = (rounded::roundedPow(static_cast<uint32_t>(i < 0 ? -i : i), in.exponent) / norm) * r.spread.basis[b];
          // The derivative leaves out the point weight, which enters the measure only.
          d = d + q * v.spread.deriv[a];
          measure = measure + (q * v.spread.basis[a]) * in.point_weight[j];
        }
      }
    } else {
      // One such point makes the whole measure NaN, but the derivatives only at that point.
      measure = measure + std::numeric_limits<double>::quiet_NaN();
    }
    for (int a = 0; a < 3; ++a) {
      // Chain rule: the slope by sampled value times the image's gradient at the point.
      if (out.deriv[a]) out.deriv[a][j] = d * s.gradient[a];
    }
  }
  *out.measure = measure;
}

}  // namespace plain
