#include "coefscatter/scatter_stencils.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/axis_stencil.h"
#include "kernel/code_path.h"
#include "kernel/stencil_quotient.h"
#include "kernel/work_team.h"

namespace coefscatter {

namespace {

constexpr int64_t kPointsPerPart = 4096;

// Coefficients (ix, iy, iz) with iz in [z0, z1) and iy in [y0, y1), every
// ix: one owner's, added by one thread. Their sums are kept in out[c], row
// (iz, iy) from ((iz - z0) plane_rows + iy - y0) X: the output itself, or
// an owner's own copy of its rows (no line of it shared with another
// owner, which would move between the cores at every store).
struct Box {
  int32_t z0, z1, y0, y1;
  double* out[3];
  int32_t plane_rows;
};

KERNEL_ALWAYS_INLINE std::size_t rowOf(const Box& box, int32_t nx, int32_t iz, int32_t iy) {
  return (static_cast<std::size_t>(iz - box.z0) * static_cast<std::size_t>(box.plane_rows) +
          static_cast<std::size_t>(iy - box.y0)) *
         static_cast<std::size_t>(nx);
}

// Every coefficient, in the output.
Box wholeBox(const StencilContext& ctx) {
  const std::size_t m = static_cast<std::size_t>(ctx.extent[0]) * static_cast<std::size_t>(ctx.extent[1]) *
                        static_cast<std::size_t>(ctx.extent[2]);
  return {0, ctx.extent[2], 0, ctx.extent[1], {ctx.scattered, ctx.scattered + m, ctx.scattered + 2 * m}, ctx.extent[1]};
}

KERNEL_ALWAYS_INLINE bool reaches(int32_t lo, int32_t hi, int32_t box_lo, int32_t box_hi) {
  return hi > box_lo && lo < box_hi;
}

// One point's taps inside the box, in tap order: z-layer, y-row, then the
// four x-neighbours. A row of four distinct nodes (unclamped in x) takes
// one component at a time; a clamped one, whose nodes repeat, tap by tap.
template <bool kFused>
KERNEL_ALWAYS_INLINE void addPointTaps(const StencilContext& ctx, const Box& box, const double (&w)[12],
                                       const int32_t (&s)[3], const double (&v)[3]) {
  const int32_t nx = ctx.extent[0], ny = ctx.extent[1], nz = ctx.extent[2];
  double* const* out = box.out;
  const bool x_distinct = s[0] >= 0 && s[0] <= nx - 4;
  for (int kz = 0; kz < 4; ++kz) {
    const int32_t iz = kernel::stencilNode(s[2], kz, nz);
    if (iz < box.z0 || iz >= box.z1) continue;
    for (int ky = 0; ky < 4; ++ky) {
      const int32_t iy = kernel::stencilNode(s[1], ky, ny);
      if (iy < box.y0 || iy >= box.y1) continue;
      // As the sampler forms a tap's weight: y times x, times z, over 216.
      double tap[4];
      for (int kx = 0; kx < 4; ++kx) tap[kx] = kernel::byStencilNorm<kFused>((w[4 + ky] * w[kx]) * w[8 + kz]);
      const std::size_t row = rowOf(box, nx, iz, iy);
      if (x_distinct) {
        for (int c = 0; c < 3; ++c) {
          double* o = out[c] + row + static_cast<std::size_t>(s[0]);
          for (int kx = 0; kx < 4; ++kx) o[kx] = v[c] * tap[kx] + o[kx];
        }
      } else {
        for (int kx = 0; kx < 4; ++kx) {
          const std::size_t i = row + static_cast<std::size_t>(kernel::stencilNode(s[0], kx, nx));
          for (int c = 0; c < 3; ++c) out[c][i] = v[c] * tap[kx] + out[c][i];
        }
      }
    }
  }
}

KERNEL_ALWAYS_INLINE bool unclamped(int32_t start, int32_t extent) { return start >= 0 && start <= extent - 4; }

KERNEL_ALWAYS_INLINE bool quotientProven(const double (&w)[12]) {
  int unproven = 0;
  for (int k = 0; k < 12; ++k) unproven |= !kernel::factorKeepsQuotientProven(w[k]);
  return unproven == 0;
}

KERNEL_ALWAYS_INLINE void loadPoint(const StencilContext& ctx, std::size_t p, double (&w)[12], double (&v)[3]) {
  const std::size_t n = static_cast<std::size_t>(ctx.npoints);
  for (int k = 0; k < 12; ++k) w[k] = ctx.stencil_weights[12 * p + k];
  for (int c = 0; c < 3; ++c) v[c] = ctx.point_values[p + c * n];
}

// The rows (z-layer, y-row) of a block that lie in the box, in tap order,
// each of four x-neighbours: 4 * count taps.
struct BoxRows {
  double* const* out;  // the box's
  int count;
  int kz[16], ky[16];
  std::size_t first[16];  // the row's first coefficient
};

// Points of a run whose tap weights are kept for the runs after it: a
// lattice's next run along x (the next tile) has the same stencils.
constexpr int kKeptPoints = 16;

// The tap weights in a box's rows of up to kKeptPoints points, with all
// they are a function of: the rows and the points' 12 stencil factors.
struct KeptTaps {
  int points = 0;  // 0: none kept
  int rows;
  int kz[16], ky[16];
  uint64_t factors[kKeptPoints][12];
  alignas(64) double tap[kKeptPoints][64];
};

KERNEL_ALWAYS_INLINE uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Whether points [p, p + count) in these rows have the kept weights: the
// same rows and the same factors, bit for bit.
KERNEL_ALWAYS_INLINE bool holdsTaps(const KeptTaps& kept, const StencilContext& ctx, const BoxRows& rows,
                                    std::size_t p, int count) {
  if (kept.points != count || kept.rows != rows.count) return false;
  int differ = 0;
  if (rows.count < 16) {
    for (int r = 0; r < rows.count; ++r) differ |= (kept.kz[r] ^ rows.kz[r]) | (kept.ky[r] ^ rows.ky[r]);
  }
  uint64_t bits = 0;
  const double* w = ctx.stencil_weights + 12 * p;
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < 12; ++k) bits |= bitsOf(w[12 * i + k]) ^ kept.factors[i][k];
  }
  return differ == 0 && bits == 0;
}

