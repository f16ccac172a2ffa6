#include "coefscatter/scatter_threads.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/code_path.h"
#include "kernel/work_team.h"

namespace coefscatter {

namespace {

// Taps a part of the table, and parts a batch: a batch's lists (16 MiB)
// stay in the shared cache between sorting and adding.
constexpr int64_t kTapsPerPart = int64_t{1} << 14;
constexpr int64_t kPartsPerBatch = 64;

// Owners are ranges of 2^shift coefficients, at least 8 (three lines of the
// interleaved buffer, so that no line has two owners), about eight a
// thread: taps crowd on some coefficients, and small owners even out.
struct Owners {
  int32_t shift;
  int32_t count;
};

Owners divideCoefficients(int32_t m, int32_t threads) {
  Owners o = {3, 0};
  while ((int64_t{1} << o.shift) * 8 * threads < m) ++o.shift;
  o.count = static_cast<int32_t>((int64_t(m) + (int64_t{1} << o.shift) - 1) >> o.shift);
  return o;
}

// A tap as its owner adds it: copied out of the table when it is sorted,
// so that each owner reads its own taps in one stream.
struct SortedTap {
  double weight;
  int32_t index;
  int32_t point;
};

// One batch of parts: each part's taps, sorted by owner, in tap order within
// an owner. taps holds owner o's taps of part j from offset[o * parts + j].
struct Batch {
  std::vector<int64_t> count;   // [part][owner]
  std::vector<int64_t> offset;  // [owner][part], then one past the end
  std::vector<SortedTap> taps;
};

// ---- Tables of unclamped 4 x 4 x 4 blocks (a deformation at every voxel) ----
//
// A block's 16 taps of one z-layer lie in one z-plane of the coefficient
// grid, and in 16 consecutive weights (two lines). Owners here are ranges
// of whole planes: each takes, point after point, the layers that fall in
// its planes, so the table is read about once in all, and a run of points
// with one block keeps a layer's 48 sums in registers across the run. Each
// coefficient still adds its taps in tap order.

// Each point's block base, or -1 when its taps are not such a block with
// the table's strides (sx, sxy: the first block's).
struct Blocks {
  int32_t sx = 0, sxy = 0;
  std::vector<int32_t> base;
  int64_t others = 0;
};

Blocks findBlocks(const ScatterContext& ctx, kernel::WorkTeam& team) {
  Blocks b;
  b.others = ctx.npoints;
  // The strides come from the first block among the first points; a table
  // without one there is taken for one of another kind.
  const int32_t look = ctx.npoints < 4096 ? ctx.npoints : 4096;
  int32_t first = 0;
  while (first < look && !isDistinctBlock(ctx.tap_indices + 64 * static_cast<std::size_t>(first))) ++first;
  if (first == look) return b;
  const int32_t* col = ctx.tap_indices + 64 * static_cast<std::size_t>(first);
  b.sx = col[4] - col[0];
  b.sxy = col[16] - col[0];
  b.base = std::vector<int32_t>(static_cast<std::size_t>(ctx.npoints));
  constexpr int64_t kPointsPerPart = 8192;
  const int64_t parts = kernel::partCount(ctx.npoints, kPointsPerPart);
  std::vector<int64_t> others(static_cast<std::size_t>(parts));
  auto findPart = [&](int64_t part) {
    const kernel::ItemRange r = kernel::partItems(part, ctx.npoints, kPointsPerPart);
    int64_t count = 0;
    for (int64_t p = r.begin; p < r.end; ++p) {
      const int32_t* c = ctx.tap_indices + 64 * p;
      // A point equal to the one before is the same block.
      const bool same = p > r.begin && b.base[p - 1] >= 0 && std::memcmp(c, c - 64, 64 * sizeof(int32_t)) == 0;
      const bool block = same || (c[4] - c[0] == b.sx && c[16] - c[0] == b.sxy && isDistinctBlock(c));
      b.base[p] = block ? c[0] : -1;
      count += !block;
    }
    others[part] = count;
  };
  team.run(parts, findPart);
  b.others = 0;
  for (int64_t c : others) b.others += c;
  return b;
}

KERNEL_ALWAYS_INLINE void addLayerRunBody(const ScatterContext& ctx, double* sums, int32_t first, int32_t sx,
                                          int32_t layer, int32_t p0, int32_t p1) {
  const std::size_t n = static_cast<std::size_t>(ctx.npoints);
  std::size_t row[16];
  for (int t = 0; t < 16; ++t) row[t] = 3 * static_cast<std::size_t>(first + (t & 3) + sx * (t >> 2));
  // One component at a time: its 16 sums and a point's 16 weights fit in
  // the registers.
  for (std::size_t c = 0; c < 3; ++c) {
    double acc[16];
    for (int t = 0; t < 16; ++t) acc[t] = sums[row[t] + c];
    for (std::size_t p = static_cast<std::size_t>(p0); p != static_cast<std::size_t>(p1); ++p) {
      const double* w = ctx.tap_weights + 64 * p + 16 * layer;
      // The layer's lines a run ahead: an owner reads two lines in eight,
      // which the hardware's streams do not follow.
      if (c == 0) {
        __builtin_prefetch(w + 64 * 16);
        __builtin_prefetch(w + 64 * 16 + 8);
      }
      const double v = ctx.point_values[p + c * n];
      for (int t = 0; t < 16; ++t) acc[t] = v * w[t] + acc[t];
    }
    for (int t = 0; t < 16; ++t) sums[row[t] + c] = acc[t];
  }
}

void addLayerRunBaseline(const ScatterContext& ctx, double* sums, int32_t first, int32_t sx, int32_t layer,
                         int32_t p0, int32_t p1) {
  addLayerRunBody(ctx, sums, first, sx, layer, p0, p1);
}

#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 void addLayerRunAvx2(const ScatterContext& ctx, double* sums, int32_t first, int32_t sx,
                                        int32_t layer, int32_t p0, int32_t p1) {
  addLayerRunBody(ctx, sums, first, sx, layer, p0, p1);
}
#endif

using LayerRunFn = void (*)(const ScatterContext&, double*, int32_t, int32_t, int32_t, int32_t, int32_t);

LayerRunFn layerRunFunction(kernel::CodePath path) {
#if KERNEL_HAS_VECTOR_PATHS
  if (path != kernel::CodePath::Baseline && kernel::supports(kernel::CodePath::Avx2)) return addLayerRunAvx2;
#endif
  (void)path;
  return addLayerRunBaseline;
}

// Point p's taps [t0, t1) whose coefficients lie in [lo, hi), in tap order.
void addTapsInRange(const ScatterContext& ctx, double* sums, int64_t p, int t0, int t1, int64_t lo, int64_t hi) {
  const std::size_t n = static_cast<std::size_t>(ctx.npoints);
  const double v[3] = {ctx.point_values[p], ctx.point_values[p + n], ctx.point_values[p + 2 * n]};
  for (int t = t0; t < t1; ++t) {
    const int64_t k = 64 * p + t;
    const int32_t i = ctx.tap_indices[k];
    if (i < lo || i >= hi) continue;
    double* row = sums + 3 * static_cast<std::size_t>(i);
    for (int c = 0; c < 3; ++c) row[c] = v[c] * ctx.tap_weights[k] + row[c];
  }
}

// One owner, coefficients [lo, hi): every point in order, a run of one
// block at a time; a layer outside the owner's planes is skipped, one
// across their edge (none, when the planes are whole) goes tap by tap.
void addOwnerLayers(const ScatterContext& ctx, double* sums, const Blocks& blocks, int64_t lo, int64_t hi,
                    LayerRunFn addLayerRun) {
  const int64_t span = 3 + 3 * static_cast<int64_t>(blocks.sx);
  const int64_t reach = span + 3 * static_cast<int64_t>(blocks.sxy);
  for (int32_t p = 0, q; p < ctx.npoints; p = q) {
    const int32_t b = blocks.base[p];
    for (q = p + 1; b >= 0 && q < ctx.npoints && blocks.base[q] == b;) ++q;
    if (b < 0) {
      addTapsInRange(ctx, sums, p, 0, 64, lo, hi);
      continue;
    }
    if (b + reach < lo || b >= hi) continue;
    for (int32_t layer = 0; layer < 4; ++layer) {
      const int64_t first = b + static_cast<int64_t>(blocks.sxy) * layer;
      if (first + span < lo || first >= hi) continue;
      if (first >= lo && first + span < hi) {
        addLayerRun(ctx, sums, static_cast<int32_t>(first), blocks.sx, layer, p, q);
      } else {
        for (int32_t r = p; r < q; ++r) addTapsInRange(ctx, sums, r, 16 * layer, 16 * layer + 16, lo, hi);
      }
    }
  }
}

// The private buffer, cleared, starting on a line: lines are an owner's
// alone (owners' ranges are multiples of 8 coefficients or of a plane).
double* ownersBuffer(std::vector<double>& buf, std::size_t m) {
  buf = std::vector<double>(3 * m + 8, 0.0);
  return reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(buf.data()) + 63) & ~std::uintptr_t{63});
}

