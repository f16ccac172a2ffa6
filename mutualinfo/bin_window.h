// The two windows of the joint histogram, on nbins unit bins from each
// lower edge: the sampled value spread over four bins by the cubic B-spline
// (a Parzen window), the reference value in one bin (a zero-order window).
// Bins and fractions are split as BinPower splits them
// (binpower/value_window.h); a finite value beyond the bins is clamped to
// the nearest end.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/axis_stencil.h"

namespace mutualinfo {

// Sampled bins: a window that starts at bin nbins - 1 reaches nbins + 2.
inline int32_t sampledBins(int32_t nbins) { return nbins + 3; }

// Cell (reference bin r, sampled bin s) lies at r * sampledBins + s, so a
// point's four cells are adjacent.
inline int64_t histogramCells(int32_t nbins) { return static_cast<int64_t>(nbins) * sampledBins(nbins); }

enum class Placement { Inside, Clamped, None };

struct SampledWindow {
  Placement placement;  // None: a NaN or infinite value
  int32_t first;        // the first of its four bins, in [0, nbins - 1]
  kernel::BasisValues spread;  // x6 weights of bins first .. first + 3 and their derivatives in the value
};

inline bool isWholeNumber(double x) { return std::isfinite(x) && std::floor(x) == x; }

// Below the bins the value counts as the lower edge; at or above them as
// the upper edge approached from below (fraction 1 of the last bin). Either
// way the window is whole and M continuous; its derivative is 0.
inline SampledWindow sampledWindow(double s, double lower_edge, int32_t nbins) {
  SampledWindow w;
  if (!std::isfinite(s)) {
    w.placement = Placement::None;
    w.first = 0;
    w.spread = kernel::basisAt(0.0);
    return w;
  }
  double bin, frac;
  if (isWholeNumber(lower_edge)) {
    const double fs = std::floor(s);
    bin = fs - lower_edge;
    frac = s - fs;
  } else {
    const double shifted = s - lower_edge;
    bin = std::floor(shifted);
    frac = shifted - bin;
  }
  w.placement = Placement::Inside;
  if (bin < 0.0) {
    w.placement = Placement::Clamped;
    bin = 0.0;
    frac = 0.0;
  } else if (bin >= static_cast<double>(nbins)) {
    w.placement = Placement::Clamped;
    bin = static_cast<double>(nbins - 1);
    frac = 1.0;
  }
  w.first = static_cast<int32_t>(bin);
  w.spread = kernel::basisAt(frac);
  if (w.placement == Placement::Clamped) {
    for (double& d : w.spread.deriv) d = 0.0;
  }
  return w;
}

// The reference's bin in [0, nbins - 1], or -1 for a NaN or infinite value.
inline int32_t referenceBin(double r, double lower_edge, int32_t nbins) {
  if (!std::isfinite(r)) return -1;
  const double bin = std::floor(r - lower_edge);
  if (bin < 0.0) return 0;
  if (bin >= static_cast<double>(nbins)) return nbins - 1;
  return static_cast<int32_t>(bin);
}

}  // namespace mutualinfo