// As the sampler forms a tap's weight: y times x, times z, over 216.
template <bool kFusedHardware, int kRows>
KERNEL_ALWAYS_INLINE void keepTaps(const StencilContext& ctx, const BoxRows& rows, std::size_t p, int count,
                                   KeptTaps& kept) {
  const int nrows = kRows > 0 ? kRows : rows.count;
  const int taps = 4 * nrows;
  kept.points = count;
  kept.rows = rows.count;
  for (int r = 0; r < rows.count; ++r) {
    kept.kz[r] = rows.kz[r];
    kept.ky[r] = rows.ky[r];
  }
  for (int i = 0; i < count; ++i) {
    double w[12];
    for (int k = 0; k < 12; ++k) {
      w[k] = ctx.stencil_weights[12 * (p + i) + k];
      kept.factors[i][k] = bitsOf(w[k]);
    }
    alignas(64) double product[64];
    for (int r = 0; r < nrows; ++r) {
      const double by = w[4 + (kRows == 16 ? (r & 3) : rows.ky[r])], bz = w[8 + (kRows == 16 ? r >> 2 : rows.kz[r])];
      for (int kx = 0; kx < 4; ++kx) product[4 * r + kx] = (by * w[kx]) * bz;
    }
    double* tap = kept.tap[i];
    if (kFusedHardware && quotientProven(w)) {
      for (int t = 0; t < taps; ++t) tap[t] = kernel::byStencilNorm<true>(product[t]);
    } else {
      for (int t = 0; t < taps; ++t) tap[t] = kernel::byStencilNorm<false>(product[t]);
    }
    for (int t = taps; t % 8 != 0; ++t) tap[t] = 0.0;  // addKeptTaps's padding
  }
}

