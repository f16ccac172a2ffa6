// Eight points at a time in structure-of-arrays form, so that a compiler can
// spread the per-point work over vector lanes. Each lane does exactly the
// separately rounded operations of the one-point kernel, in the same order,
// so the bits are those of buildAxisStencil, buildTapSet,
// tapWeightDerivatives and sampleChannel.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernel/axis_stencil.h"
#include "kernel/grid_mapping.h"
#include "kernel/stencil_quotient.h"
#include "kernel/tap_set.h"

namespace kernel {

constexpr int kBlock = 8;

// Points ahead whose per-point inputs (coordinates and the like) are
// requested: the row requests keep the memory so busy that the hardware's
// own streams of those inputs fall behind.
constexpr std::size_t kPointsAhead = 8 * kBlock;

// Requests the line of `stream` (n values, one a point) kPointsAhead past
// `first`, or its last value near the end.
KERNEL_ALWAYS_INLINE void requestPointsAhead(const double* stream, std::size_t first, std::size_t n) {
  __builtin_prefetch(stream + (n - first > kPointsAhead ? first + kPointsAhead : n - 1));
}

struct AxisBlock {
  int32_t nodes[4][kBlock];
  int32_t start[kBlock];  // stencilStart: the nodes in one value (a compact table)
  double basis[4][kBlock];
  double deriv[4][kBlock];
};

// c ? a : b on the bits, so that GCC vectorises it: a select of doubles
// counts as control flow for it while floating-point traps are honoured.
KERNEL_ALWAYS_INLINE double selectBits(bool c, double a, double b) {
  uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  const uint64_t mask = 0 - static_cast<uint64_t>(c);
  const uint64_t r = (x & mask) | (y & ~mask);
  double d;
  std::memcpy(&d, &r, sizeof d);
  return d;
}

// std::floor(u), bit for bit but for a NaN's payload, in operations that
// vectorise on every x86-64 path (GCC 12 vectorises std::floor on none).
// Below 2^52 the sum with 2^52 rounds |u| to the nearest integer; from
// 2^52 on, u is whole already.
KERNEL_ALWAYS_INLINE double wholePartBelow(double u) {
  constexpr double kTwo52 = 0x1p52;
  const double a = std::fabs(u);
  const double nearest = std::copysign((a + kTwo52) - kTwo52, u);
  const double r = nearest - selectBits(nearest > u, 1.0, 0.0);  // -0 - 0 stays -0
  return selectBits(a < kTwo52, r, u);
}

// count <= kBlock doubles. A full block as eight moves: a copy of variable
// length becomes a library call, dearer than the block's other work.
KERNEL_ALWAYS_INLINE void copyLanes(const double* src, int count, double* dst) {
  if (count == kBlock) {
    for (int p = 0; p < kBlock; ++p) dst[p] = src[p];
    return;
  }
  for (int p = 0; p < count; ++p) dst[p] = src[p];
}

// Lanes past `count` repeat the last point, so every lane computes. Each
// step is its own loop over the lanes, so that every one vectorises.
KERNEL_ALWAYS_INLINE void buildAxisBlock(const double* coord, int count, int axis, const GridMapping& mapping,
                                         int32_t extent, AxisBlock& b) {
  double u[kBlock];
  double f[kBlock];
  copyLanes(coord, count, u);
  for (int p = count; p < kBlock; ++p) u[p] = coord[count - 1];
  for (int p = 0; p < kBlock; ++p) u[p] = mapToGrid(u[p], axis, mapping);
  for (int p = 0; p < kBlock; ++p) {
    f[p] = wholePartBelow(u[p]);
    const double t = u[p] - f[p];
    const double t2 = t * t;
    const double t3 = t2 * t;
    b.basis[0][p] = ((3.0 * t2 - t3) - 3.0 * t) + 1.0;
    b.basis[1][p] = (3.0 * t3 - 6.0 * t2) + 4.0;
    b.basis[2][p] = ((3.0 * t2 - 3.0 * t3) + 3.0 * t) + 1.0;
    b.basis[3][p] = t3;
    b.deriv[0][p] = (6.0 * t - 3.0 * t2) - 3.0;
    b.deriv[1][p] = 9.0 * t2 - 12.0 * t;
    b.deriv[2][p] = (6.0 * t - 9.0 * t2) + 3.0;
    b.deriv[3][p] = 3.0 * t2;
  }
  const double last = static_cast<double>(extent - 1);
  for (int k = 0; k < 4; ++k) {
    for (int p = 0; p < kBlock; ++p) {
      double c = (f[p] - 1.0) + static_cast<double>(k - 1);
      c = c >= 0.0 ? c : 0.0;  // NaN lands on 0, as in clampNode
      c = c > last ? last : c;
      b.nodes[k][p] = static_cast<int32_t>(c);
    }
  }
  const double after = static_cast<double>(extent);
  for (int p = 0; p < kBlock; ++p) {
    double c = (f[p] - 1.0) - 1.0;
    c = c >= -3.0 ? c : -3.0;  // NaN lands on -3: every node 0, as above
    c = c > after ? after : c;
    b.start[p] = static_cast<int32_t>(c);
  }
}

// Whether every product of three of these factors (and others that pass)
// may take the fused quotient. An int, not a bool, so that the test vectorises.
KERNEL_ALWAYS_INLINE bool factorsKeepQuotientProven(const double (&factors)[4][kBlock]) {
  const double* v = &factors[0][0];
  int unproven = 0;
  for (int i = 0; i < 4 * kBlock; ++i) unproven |= !factorKeepsQuotientProven(v[i]);
  return unproven == 0;
}

struct TapBlock {
  double weight[kTapCount][kBlock];
  int32_t index[kTapCount][kBlock];
};

struct TapDerivativeBlock {
  double along[3][kTapCount][kBlock];
};

// The coefficient rows that a block requests while its weights (or their
// derivatives) are computed: that arithmetic then overlaps the memory time
// of bringing the rows in, and the requests are spread instead of queued.
struct RowRequest {
  const double* coef;          // first channel; nullptr: nothing to request
  std::size_t channel_stride;  // elements from one channel to the next
  int32_t channels;
};

constexpr RowRequest kNoRequest = {nullptr, 0, 0};

// Row r (taps 4r .. 4r + 3, x-neighbours) spans one or two cache lines: its
// first and last tap name both.
KERNEL_ALWAYS_INLINE void requestRow(const TapBlock& t, const RowRequest& r, int row) {
  if (!r.coef) return;
  for (int32_t c = 0; c < r.channels; ++c) {
    const double* coef = r.coef + c * r.channel_stride;
    for (int p = 0; p < kBlock; ++p) {
      __builtin_prefetch(coef + t.index[4 * row][p]);
      __builtin_prefetch(coef + t.index[4 * row + 3][p]);
    }
  }
}

KERNEL_ALWAYS_INLINE void fillTapIndices(const AxisBlock& x, const AxisBlock& y, const AxisBlock& z, int32_t nx,
                                         int32_t ny, TapBlock& t) {
  for (int kz = 0; kz < 4; ++kz) {
    for (int ky = 0; ky < 4; ++ky) {
      for (int kx = 0; kx < 4; ++kx) {
        const int n = 16 * kz + 4 * ky + kx;
        for (int p = 0; p < kBlock; ++p) t.index[n][p] = (z.nodes[kz][p] * ny + y.nodes[ky][p]) * nx + x.nodes[kx][p];
      }
    }
  }
}

// kFused: the weights take the fused quotient (kernel/stencil_quotient.h).
template <bool kFused>
KERNEL_ALWAYS_INLINE void fillTapWeights(const AxisBlock& x, const AxisBlock& y, const AxisBlock& z,
                                         const RowRequest& request, TapBlock& t) {
  for (int kz = 0; kz < 4; ++kz) {
    for (int ky = 0; ky < 4; ++ky) {
      requestRow(t, request, 4 * kz + ky);
      for (int kx = 0; kx < 4; ++kx) {
        const int n = 16 * kz + 4 * ky + kx;
        for (int p = 0; p < kBlock; ++p) {
          t.weight[n][p] = byStencilNorm<kFused>((y.basis[ky][p] * x.basis[kx][p]) * z.basis[kz][p]);
        }
      }
    }
  }
}

template <bool kFused>
KERNEL_ALWAYS_INLINE void fillTapDerivativeBlock(const AxisBlock& x, const AxisBlock& y, const AxisBlock& z,
                                                 const TapBlock& t, const RowRequest& request, TapDerivativeBlock& d) {
  for (int kz = 0; kz < 4; ++kz) {
    for (int ky = 0; ky < 4; ++ky) {
      requestRow(t, request, 4 * kz + ky);
      for (int kx = 0; kx < 4; ++kx) {
        const int n = 16 * kz + 4 * ky + kx;
        for (int p = 0; p < kBlock; ++p) {
          d.along[0][n][p] = byStencilNorm<kFused>((y.basis[ky][p] * x.deriv[kx][p]) * z.basis[kz][p]);
          d.along[1][n][p] = byStencilNorm<kFused>((x.basis[kx][p] * y.deriv[ky][p]) * z.basis[kz][p]);
          d.along[2][n][p] = byStencilNorm<kFused>((x.basis[kx][p] * y.basis[ky][p]) * z.deriv[kz][p]);
        }
      }
    }
  }
}

// kFusedHardware: the path has fused multiply-add. The fused quotient is
// taken only when every factor keeps it proven; otherwise the division.
template <bool kFusedHardware>
KERNEL_ALWAYS_INLINE void buildTapBlock(const AxisBlock& x, const AxisBlock& y, const AxisBlock& z, int32_t nx,
                                        int32_t ny, const RowRequest& request, TapBlock& t) {
  fillTapIndices(x, y, z, nx, ny, t);
  if (kFusedHardware && factorsKeepQuotientProven(x.basis) && factorsKeepQuotientProven(y.basis) &&
      factorsKeepQuotientProven(z.basis)) {
    fillTapWeights<kFusedHardware>(x, y, z, request, t);
  } else {
    fillTapWeights<false>(x, y, z, request, t);
  }
}

template <bool kFusedHardware>
KERNEL_ALWAYS_INLINE void buildTapDerivativeBlock(const AxisBlock& x, const AxisBlock& y, const AxisBlock& z,
                                                  const TapBlock& t, const RowRequest& request, TapDerivativeBlock& d) {
  bool proven = kFusedHardware;
  for (const AxisBlock* b : {&x, &y, &z}) {
    proven = proven && factorsKeepQuotientProven(b->basis) && factorsKeepQuotientProven(b->deriv);
  }
  if (proven) {
    fillTapDerivativeBlock<kFusedHardware>(x, y, z, t, request, d);
  } else {
    fillTapDerivativeBlock<false>(x, y, z, t, request, d);
  }
}

// kChannels channels in one pass over the taps, which reads each tap's
// index and weight once for all of them. Each lane's sum of each channel
// still runs over the taps in tap order, starting from 0.
// kAhead: other channels' rows of the same block are requested during the
// sum; a separate loop without them keeps the usual case free of the test.
template <int kChannels, bool kAhead>
KERNEL_ALWAYS_INLINE void sumChannels(const TapBlock& t, const double* const coef[kChannels], const RowRequest& ahead,
                                      double value[kChannels][kBlock]) {
  for (int c = 0; c < kChannels; ++c) {
    for (int p = 0; p < kBlock; ++p) value[c][p] = 0.0;
  }
  for (int n = 0; n < kTapCount; ++n) {
    if (kAhead && n % 4 == 0) requestRow(t, ahead, n / 4);
    for (int c = 0; c < kChannels; ++c) {
      for (int p = 0; p < kBlock; ++p) value[c][p] = value[c][p] + coef[c][t.index[n][p]] * t.weight[n][p];
    }
  }
}

template <int kChannels>
KERNEL_ALWAYS_INLINE void sampleChannelsBlock(const TapBlock& t, const double* const coef[kChannels],
                                              const RowRequest& ahead, double value[kChannels][kBlock]) {
  if (ahead.coef) {
    sumChannels<kChannels, true>(t, coef, ahead, value);
  } else {
    sumChannels<kChannels, false>(t, coef, ahead, value);
  }
}

template <bool kAhead>
KERNEL_ALWAYS_INLINE void sumWithGradient(const TapBlock& t, const double* coef, const TapDerivativeBlock& d,
                                          const RowRequest& ahead, double value[kBlock], double gradient[3][kBlock]) {
  for (int p = 0; p < kBlock; ++p) value[p] = gradient[0][p] = gradient[1][p] = gradient[2][p] = 0.0;
  for (int n = 0; n < kTapCount; ++n) {
    if (kAhead && n % 4 == 0) requestRow(t, ahead, n / 4);
    for (int p = 0; p < kBlock; ++p) {
      const double c = coef[t.index[n][p]];
      value[p] = value[p] + c * t.weight[n][p];
      gradient[0][p] = gradient[0][p] + c * d.along[0][n][p];
      gradient[1][p] = gradient[1][p] + c * d.along[1][n][p];
      gradient[2][p] = gradient[2][p] + c * d.along[2][n][p];
    }
  }
}

KERNEL_ALWAYS_INLINE void sampleChannelBlock(const TapBlock& t, const double* coef, const TapDerivativeBlock& d,
                                             const RowRequest& ahead, double value[kBlock],
                                             double gradient[3][kBlock]) {
  if (ahead.coef) {
    sumWithGradient<true>(t, coef, d, ahead, value, gradient);
  } else {
    sumWithGradient<false>(t, coef, d, ahead, value, gradient);
  }
}

// ---- One channel's value and gradient, row by row -------------------------
// Row (ky, kz) of a point, taps 16 kz + 4 ky + kx, is its four x-neighbours.
// When the point's x nodes are unclamped they lie side by side in the
// coefficients: one load brings a row, and a transpose of four points' rows
// puts the taps into lanes, in place of a load per tap and lane.

// Four consecutive doubles; GCC and Clang lower it to the target's vectors.
typedef double RowVector __attribute__((vector_size(4 * sizeof(double))));

// Whether every lane's x nodes are four consecutive ones, none clamped. An
// int, not a bool, so that the test vectorises.
KERNEL_ALWAYS_INLINE bool rowsAreWhole(const AxisBlock& x) {
  int clamped = 0;
  for (int p = 0; p < kBlock; ++p) clamped |= x.nodes[3][p] - x.nodes[0][p] != 3;
  return clamped == 0;
}

// Where each of a block's 16 rows lies, row 4 kz + ky, lane by lane: the
// indices of its first and last tap.
struct RowBlock {
  int32_t first[16][kBlock];
  int32_t last[16][kBlock];
};

// (z ny + y) nx + x as z ny nx + y nx + x: the same integer, and no term
// exceeds the index of the last coefficient, so none overflows.
KERNEL_ALWAYS_INLINE void buildRowBlock(const AxisBlock& x, const AxisBlock& y, const AxisBlock& z, int32_t nx,
                                        int32_t ny, RowBlock& r) {
  int32_t plane[4][kBlock], line[4][kBlock];
  for (int k = 0; k < 4; ++k) {
    for (int p = 0; p < kBlock; ++p) {
      plane[k][p] = (z.nodes[k][p] * ny) * nx;
      line[k][p] = y.nodes[k][p] * nx;
    }
  }
  for (int kz = 0; kz < 4; ++kz) {
    for (int ky = 0; ky < 4; ++ky) {
      for (int p = 0; p < kBlock; ++p) {
        const int32_t start = plane[kz][p] + line[ky][p];
        r.first[4 * kz + ky][p] = start + x.nodes[0][p];
        r.last[4 * kz + ky][p] = start + x.nodes[3][p];
      }
    }
  }
}

// Requests one row of every lane: its first and last tap name both lines
// that it may span.
KERNEL_ALWAYS_INLINE void requestRow(const RowBlock& r, int row, const double* coef) {
  for (int p = 0; p < kBlock; ++p) {
    __builtin_prefetch(coef + r.first[row][p]);
    __builtin_prefetch(coef + r.last[row][p]);
  }
}

// Four lanes at a time in the sums, as vectors: their sums, factors and
// taps then stay in registers (eight lanes of four sums do not fit).
constexpr int kRowLanes = 4;
constexpr int kRowSteps = 16 * kBlock / kRowLanes;

KERNEL_ALWAYS_INLINE void loadLanes(const double* p, RowVector& v) { std::memcpy(&v, p, sizeof v); }
KERNEL_ALWAYS_INLINE void storeLanes(const RowVector& v, double* p) { std::memcpy(p, &v, sizeof v); }

// Tap kx of row first (lanes g .. g + 3) into c[kx]: each lane's row in one
// load and a transpose when no lane is clamped (kAllWhole), else tap by tap.
template <bool kAllWhole>
KERNEL_ALWAYS_INLINE void rowTaps(const double* coef, const int32_t first[kBlock], const AxisBlock& x, int g,
                                  RowVector c[4]) {
  if (!kAllWhole) {
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < kRowLanes; ++i) c[k][i] = coef[first[g + i] + (x.nodes[k][g + i] - x.nodes[0][g + i])];
    }
    return;
  }
  RowVector r0, r1, r2, r3;
  loadLanes(coef + first[g], r0);
  loadLanes(coef + first[g + 1], r1);
  loadLanes(coef + first[g + 2], r2);
  loadLanes(coef + first[g + 3], r3);
  const RowVector even01 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
  const RowVector odd01 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
  const RowVector even23 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
  const RowVector odd23 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
  c[0] = __builtin_shufflevector(even01, even23, 0, 1, 4, 5);
  c[1] = __builtin_shufflevector(odd01, odd23, 0, 1, 4, 5);
  c[2] = __builtin_shufflevector(even01, even23, 2, 3, 6, 7);
  c[3] = __builtin_shufflevector(odd01, odd23, 2, 3, 6, 7);
}