// The buffer onto the output, owner by owner (ranges of `width`
// coefficients): one addition an element.
void addBuffer(const ScatterContext& ctx, const double* sums, int64_t width, int32_t owners, kernel::WorkTeam& team) {
  const std::size_t m = static_cast<std::size_t>(ctx.ncoefs);
  double* const out[3] = {ctx.scattered, ctx.scattered + m, ctx.scattered + 2 * m};
  auto addIn = [&](int64_t o) {
    const std::size_t begin = static_cast<std::size_t>(o * width);
    const std::size_t end = begin + static_cast<std::size_t>(width) < m ? begin + static_cast<std::size_t>(width) : m;
    for (std::size_t i = begin; i < end; ++i) {
      for (std::size_t c = 0; c < 3; ++c) out[c][i] = sums[3 * i + c] + out[c][i];
    }
  };
  team.run(owners, addIn);
}

}  // namespace

void scatterAll(const ScatterContext& ctx, int32_t threads, kernel::CodePath path) {
  const int64_t taps = 64 * static_cast<int64_t>(ctx.npoints);
  const int64_t parts = kernel::partCount(taps, kTapsPerPart);
  const int32_t used = kernel::threadsForParts(threads, parts);
  if (used == 1 || ctx.ncoefs == 0) {
    scatterRange(ctx, 0, static_cast<int32_t>(taps), path);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(ctx.npoints);
  const std::size_t m = static_cast<std::size_t>(ctx.ncoefs);
  kernel::WorkTeam team(used);
  std::vector<double> buf;

  // Tables of blocks with few points of other shapes (each owner reads
  // those whole): by planes, two owners a thread (measured on a
  // deformation's table at every voxel: 1.6 times one thread on 2, 3.2 on
  // 8 and 16; a grid of few planes has few owners).
  const Blocks blocks = findBlocks(ctx, team);
  const int32_t plane_owners = 2 * team.size();
  if (blocks.sxy > 0 && blocks.others * plane_owners <= ctx.npoints) {
    const int64_t planes = (ctx.ncoefs + blocks.sxy - 1) / blocks.sxy;
    const int64_t width = (planes + plane_owners - 1) / plane_owners * blocks.sxy;
    const LayerRunFn addLayerRun = layerRunFunction(path);
    double* const sums = ownersBuffer(buf, m);
    auto addOwner = [&](int64_t o) {
      const int64_t lo = o * width, hi = lo + width < ctx.ncoefs ? lo + width : ctx.ncoefs;
      if (lo < hi) addOwnerLayers(ctx, sums, blocks, lo, hi, addLayerRun);
    };
    team.run(plane_owners, addOwner);
    addBuffer(ctx, sums, width, plane_owners, team);
    return;
  }
  // Other tables: the taps sorted into their owners' lists, about three
  // passes over the table; with fewer threads than this one is faster
  // (measured).
  constexpr int32_t kFewestThreads = 6;
  if (team.size() < kFewestThreads) {
    scatterRange(ctx, 0, static_cast<int32_t>(taps), path);
    return;
  }
  const Owners owners = divideCoefficients(ctx.ncoefs, team.size());
  const int64_t span = int64_t{1} << owners.shift;
  double* const sums = ownersBuffer(buf, m);

  // Sized at construction (resize() would add exported symbols).
  Batch b = {std::vector<int64_t>(static_cast<std::size_t>(kPartsPerBatch * owners.count)),
             std::vector<int64_t>(static_cast<std::size_t>(kPartsPerBatch * owners.count + 1)),
             std::vector<SortedTap>(static_cast<std::size_t>(kPartsPerBatch * kTapsPerPart))};

  for (int64_t first = 0; first < parts; first += kPartsPerBatch) {
    const int64_t nparts = parts - first < kPartsPerBatch ? parts - first : kPartsPerBatch;
    // 1. How many taps of each part each owner has.
    auto countPart = [&](int64_t j) {
      int64_t* c = b.count.data() + j * owners.count;
      std::fill(c, c + owners.count, 0);
      const kernel::ItemRange r = kernel::partItems(first + j, taps, kTapsPerPart);
      // Neighbouring taps mostly share an owner: count in a register.
      int32_t owner = ctx.tap_indices[r.begin] >> owners.shift;
      int64_t run = 0;
      for (int64_t k = r.begin; k < r.end; ++k) {
        const int32_t o = ctx.tap_indices[k] >> owners.shift;
        if (o != owner) {
          c[owner] += run;
          owner = o;
          run = 0;
        }
        ++run;
      }
      c[owner] += run;
    };
    team.run(nparts, countPart);
    int64_t at = 0;
    for (int32_t o = 0; o < owners.count; ++o) {
      for (int64_t j = 0; j < nparts; ++j) {
        b.offset[o * nparts + j] = at;
        at += b.count[j * owners.count + o];
      }
    }
    b.offset[owners.count * nparts] = at;
    // 2. The taps into their owners' lists, in tap order.
    auto sortPart = [&](int64_t j) {
      std::vector<int64_t> cursor(static_cast<std::size_t>(owners.count));
      for (int32_t o = 0; o < owners.count; ++o) cursor[o] = b.offset[o * nparts + j];
      const kernel::ItemRange r = kernel::partItems(first + j, taps, kTapsPerPart);
      int32_t owner = ctx.tap_indices[r.begin] >> owners.shift;
      int64_t at = cursor[owner];
      for (int64_t k = r.begin; k < r.end; ++k) {
        const int32_t o = ctx.tap_indices[k] >> owners.shift;
        if (o != owner) {
          cursor[owner] = at;
          owner = o;
          at = cursor[o];
        }
        b.taps[at++] = {ctx.tap_weights[k], ctx.tap_indices[k], static_cast<int32_t>(k >> 6)};
      }
    };
    team.run(nparts, sortPart);
    // 3. Each owner adds its taps in tap order into its own rows.
    auto addOwner = [&](int64_t o) {
      const int64_t end = b.offset[(o + 1) * nparts];
      for (int64_t e = b.offset[o * nparts]; e < end; ++e) {
        const SortedTap& t = b.taps[e];
        const std::size_t p = static_cast<std::size_t>(t.point);
        double* row = sums + 3 * static_cast<std::size_t>(t.index);
        for (std::size_t c = 0; c < 3; ++c) row[c] = ctx.point_values[p + c * n] * t.weight + row[c];
      }
    };
    team.run(owners.count, addOwner);
  }

  addBuffer(ctx, sums, span, owners.count, team);
}

int64_t firstBadTap(const ScatterContext& ctx, int32_t threads) {
  constexpr int64_t kBlock = 4096;  // tested without an early exit, which vectorises
  const int64_t taps = 64 * static_cast<int64_t>(ctx.npoints);
  const uint32_t m = static_cast<uint32_t>(ctx.ncoefs);
  const int64_t parts = kernel::partCount(taps, kTapsPerPart);
  return kernel::firstInOrder(threads, parts, [&](int64_t part) -> int64_t {
    const kernel::ItemRange r = kernel::partItems(part, taps, kTapsPerPart);
    for (int64_t start = r.begin; start < r.end; start += kBlock) {
      const int64_t end = r.end - start > kBlock ? start + kBlock : r.end;
      uint32_t bad = 0;
      for (int64_t k = start; k < end; ++k) bad |= static_cast<uint32_t>(static_cast<uint32_t>(ctx.tap_indices[k]) >= m);
      if (bad == 0) continue;
      for (int64_t k = start;; ++k) {
        if (static_cast<uint32_t>(ctx.tap_indices[k]) >= m) return k;
      }
    }
    return -1;
  });
}

}  // namespace coefscatter
