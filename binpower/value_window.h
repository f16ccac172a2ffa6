// One value placed on the axis of unit-width bins and spread over four bins
// by the cubic B-spline basis.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/axis_stencil.h"

namespace binpower {

struct ValueWindow {
  bool has_bin;  // false: the value has no bin within 32 bits (NaN, infinite, huge)
  int32_t bin;   // bin of node 0; node k lies k bins above it
  double frac;   // in [0, 1) when has_bin
  kernel::BasisValues spread;  // x6 basis and derivative values at frac
};

inline bool isWholeNumber(double x) { return std::isfinite(x) && std::floor(x) == x; }

// Converting a double outside int32 is undefined: test first.
inline bool fitsBin(double b) { return b >= -2147483648.0 && b <= 2147483647.0; }

inline ValueWindow makeWindow(double bin, double frac) {
  ValueWindow w;
  w.has_bin = fitsBin(bin);
  w.bin = w.has_bin ? static_cast<int32_t>(bin) : 0;
  w.frac = frac;
  w.spread = kernel::basisAt(frac);
  return w;
}

// A non-whole lower edge shifts the value before it is split, so that equal
// values always share a bin and the spread is continuous in the value.
inline ValueWindow shiftedWindow(double value, double lower_edge) {
  const double shifted = value - lower_edge;
  const double f = std::floor(shifted);
  return makeWindow(f, shifted - f);
}

// Whole lower edge: the bin comes from the value relative to the edge, the
// fraction from the value itself.
inline ValueWindow referenceWindow(double r, double lower_edge) {
  if (!isWholeNumber(lower_edge)) return shiftedWindow(r, lower_edge);
  return makeWindow(std::floor(r - lower_edge), r - std::floor(r));
}

// Whole lower edge: floor(s) - L is whole, so its truncation toward zero is
// the value itself.
inline ValueWindow sampleWindow(double s, double lower_edge) {
  if (!isWholeNumber(lower_edge)) return shiftedWindow(s, lower_edge);
  const double fs = std::floor(s);
  return makeWindow(fs - lower_edge, s - fs);
}

}  // namespace binpower