// Each tap's sum takes the points in turn: acc = v * tap + acc. Eight taps
// of the three components stay in registers across the points (taps is a
// multiple of 4; a last span of 4 is padded into unused accumulators).
KERNEL_ALWAYS_INLINE void addKeptTaps(const KeptTaps& kept, const double (&v)[3][kKeptPoints], int count, int taps,
                                      double (&acc)[3][64]) {
  constexpr int kSpan = 8;
  for (int t0 = 0; t0 < taps; t0 += kSpan) {
    double a[3][kSpan];
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < kSpan; ++k) a[c][k] = acc[c][t0 + k];
    }
    for (int i = 0; i < count; ++i) {
      for (int c = 0; c < 3; ++c) {
        const double vi = v[c][i];
        for (int k = 0; k < kSpan; ++k) a[c][k] = vi * kept.tap[i][t0 + k] + a[c][k];
      }
    }
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < kSpan; ++k) acc[c][t0 + k] = a[c][k];
    }
  }
}

// Points [p0, p1) have one start s, unclamped on every axis: no two of
// their taps share a coefficient, so the block's sums in the box stay here
// across the run and each still takes its taps in tap order (the run's
// points in turn), starting from the output's value. The run's weights
// come from `kept` when its points have the kept ones' stencils.
// kRows: the row count when it is known (16, a whole block), else 0.
template <bool kFusedHardware, int kRows>
KERNEL_ALWAYS_INLINE void addBlockRun(const StencilContext& ctx, const BoxRows& rows, std::size_t p0, std::size_t p1,
                                      KeptTaps& kept) {
  const std::size_t n = static_cast<std::size_t>(ctx.npoints);
  const int count = kRows > 0 ? kRows : rows.count;
  const int taps = 4 * count;
  alignas(64) double acc[3][64];
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < count; ++r) {
      for (int kx = 0; kx < 4; ++kx) acc[c][4 * r + kx] = rows.out[c][rows.first[r] + kx];
    }
    for (int t = taps; t % 8 != 0; ++t) acc[c][t] = 0.0;  // addKeptTaps's padding
  }
  for (std::size_t p = p0; p < p1; p += kKeptPoints) {
    const int points = p1 - p < static_cast<std::size_t>(kKeptPoints) ? static_cast<int>(p1 - p) : kKeptPoints;
    if (!holdsTaps(kept, ctx, rows, p, points)) keepTaps<kFusedHardware, kRows>(ctx, rows, p, points, kept);
    double v[3][kKeptPoints];
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < points; ++i) v[c][i] = ctx.point_values[p + i + c * n];
    }
    addKeptTaps(kept, v, points, taps, acc);
  }
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < count; ++r) {
      for (int kx = 0; kx < 4; ++kx) rows.out[c][rows.first[r] + kx] = acc[c][4 * r + kx];
    }
  }
}

// Loops over registers unrolled whole, so that their values stay in them.
#define UNROLL_WHOLE _Pragma("GCC unroll 8")

// Four coefficients along x, or four taps of a row: one register's worth.
typedef double Lanes __attribute__((vector_size(32)));

// By reference: a vector argument would change the baseline's calling
// convention (the compiler warns), though all of this is inlined.
KERNEL_ALWAYS_INLINE void loadLanes(const double* p, Lanes& v) { std::memcpy(&v, p, sizeof v); }

KERNEL_ALWAYS_INLINE void storeLanes(double* p, const Lanes& v) { std::memcpy(p, &v, sizeof v); }

// {a[1], a[2], a[3], next}: a permutation and a blend, not a trip through memory.
KERNEL_ALWAYS_INLINE void shiftLanes(Lanes& a, double next) {
  const Lanes b = {next, next, next, next};
#if defined(__clang__)
  a = __builtin_shufflevector(a, b, 1, 2, 3, 4);
#else
  typedef int64_t Index __attribute__((vector_size(32)));
  a = __builtin_shuffle(a, b, Index{1, 2, 3, 4});
#endif
}