// byStencilNorm lane by lane.
template <bool kFused>
KERNEL_ALWAYS_INLINE void byStencilNormLanes(const RowVector& x, RowVector& q) {
  if (kFused) {
    const RowVector tail = x * RowVector{kStencilReciprocalTail, kStencilReciprocalTail, kStencilReciprocalTail,
                                         kStencilReciprocalTail};
    for (int i = 0; i < kRowLanes; ++i) q[i] = std::fma(x[i], kStencilReciprocal, tail[i]);
  } else {
    q = x / RowVector{kStencilNorm, kStencilNorm, kStencilNorm, kStencilNorm};
  }
}

// The weights and weight derivatives are formed as the taps are summed,
// each with the operations of buildTapBlock and buildTapDerivativeBlock:
// the xy products are shared by the four z nodes (x.basis * y.basis is
// y.basis * x.basis, so the z derivative's product is the weight's).
template <bool kFused, bool kAllWhole, class EachRow>
KERNEL_ALWAYS_INLINE void sumRowsWithGradient(const AxisBlock& x, const AxisBlock& y, const AxisBlock& z,
                                              const RowBlock& rows, const double* coef, EachRow& eachRow,
                                              double value[kBlock], double gradient[3][kBlock]) {
  double xy[4][4][kBlock], dx_y[4][4][kBlock], x_dy[4][4][kBlock];
  for (int ky = 0; ky < 4; ++ky) {
    for (int kx = 0; kx < 4; ++kx) {
      for (int p = 0; p < kBlock; ++p) {
        xy[ky][kx][p] = y.basis[ky][p] * x.basis[kx][p];
        dx_y[ky][kx][p] = y.basis[ky][p] * x.deriv[kx][p];
        x_dy[ky][kx][p] = x.basis[kx][p] * y.deriv[ky][p];
      }
    }
  }
  for (int g = 0; g < kBlock; g += kRowLanes) {
    RowVector v = {0.0, 0.0, 0.0, 0.0}, gx = v, gy = v, gz = v;
    for (int kz = 0; kz < 4; ++kz) {
      RowVector zb, zd;
      loadLanes(z.basis[kz] + g, zb);
      loadLanes(z.deriv[kz] + g, zd);
      for (int ky = 0; ky < 4; ++ky) {
        eachRow(16 * (g / kRowLanes) + 4 * kz + ky);
        RowVector c[4];
        rowTaps<kAllWhole>(coef, rows.first[4 * kz + ky], x, g, c);
        for (int kx = 0; kx < 4; ++kx) {
          RowVector b, bx, by, w, along_x, along_y, along_z;
          loadLanes(xy[ky][kx] + g, b);
          loadLanes(dx_y[ky][kx] + g, bx);
          loadLanes(x_dy[ky][kx] + g, by);
          byStencilNormLanes<kFused>(b * zb, w);
          byStencilNormLanes<kFused>(bx * zb, along_x);
          byStencilNormLanes<kFused>(by * zb, along_y);
          byStencilNormLanes<kFused>(b * zd, along_z);
          v = v + c[kx] * w;
          gx = gx + c[kx] * along_x;
          gy = gy + c[kx] * along_y;
          gz = gz + c[kx] * along_z;
        }
      }
    }
    storeLanes(v, value + g);
    storeLanes(gx, gradient[0] + g);
    storeLanes(gy, gradient[1] + g);
    storeLanes(gz, gradient[2] + g);
  }
}

