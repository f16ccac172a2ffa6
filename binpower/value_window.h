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

// A non-whole lower edge shifts the value before it is split, so that equal
// values always share a bin and the spread is continuous in the value.
inline ValueWindow shiftedWindow(double value, double lower_edge) {
  const double shifted = value - lower_edge;
  const double f = std::floor(shifted);
  ValueWindow w;
  w.has_bin = fitsBin(f);
  w.bin = w.has_bin ? static_cast<int32_t>(f) : 0;
  w.frac = shifted - f;
  w.spread = kernel::basisAt(w.frac);
  return w;
}

// Whole lower edge: the bin comes from the value relative to the edge, the
// fraction from the value itself.
inline ValueWindow referenceWindow(double r, double lower_edge) {
  if (!isWholeNumber(lower_edge)) return shiftedWindow(r, lower_edge);
  const double b = std::floor(r - lower_edge);
  ValueWindow w;
  w.has_bin = fitsBin(b);
  w.bin = w.has_bin ? static_cast<int32_t>(b) : 0;
  w.frac = r - std::floor(r);
  w.spread = kernel::basisAt(w.frac);
  return w;
}

// Whole lower edge: floor(s) - L is whole, so its truncation toward zero is
// the value itself.
inline ValueWindow sampleWindow(double s, double lower_edge) {
  if (!isWholeNumber(lower_edge)) return shiftedWindow(s, lower_edge);
  const double fs = std::floor(s);
  const double b = fs - lower_edge;
  ValueWindow w;
  w.has_bin = fitsBin(b);
  w.bin = w.has_bin ? static_cast<int32_t>(b) : 0;
  w.frac = s - fs;
  w.spread = kernel::basisAt(w.frac);
  return w;
}

}  // namespace binpower