// A stretch: k runs of `points` points each, run j from p0 + j * points
// with start (s + j, sy, sz), all with the kept weights. Coefficient x of a
// row (from the first run's start) takes runs x - 3 .. x in turn; its sum
// stays in a register from the run before its first to its last, and moves
// down one lane a run: it enters at lane 3 with its value in memory
// (untouched by the runs before) and leaves from lane 0, done. kRows rows
// of the box (1 or 2) at a time, the three components together.
template <int kRows>
KERNEL_ALWAYS_INLINE void addStretchRows(const StencilContext& ctx, const KeptTaps& kept, const BoxRows& rows, int r,
                                         std::size_t p0, int points, int64_t k) {
  const std::size_t n = static_cast<std::size_t>(ctx.npoints);
  constexpr int kSums = 3 * kRows;  // component c of row h at kRows * c + h
  double* row[kSums];
  Lanes sum[kSums];
  UNROLL_WHOLE for (int e = 0; e < kSums; ++e) {
    row[e] = rows.out[e / kRows] + rows.first[r + e % kRows];
    loadLanes(row[e], sum[e]);
  }
  const double* values = ctx.point_values + p0;
  for (int64_t j = 0; j < k; ++j, values += points) {
    for (int i = 0; i < points; ++i) {
      Lanes tap[kRows];
      UNROLL_WHOLE for (int h = 0; h < kRows; ++h) loadLanes(kept.tap[i] + 4 * (r + h), tap[h]);
      UNROLL_WHOLE for (int e = 0; e < kSums; ++e) {
        const double v = values[i + (e / kRows) * n];
        const Lanes vv = {v, v, v, v};
        sum[e] = vv * tap[e % kRows] + sum[e];
      }
    }
    // Lane 0 is done; lanes 1 to 3 are stored again later, the last time
    // from lane 0 or by the last run.
    UNROLL_WHOLE for (int e = 0; e < kSums; ++e) storeLanes(row[e] + j, sum[e]);
    if (j + 1 == k) break;
    UNROLL_WHOLE for (int e = 0; e < kSums; ++e) shiftLanes(sum[e], row[e][j + 4]);
  }
}

template <bool kFusedHardware, int kRows>
KERNEL_ALWAYS_INLINE void addStretch(const StencilContext& ctx, const BoxRows& rows, std::size_t p0, int points,
                                     int64_t k, KeptTaps& kept) {
  if (!holdsTaps(kept, ctx, rows, p0, points)) keepTaps<kFusedHardware, kRows>(ctx, rows, p0, points, kept);
  const int count = kRows > 0 ? kRows : rows.count;
  int r = 0;
  for (; count - r >= 2; r += 2) addStretchRows<2>(ctx, kept, rows, r, p0, points, k);
  if (r < count) addStretchRows<1>(ctx, kept, rows, r, p0, points, k);
}

// Whether the `points` points from q can be run k of a stretch from p0:
// start (s + k, sy, sz) and the stencils of the first run, bit for bit.
// Points after them with the same start are a run of their own, later.
KERNEL_ALWAYS_INLINE bool extendsStretch(const StencilContext& ctx, const int32_t (&s)[3], std::size_t p0,
                                         int points, int64_t k, std::size_t q, std::size_t end) {
  if (end - q < static_cast<std::size_t>(points)) return false;
  const int32_t* all = ctx.stencil_starts;
  const int32_t sx = s[0] + static_cast<int32_t>(k);
  int differ = 0;
  for (int i = 0; i < points; ++i) {
    differ |= (all[3 * (q + i)] ^ sx) | (all[3 * (q + i) + 1] ^ s[1]) | (all[3 * (q + i) + 2] ^ s[2]);
  }
  if (differ != 0) return false;
  uint64_t bits = 0;
  const double* a = ctx.stencil_weights + 12 * p0;
  const double* b = ctx.stencil_weights + 12 * q;
  for (int i = 0; i < 12 * points; ++i) bits |= bitsOf(a[i]) ^ bitsOf(b[i]);
  return bits == 0;
}

using Item = TableItem;

KERNEL_ALWAYS_INLINE int32_t itemEnd(const Item& it) {
  return it.first + it.points * (it.runs > 0 ? it.runs : 1);
}

