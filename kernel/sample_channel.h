// The spline value of one channel, and its gradient per grid step, from the
// taps of one point. Each sum starts at 0 and runs over the taps in tap order.
#pragma once

#include "kernel/tap_set.h"

namespace kernel {

struct ChannelSample {
  double value;
  double gradient[3];  // along x, y, z
};

inline double sampleChannel(const TapSet& taps, const double* coef) {
  double value = 0.0;
  for (int n = 0; n < kTapCount; ++n) value = value + coef[taps.index[n]] * taps.weight[n];
  return value;
}

inline ChannelSample sampleChannel(const TapSet& taps, const double* coef,
                                   const TapDerivatives& derivs) {
  ChannelSample s = {0.0, {0.0, 0.0, 0.0}};
  for (int n = 0; n < kTapCount; ++n) {
    const double c = coef[taps.index[n]];
    s.value = s.value + c * taps.weight[n];
    s.gradient[0] = s.gradient[0] + c * derivs.along[0][n];
    s.gradient[1] = s.gradient[1] + c * derivs.along[1][n];
    s.gradient[2] = s.gradient[2] + c * derivs.along[2][n];
  }
  return s;
}

}  // namespace kernel