// The same with all eight lanes in one vector, for processors whose
// vectors hold eight doubles at full speed: the same operations lane by
// lane, so the same bits. eachRow runs before each row for steps 2r and
// 2r + 1 of row r = 4 kz + ky, in ascending order as above.
typedef double WideVector __attribute__((vector_size(kBlock * sizeof(double))));

KERNEL_ALWAYS_INLINE void loadLanes(const double* p, WideVector& v) { std::memcpy(&v, p, sizeof v); }
KERNEL_ALWAYS_INLINE void storeLanes(const WideVector& v, double* p) { std::memcpy(p, &v, sizeof v); }

template <bool kAllWhole>
KERNEL_ALWAYS_INLINE void rowTapsWide(const double* coef, const int32_t first[kBlock], const AxisBlock& x,
                                      WideVector c[4]) {
  RowVector low[4], high[4];
  rowTaps<kAllWhole>(coef, first, x, 0, low);
  rowTaps<kAllWhole>(coef, first, x, kRowLanes, high);
  for (int k = 0; k < 4; ++k) c[k] = __builtin_shufflevector(low[k], high[k], 0, 1, 2, 3, 4, 5, 6, 7);
}

template <bool kFused>
KERNEL_ALWAYS_INLINE void byStencilNormLanes(const WideVector& x, WideVector& q) {
  if (kFused) {
    const WideVector tail = x * kStencilReciprocalTail;
    for (int i = 0; i < kBlock; ++i) q[i] = std::fma(x[i], kStencilReciprocal, tail[i]);
  } else {
    q = x / kStencilNorm;
  }
}