// The item that starts at point q, among points [q, end): runs of points
// with one start (a deformation's points, eight a run at every voxel) as a
// block, a row of such runs with the same stencils as a stretch.
KERNEL_ALWAYS_INLINE Item itemAt(const StencilContext& ctx, int64_t q, int64_t end) {
  const int32_t* const all = ctx.stencil_starts;
  const int32_t nx = ctx.extent[0], ny = ctx.extent[1], nz = ctx.extent[2];
  const int32_t s[3] = {all[3 * q], all[3 * q + 1], all[3 * q + 2]};
  int64_t r = q + 1;
  while (r < end && all[3 * r] == s[0] && all[3 * r + 1] == s[1] && all[3 * r + 2] == s[2]) ++r;
  const int points = static_cast<int>(r - q);
  if (!unclamped(s[0], nx) || !unclamped(s[1], ny) || !unclamped(s[2], nz)) {
    return {static_cast<int32_t>(q), points, 0};
  }
  int64_t k = 1;
  if (points <= kKeptPoints && s[0] <= nx - 5) {
    while (s[0] + k <= nx - 4 && extendsStretch(ctx, s, static_cast<std::size_t>(q), points, k,
                                                static_cast<std::size_t>(q + k * points),
                                                static_cast<std::size_t>(end))) {
      ++k;
    }
  }
  return {static_cast<int32_t>(q), points, static_cast<int32_t>(k)};
}

// One item onto the box's coefficients, in tap order. kFusedHardware: the
// path has fused multiply-add; a point's weights take the fused quotient
// only when its factors keep it proven (kernel/stencil_quotient.h).
template <bool kFusedHardware>
KERNEL_ALWAYS_INLINE void addItem(const StencilContext& ctx, const Box& box, const Item& it, KeptTaps& kept) {
  const int32_t* const all = ctx.stencil_starts;
  const int32_t nx = ctx.extent[0], ny = ctx.extent[1], nz = ctx.extent[2];
  const std::size_t q = static_cast<std::size_t>(it.first);
  const int32_t s[3] = {all[3 * q], all[3 * q + 1], all[3 * q + 2]};
  if (!reaches(kernel::stencilNode(s[2], 0, nz), kernel::stencilNode(s[2], 3, nz) + 1, box.z0, box.z1) ||
      !reaches(kernel::stencilNode(s[1], 0, ny), kernel::stencilNode(s[1], 3, ny) + 1, box.y0, box.y1)) {
    return;
  }
  if (it.runs == 0) {
    for (std::size_t p = q; p < q + static_cast<std::size_t>(it.points); ++p) {
      double w[12], v[3];
      loadPoint(ctx, p, w, v);
      if (kFusedHardware && quotientProven(w)) {
        addPointTaps<true>(ctx, box, w, s, v);
      } else {
        addPointTaps<false>(ctx, box, w, s, v);
      }
    }
    return;
  }
  BoxRows rows;
  rows.out = box.out;
  rows.count = 0;
  for (int kz = 0; kz < 4; ++kz) {
    const int32_t iz = s[2] + kz;
    if (iz < box.z0 || iz >= box.z1) continue;
    for (int ky = 0; ky < 4; ++ky) {
      const int32_t iy = s[1] + ky;
      if (iy < box.y0 || iy >= box.y1) continue;
      rows.kz[rows.count] = kz;
      rows.ky[rows.count] = ky;
      rows.first[rows.count] = rowOf(box, nx, iz, iy) + static_cast<std::size_t>(s[0]);
      ++rows.count;
    }
  }
  if (it.runs > 1) {
    if (rows.count == 16) {
      addStretch<kFusedHardware, 16>(ctx, rows, q, it.points, it.runs, kept);
    } else {
      addStretch<kFusedHardware, 0>(ctx, rows, q, it.points, it.runs, kept);
    }
  } else if (rows.count == 16) {
    addBlockRun<kFusedHardware, 16>(ctx, rows, q, q + static_cast<std::size_t>(it.points), kept);
  } else {
    addBlockRun<kFusedHardware, 0>(ctx, rows, q, q + static_cast<std::size_t>(it.points), kept);
  }
}

// Points [begin, end) onto the box's coefficients, item by item.
template <bool kFusedHardware>
KERNEL_ALWAYS_INLINE void addPointsBody(const StencilContext& ctx, const Box& box, int64_t begin, int64_t end) {
  KeptTaps kept;
  for (int64_t q = begin; q < end;) {
    const Item it = itemAt(ctx, q, end);
    addItem<kFusedHardware>(ctx, box, it, kept);
    q = itemEnd(it);
  }
}

