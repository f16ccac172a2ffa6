// One value placed on the axis of unit-width bins and spread over four bins
// by the cubic B-spline basis.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/axis_stencil.h"
#include "kernel/point_block.h"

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

// ---- Eight values at a time --------------------------------------------------
// The windows of a block's values in lanes, each lane with the operations of
// referenceWindow or sampleWindow (kernel::wholePartBelow has std::floor's
// bits), so that the lanes vectorise.
struct WindowBlock {
  int32_t has_bin[kernel::kBlock];  // 0 or 1
  int32_t bin[kernel::kBlock];      // 0 where there is no bin
  double basis[4][kernel::kBlock];
  double deriv[4][kernel::kBlock];
};

KERNEL_ALWAYS_INLINE void fillWindowBlock(const double bin[kernel::kBlock], const double frac[kernel::kBlock],
                                          WindowBlock& w) {
  for (int p = 0; p < kernel::kBlock; ++p) {
    const int fits = (bin[p] >= -2147483648.0) & (bin[p] <= 2147483647.0);
    w.has_bin[p] = fits;
    w.bin[p] = static_cast<int32_t>(kernel::selectBits(fits, bin[p], 0.0));
    const kernel::BasisValues b = kernel::basisAt(frac[p]);
    for (int k = 0; k < 4; ++k) {
      w.basis[k][p] = b.basis[k];
      w.deriv[k][p] = b.deriv[k];
    }
  }
}

// kReference: referenceWindow's split, else sampleWindow's; whole_edge is
// isWholeNumber(lower_edge).
template <bool kReference>
KERNEL_ALWAYS_INLINE void windowBlock(const double value[kernel::kBlock], double lower_edge, bool whole_edge,
                                      WindowBlock& w) {
  double bin[kernel::kBlock], frac[kernel::kBlock];
  if (!whole_edge) {
    for (int p = 0; p < kernel::kBlock; ++p) {
      const double shifted = value[p] - lower_edge;
      bin[p] = kernel::wholePartBelow(shifted);
      frac[p] = shifted - bin[p];
    }
  } else if (kReference) {
    for (int p = 0; p < kernel::kBlock; ++p) {
      bin[p] = kernel::wholePartBelow(value[p] - lower_edge);
      frac[p] = value[p] - kernel::wholePartBelow(value[p]);
    }
  } else {
    for (int p = 0; p < kernel::kBlock; ++p) {
      const double whole = kernel::wholePartBelow(value[p]);
      bin[p] = whole - lower_edge;
      frac[p] = value[p] - whole;
    }
  }
  fillWindowBlock(bin, frac, w);
}

}  // namespace binpower