template <bool kFused, bool kAllWhole, class EachRow>
KERNEL_ALWAYS_INLINE void sumRowsWithGradientWide(const AxisBlock& x, const AxisBlock& y, const AxisBlock& z,
                                                  const RowBlock& rows, const double* coef, EachRow& eachRow,
                                                  double value[kBlock], double gradient[3][kBlock]) {
  double xy[4][4][kBlock], dx_y[4][4][kBlock], x_dy[4][4][kBlock];
  for (int ky = 0; ky < 4; ++ky) {
    for (int kx = 0; kx < 4; ++kx) {
      for (int p = 0; p < kBlock; ++p) {
        xy[ky][kx][p] = y.basis[ky][p] * x.basis[kx][p];
        dx_y[ky][kx][p] = y.basis[ky][p] * x.deriv[kx][p];
        x_dy[ky][kx][p] = x.basis[kx][p] * y.deriv[ky][p];
      }
    }
  }
  WideVector v = {}, gx = v, gy = v, gz = v;
  for (int kz = 0; kz < 4; ++kz) {
    WideVector zb, zd;
    loadLanes(z.basis[kz], zb);
    loadLanes(z.deriv[kz], zd);
    for (int ky = 0; ky < 4; ++ky) {
      eachRow(2 * (4 * kz + ky));
      eachRow(2 * (4 * kz + ky) + 1);
      WideVector c[4];
      rowTapsWide<kAllWhole>(coef, rows.first[4 * kz + ky], x, c);
      for (int kx = 0; kx < 4; ++kx) {
        WideVector b, bx, by, w, along_x, along_y, along_z;
        loadLanes(xy[ky][kx], b);
        loadLanes(dx_y[ky][kx], bx);
        loadLanes(x_dy[ky][kx], by);
        byStencilNormLanes<kFused>(b * zb, w);
        byStencilNormLanes<kFused>(bx * zb, along_x);
        byStencilNormLanes<kFused>(by * zb, along_y);
        byStencilNormLanes<kFused>(b * zd, along_z);
        v = v + c[kx] * w;
        gx = gx + c[kx] * along_x;
        gy = gy + c[kx] * along_y;
        gz = gz + c[kx] * along_z;
      }
    }
  }
  storeLanes(v, value);
  storeLanes(gx, gradient[0]);
  storeLanes(gy, gradient[1]);
  storeLanes(gz, gradient[2]);
}