// Items found before, in point order, onto the box's coefficients.
template <bool kFusedHardware>
KERNEL_ALWAYS_INLINE void addItemsBody(const StencilContext& ctx, const Box& box, const Item* items, int32_t count) {
  KeptTaps kept;
  for (int32_t i = 0; i < count; ++i) addItem<kFusedHardware>(ctx, box, items[i], kept);
}

void addPointsBaseline(const StencilContext& ctx, const Box& box, int64_t begin, int64_t end) {
  addPointsBody<kernel::kBaselineHasFma>(ctx, box, begin, end);
}

#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 void addPointsAvx2(const StencilContext& ctx, const Box& box, int64_t begin, int64_t end) {
  addPointsBody<true>(ctx, box, begin, end);
}
#endif

void addItemsBaseline(const StencilContext& ctx, const Box& box, const Item* items, int32_t count) {
  addItemsBody<kernel::kBaselineHasFma>(ctx, box, items, count);
}

#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 void addItemsAvx2(const StencilContext& ctx, const Box& box, const Item* items, int32_t count) {
  addItemsBody<true>(ctx, box, items, count);
}
#endif

using AddPointsFn = void (*)(const StencilContext&, const Box&, int64_t, int64_t);
using AddItemsFn = void (*)(const StencilContext&, const Box&, const Item*, int32_t);

AddItemsFn addItemsFunction(kernel::CodePath path) {
#if KERNEL_HAS_VECTOR_PATHS
  if (path != kernel::CodePath::Baseline && kernel::supports(kernel::CodePath::Avx2)) return addItemsAvx2;
#endif
  (void)path;
  return addItemsBaseline;
}

AddPointsFn addPointsFunction(kernel::CodePath path) {
#if KERNEL_HAS_VECTOR_PATHS
  if (path != kernel::CodePath::Baseline && kernel::supports(kernel::CodePath::Avx2)) return addPointsAvx2;
#endif
  (void)path;
  return addPointsBaseline;
}

// A part's points as items, in point order, and the nodes they reach.
KERNEL_ALWAYS_INLINE PartSpan planBody(const StencilContext& ctx, const kernel::ItemRange& r, Item* items,
                                       int32_t& count) {
  PartSpan span = {ctx.extent[2], 0, ctx.extent[1], 0};
  count = 0;
  for (int64_t q = r.begin; q < r.end;) {
    const Item it = itemAt(ctx, q, r.end);
    items[count++] = it;
    q = itemEnd(it);
    const int32_t* st = ctx.stencil_starts + 3 * static_cast<std::size_t>(it.first);
    const int32_t sy = st[1], sz = st[2];
    const int32_t zlo = kernel::stencilNode(sz, 0, ctx.extent[2]), zhi = kernel::stencilNode(sz, 3, ctx.extent[2]) + 1;
    const int32_t ylo = kernel::stencilNode(sy, 0, ctx.extent[1]), yhi = kernel::stencilNode(sy, 3, ctx.extent[1]) + 1;
    span.zlo = zlo < span.zlo ? zlo : span.zlo;
    span.zhi = zhi > span.zhi ? zhi : span.zhi;
    span.ylo = ylo < span.ylo ? ylo : span.ylo;
    span.yhi = yhi > span.yhi ? yhi : span.yhi;
  }
  return span;
}

PartSpan planBaseline(const StencilContext& ctx, const kernel::ItemRange& r, Item* items, int32_t& count) {
  return planBody(ctx, r, items, count);
}

#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 PartSpan planAvx2(const StencilContext& ctx, const kernel::ItemRange& r, Item* items,
                                     int32_t& count) {
  return planBody(ctx, r, items, count);
}
#endif

using PlanFn = PartSpan (*)(const StencilContext&, const kernel::ItemRange&, Item*, int32_t&);

PlanFn planFunction(kernel::CodePath path) {
#if KERNEL_HAS_VECTOR_PATHS
  if (path != kernel::CodePath::Baseline && kernel::supports(kernel::CodePath::Avx2)) return planAvx2;
#endif
  (void)path;
  return planBaseline;
}

}  // namespace

void scatterStencils(const StencilContext& ctx, int32_t threads, kernel::CodePath path) {
  const int64_t parts = kernel::partCount(ctx.npoints, kPointsPerPart);
  const int32_t used = kernel::threadsForParts(threads, parts);
  if (used == 1) {
    addPointsFunction(path)(ctx, wholeBox(ctx), 0, ctx.npoints);
    return;
  }
  kernel::WorkTeam team(used);
  scatterStencils(ctx, team, path);
}

namespace {

// Owners a thread at most: the team takes them in turn, so that a long
// one is followed by short ones.
constexpr int64_t kOwnersPerThread = 3;
// Rows a band and planes a chunk at least: a lattice row's item reaches 4
// of each, and each box it reaches forms its weights again. On WarpPower's
// slices of the 128^3 lattice (4 planes by 19 rows reached, 15 threads),
// bands of 1, 2 and 4 rows across the planes and bands of single planes
// took 0.039, 0.033, 0.029 and 0.054 s of the threads' time a call (one
// thread alone: 0.030 s), at the same wall time.
constexpr int64_t kBandRows = 4;
constexpr int64_t kChunkPlanes = 4;

}  // namespace

// Sized at construction: resize() would instantiate a member that the
// standard library's headers export from the module.
OwnedScatter::OwnedScatter(int32_t capacity, int32_t threads, kernel::CodePath path)
    : path_(path),
      capacity_(capacity),
      threads_(threads),
      spans_(threads > 1 ? static_cast<std::size_t>(kernel::partCount(capacity, kPlanPoints)) : 0),
      counts_(spans_.size()) {}

OwnedScatter::OwnedScatter(const StencilContext& ctx, kernel::WorkTeam& team, kernel::CodePath path)
    : OwnedScatter(ctx.npoints, team.size(), path) {
  target(ctx);
  auto plan = [&](int64_t j) { planPart(j); };
  if (!whole_) team.run(parts_, plan);
  divide();
}

void OwnedScatter::target(const StencilContext& ctx) {
  ctx_ = ctx;
  parts_ = kernel::partCount(ctx.npoints, kPlanPoints);
  owners_ = 0;
  // One owner, every coefficient and every point, on one thread or one part.
  whole_ = threads_ < 2 || parts_ < 2;
  if (!whole_ && !items_) items_.reset(new TableItem[static_cast<std::size_t>(capacity_)]);
}

// Each point read once here: the owners then take the items that reach
// them, not the points.
void OwnedScatter::planPart(int64_t j) {
  if (whole_) return;
  const std::size_t at = static_cast<std::size_t>(j);
  spans_[at] = planFunction(path_)(ctx_, kernel::partItems(j, ctx_.npoints, kPlanPoints),
                                   items_.get() + at * kPlanPoints, counts_[at]);
}

// Owners are boxes of the nodes that the points reach: bands of y-rows
// across chunks of z-planes. A lattice row's item reaches 4 planes by 4
// rows; a box that holds several of them takes them in one visit (the tap
// weights formed once, two rows at a time), so the planes are cut only
// when the bands alone give too few owners.
void OwnedScatter::divide() {
  if (whole_) {
    owners_ = ctx_.npoints > 0 ? 1 : 0;
    return;
  }
  PartSpan reach = {ctx_.extent[2], 0, ctx_.extent[1], 0};
  for (int64_t j = 0; j < parts_; ++j) {
    const PartSpan& sp = spans_[static_cast<std::size_t>(j)];
    reach.zlo = sp.zlo < reach.zlo ? sp.zlo : reach.zlo;
    reach.zhi = sp.zhi > reach.zhi ? sp.zhi : reach.zhi;
    reach.ylo = sp.ylo < reach.ylo ? sp.ylo : reach.ylo;
    reach.yhi = sp.yhi > reach.yhi ? sp.yhi : reach.yhi;
  }
  if (reach.zhi <= reach.zlo || reach.yhi <= reach.ylo) return;
  const int64_t wanted = kOwnersPerThread * threads_;
  const int64_t rows = reach.yhi - reach.ylo, planes = reach.zhi - reach.zlo;
  const int64_t most_bands = (rows + kBandRows - 1) / kBandRows;
  const int64_t bands = most_bands < wanted ? most_bands : wanted;
  const int64_t most_chunks = (planes + kChunkPlanes - 1) / kChunkPlanes;
  const int64_t chunks = (wanted + bands - 1) / bands;
  reach_ = reach;
  bands_ = static_cast<int32_t>(bands);
  chunks_ = static_cast<int32_t>(chunks < most_chunks ? chunks : most_chunks);
  owners_ = int64_t{bands_} * chunks_;
}