// One channel's value and gradient at the block's points: the bits of
// buildTapBlock, buildTapDerivativeBlock and sampleChannelBlock, without
// the tables. kFusedHardware as there: the fused quotient only when every
// factor keeps it proven.
// eachRow(step) runs before each row is summed, with step = 16 h + 4 kz + ky
// for the half h of the lanes (kRowSteps steps a block): other work spread
// between the rows, where it overlaps the sums (requests for another
// block's rows, spread instead of queued; a chain of dependent additions).
// kWide: all lanes in one vector (sumRowsWithGradientWide).
template <bool kFusedHardware, bool kWide = false, class EachRow>
KERNEL_ALWAYS_INLINE void sampleRowsWithGradient(const AxisBlock& x, const AxisBlock& y, const AxisBlock& z,
                                                 const RowBlock& rows, const double* coef, EachRow& eachRow,
                                                 double value[kBlock], double gradient[3][kBlock]) {
  bool proven = kFusedHardware;
  for (const AxisBlock* b : {&x, &y, &z}) {
    proven = proven && factorsKeepQuotientProven(b->basis) && factorsKeepQuotientProven(b->deriv);
  }
  const bool whole = rowsAreWhole(x);
  if (kWide) {
    if (proven && whole) {
      sumRowsWithGradientWide<kFusedHardware, true>(x, y, z, rows, coef, eachRow, value, gradient);
    } else if (proven) {
      sumRowsWithGradientWide<kFusedHardware, false>(x, y, z, rows, coef, eachRow, value, gradient);
    } else if (whole) {
      sumRowsWithGradientWide<false, true>(x, y, z, rows, coef, eachRow, value, gradient);
    } else {
      sumRowsWithGradientWide<false, false>(x, y, z, rows, coef, eachRow, value, gradient);
    }
    return;
  }
  if (proven) {
    if (whole) {
      sumRowsWithGradient<kFusedHardware, true>(x, y, z, rows, coef, eachRow, value, gradient);
    } else {
      sumRowsWithGradient<kFusedHardware, false>(x, y, z, rows, coef, eachRow, value, gradient);
    }
  } else if (whole) {
    sumRowsWithGradient<false, true>(x, y, z, rows, coef, eachRow, value, gradient);
  } else {
    sumRowsWithGradient<false, false>(x, y, z, rows, coef, eachRow, value, gradient);
  }
}

}  // namespace kernel