namespace {

// The box's rows of the output into its own copy (in), or back (out).
void copyRows(const StencilContext& ctx, const Box& box, bool in) {
  const int32_t nx = ctx.extent[0], ny = ctx.extent[1];
  const std::size_t m = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) *
                        static_cast<std::size_t>(ctx.extent[2]);
  const std::size_t bytes = static_cast<std::size_t>(nx) * sizeof(double);
  for (int c = 0; c < 3; ++c) {
    for (int32_t iz = box.z0; iz < box.z1; ++iz) {
      for (int32_t iy = box.y0; iy < box.y1; ++iy) {
        double* whole = ctx.scattered + c * m + (static_cast<std::size_t>(iz) * ny + static_cast<std::size_t>(iy)) * nx;
        double* own = box.out[c] + rowOf(box, nx, iz, iy);
        if (in) {
          std::memcpy(own, whole, bytes);
        } else {
          std::memcpy(whole, own, bytes);
        }
      }
    }
  }
}

}  // namespace

void OwnedScatter::addOwner(int64_t owner) const {
  if (whole_) {
    addPointsFunction(path_)(ctx_, wholeBox(ctx_), 0, ctx_.npoints);
    return;
  }
  const AddItemsFn addItems = addItemsFunction(path_);
  const int64_t chunk = owner / bands_, band = owner % bands_;
  const int64_t planes = reach_.zhi - reach_.zlo, rows = reach_.yhi - reach_.ylo;
  Box box = {reach_.zlo + static_cast<int32_t>(chunk * planes / chunks_),
             reach_.zlo + static_cast<int32_t>((chunk + 1) * planes / chunks_),
             reach_.ylo + static_cast<int32_t>(band * rows / bands_),
             reach_.ylo + static_cast<int32_t>((band + 1) * rows / bands_),
             {nullptr, nullptr, nullptr},
             0};
  box.plane_rows = box.y1 - box.y0;
  const std::size_t cells = static_cast<std::size_t>(box.z1 - box.z0) * static_cast<std::size_t>(box.plane_rows) *
                            static_cast<std::size_t>(ctx_.extent[0]);
  std::vector<double> own(3 * cells);
  for (int c = 0; c < 3; ++c) box.out[c] = own.data() + c * cells;
  copyRows(ctx_, box, true);
  for (int64_t j = 0; j < parts_; ++j) {
    const PartSpan& sp = spans_[static_cast<std::size_t>(j)];
    if (!reaches(sp.zlo, sp.zhi, box.z0, box.z1) || !reaches(sp.ylo, sp.yhi, box.y0, box.y1)) continue;
    const std::size_t at = static_cast<std::size_t>(j);
    addItems(ctx_, box, items_.get() + at * kPlanPoints, counts_[at]);
  }
  copyRows(ctx_, box, false);
}

void scatterStencils(const StencilContext& ctx, kernel::WorkTeam& team, kernel::CodePath path, void (*aside)(void*),
                     void* aside_context) {
  const OwnedScatter scatter(ctx, team, path);
  auto asideNow = [&] {
    if (aside) aside(aside_context);
  };
  auto addOwner = [&](int64_t o) { scatter.addOwner(o); };
  team.runBeside(scatter.owners(), addOwner, asideNow);
}

int64_t firstBadStart(const StencilContext& ctx, int32_t threads) {
  const int64_t parts = kernel::partCount(ctx.npoints, kPointsPerPart);
  return kernel::firstInOrder(threads, parts, [&](int64_t j) -> int64_t {
    const kernel::ItemRange r = kernel::partItems(j, ctx.npoints, kPointsPerPart);
    for (int64_t k = 3 * r.begin; k < 3 * r.end; ++k) {
      const int32_t s = ctx.stencil_starts[k];
      if (s < -3 || s > ctx.extent[k % 3]) return k;
    }
    return -1;
  });
}

}  // namespace coefscatter
