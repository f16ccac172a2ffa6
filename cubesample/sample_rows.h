// The sampler on rows of a lattice: points in a run with the same y and z
// coordinate bits (a row along x, as every voxel of an image in memory
// order comes). The row's y and z stencils are formed once; the x stencils
// once for a row whose x coordinates repeat those of the row before; and
// the points of a row split into chunks of one x stencil start, which read
// the same 64 coefficients (broadcast, not gathered). A chunk's tap weights
// are those of an earlier chunk of the row when its x stencils have the
// same bits (a lattice's tiles repeat along x): at control points every 8
// voxels, a row of 128 points forms 512 tap weights instead of 8192; every
// 10, where a tile is a chunk of 8 points and one of 2, it forms those of
// two chunks a binade of x. The gradient work of a row (row_gradient.h)
// shares the same way.
//
// Every stencil, tap weight, index and sum is formed by the functions of
// the per-point blocks (kernel/point_block.h) in their order, on values
// with the same bits as the point's own, so the outputs have the per-point
// path's bits. Weights are shared only between points whose 12 stencil
// factors are equal bit for bit, and a weight is a function of those alone
// (either quotient of kernel/stencil_quotient.h gives RN(x / 216)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cubesample/sample_points.h"
#include "kernel/axis_stencil.h"
#include "kernel/point_block.h"

namespace cubesample {
namespace rows {

using kernel::kBlock;
using kernel::kTapCount;

// Points of one row kept together; longer rows are cut into pieces.
constexpr std::size_t kRowMax = 512;

// A row whose chunks hold fewer points than this on average (a shorter row
// among them) goes through the per-point path: a chunk costs the same
// however few of its lanes hold points.
constexpr std::size_t kMinChunkMean = 4;

KERNEL_ALWAYS_INLINE uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// One past the last point from `first` whose y and z have the bits of
// first's, at most kRowMax points and at most `end`. Eight points at a time
// while all match, so that the test vectorises.
KERNEL_ALWAYS_INLINE std::size_t rowEnd(const double* y, const double* z, std::size_t first, std::size_t end) {
  const std::size_t last = end - first > kRowMax ? first + kRowMax : end;
  const uint64_t by = bitsOf(y[first]), bz = bitsOf(z[first]);
  std::size_t r = first + 1;
  for (; last - r >= static_cast<std::size_t>(kBlock); r += kBlock) {
    uint64_t differ = 0;
    for (int p = 0; p < kBlock; ++p) differ |= (bitsOf(y[r + p]) ^ by) | (bitsOf(z[r + p]) ^ bz);
    if (differ != 0) break;
  }
  while (r < last && bitsOf(y[r]) == by && bitsOf(z[r]) == bz) ++r;
  return r;
}

// Distinct chunks' weights kept at once along a row: the tiles of control
// points up to 32 points apart (four chunks) repeat within them.
constexpr int kSlots = 4;

// Up to kBlock points of a row with one x stencil start, hence the same
// x nodes and the same 64 coefficients.
struct Chunk {
  uint16_t first;  // in the row
  uint8_t count;
  uint8_t slot;      // where its weights are kept, in [0, kSlots)
  bool fresh;        // its weights are formed: the slot's do not fit it
  int32_t nodes[4];  // the x nodes
};

// The x stencils of one row and its chunks: a function of its x
// coordinates alone, kept while the rows after it repeat them.
struct RowAxis {
  std::size_t count = 0;  // points; 0: none kept
  uint64_t x[kRowMax];    // the coordinates' bits
  double basis[kRowMax][4];  // point by point, as the compact table holds them
  double deriv[kRowMax][4];
  int32_t start[kRowMax];
  int chunks;
  Chunk chunk[kRowMax];
};

KERNEL_ALWAYS_INLINE bool holdsRow(const RowAxis& r, const double* x, std::size_t count) {
  if (r.count != count) return false;
  uint64_t differ = 0;
  for (std::size_t p = 0; p < count; ++p) differ |= bitsOf(x[p]) ^ r.x[p];
  return differ == 0;
}

KERNEL_ALWAYS_INLINE bool sameStencils(const RowAxis& r, const Chunk& a, const Chunk& b) {
  if (a.count != b.count) return false;
  uint64_t differ = 0;
  for (int p = 0; p < a.count; ++p) {
    for (int k = 0; k < 4; ++k) {
      differ |= bitsOf(r.basis[a.first + p][k]) ^ bitsOf(r.basis[b.first + p][k]);
      differ |= bitsOf(r.deriv[a.first + p][k]) ^ bitsOf(r.deriv[b.first + p][k]);
    }
  }
  return differ == 0;
}

// Each chunk takes the slot of a chunk before it whose x stencils (basis
// and derivatives) have its bits, as many; else it is fresh, in the slot
// least recently made fresh. Every row of these x stencils replays the
// same order, so a slot holds a fresh chunk's weights whenever a later
// chunk takes them.
KERNEL_ALWAYS_INLINE void assignSlots(RowAxis& r) {
  int owner[kSlots];  // the fresh chunk whose weights a slot holds; -1: none
  for (int s = 0; s < kSlots; ++s) owner[s] = -1;
  int next = 0;
  for (int i = 0; i < r.chunks; ++i) {
    Chunk& c = r.chunk[i];
    c.fresh = true;
    for (int s = 0; s < kSlots && c.fresh; ++s) {
      if (owner[s] >= 0 && sameStencils(r, c, r.chunk[owner[s]])) {
        c.slot = static_cast<uint8_t>(s);
        c.fresh = false;
      }
    }
    if (!c.fresh) continue;
    c.slot = static_cast<uint8_t>(next);
    owner[next] = i;
    next = (next + 1) % kSlots;
  }
}

// The x stencils of `count` points as buildAxisBlock forms them for the
// per-point blocks, and the chunks they split into.
KERNEL_ALWAYS_INLINE void buildRowAxis(const double* x, std::size_t count, const kernel::GridMapping& mapping,
                                       int32_t nx, RowAxis& r) {
  r.count = count;
  for (std::size_t p = 0; p < count; ++p) r.x[p] = bitsOf(x[p]);
  r.chunks = 0;
  for (std::size_t first = 0; first < count; first += kBlock) {
    const int n = count - first < static_cast<std::size_t>(kBlock) ? static_cast<int>(count - first) : kBlock;
    kernel::AxisBlock b;
    kernel::buildAxisBlock(x + first, n, 0, mapping, nx, b);
    for (int p = 0; p < n; ++p) {
      for (int k = 0; k < 4; ++k) {
        r.basis[first + p][k] = b.basis[k][p];
        r.deriv[first + p][k] = b.deriv[k][p];
      }
      r.start[first + p] = b.start[p];
      // A new chunk at a new start or a full one; its nodes from its first point.
      Chunk* c = r.chunks > 0 ? &r.chunk[r.chunks - 1] : nullptr;
      if (!c || c->count == kBlock || r.start[c->first] != b.start[p]) {
        c = &r.chunk[r.chunks++];
        c->first = static_cast<uint16_t>(first + p);
        c->count = 0;
        for (int k = 0; k < 4; ++k) c->nodes[k] = b.nodes[k][p];
      }
      ++c->count;
    }
  }
  assignSlots(r);
}

struct Layout {
  std::size_t n;             // points
  std::size_t channel_size;  // X * Y * Z
};

// The weights of a row's slots, per lane; their indices are not used.
struct WeightSlots {
  kernel::TapBlock slot[kSlots];
};

// The taps of one chunk: its indices and its slot's weights.
struct ChunkTaps {
  int32_t index[kTapCount];
  const kernel::TapBlock* weights;
};

// A chunk's x stencils as a block: lanes past its count repeat its last
// point, as buildAxisBlock's do. Its nodes are not used.
KERNEL_ALWAYS_INLINE void chunkAxis(const RowAxis& r, const Chunk& c, kernel::AxisBlock& x) {
  for (int k = 0; k < 4; ++k) {
    for (int p = 0; p < kBlock; ++p) {
      const int at = c.first + (p < c.count ? p : c.count - 1);
      x.basis[k][p] = r.basis[at][k];
      x.deriv[k][p] = r.deriv[at][k];
    }
  }
}

// kFusedHardware: as in buildTapBlock, the fused quotient only when every
// factor keeps it proven.
template <bool kFusedHardware>
KERNEL_ALWAYS_INLINE void chunkWeights(const kernel::AxisBlock& x, const kernel::AxisBlock& y,
                                       const kernel::AxisBlock& z, kernel::TapBlock& t) {
  if (kFusedHardware && kernel::factorsKeepQuotientProven(x.basis) && kernel::factorsKeepQuotientProven(y.basis) &&
      kernel::factorsKeepQuotientProven(z.basis)) {
    kernel::fillTapWeights<kFusedHardware>(x, y, z, kernel::kNoRequest, t);
  } else {
    kernel::fillTapWeights<false>(x, y, z, kernel::kNoRequest, t);
  }
}

// As fillTapIndices: (z node * Y + y node) * X + x node. Four at a time:
// left to itself the compiler forms them one by one, a tenth of the time.
KERNEL_ALWAYS_INLINE void chunkIndices(const Chunk& c, const int32_t (&row)[16], ChunkTaps& t) {
  typedef int32_t Four __attribute__((vector_size(16)));
  Four nodes;
  std::memcpy(&nodes, c.nodes, sizeof nodes);
  for (int r = 0; r < 16; ++r) {
    const Four index = nodes + row[r];
    std::memcpy(t.index + 4 * r, &index, sizeof index);
  }
}

// Each lane's sum of each channel over the taps in tap order from 0, as
// sumChannels; every lane reads the same coefficient.
template <int kChannels>
KERNEL_ALWAYS_INLINE void sumChunk(const ChunkTaps& t, const double* const coef[kChannels],
                                   double value[kChannels][kBlock]) {
  for (int c = 0; c < kChannels; ++c) {
    for (int p = 0; p < kBlock; ++p) value[c][p] = 0.0;
  }
  for (int n = 0; n < kTapCount; ++n) {
    for (int c = 0; c < kChannels; ++c) {
      const double k = coef[c][t.index[n]];
      for (int p = 0; p < kBlock; ++p) value[c][p] = value[c][p] + k * t.weights->weight[n][p];
    }
  }
}

template <int kChannels>
KERNEL_ALWAYS_INLINE void chunkChannels(const Volume& volume, int32_t first_channel, const ChunkTaps& t,
                                        const Layout& layout, std::size_t first, int count, double* values) {
  const double* coef[kChannels];
  double value[kChannels][kBlock];
  for (int c = 0; c < kChannels; ++c) coef[c] = volume.coef + (first_channel + c) * layout.channel_size;
  sumChunk<kChannels>(t, coef, value);
  if (!values) return;
  for (int c = 0; c < kChannels; ++c) kernel::copyLanes(value[c], count, values + first + (first_channel + c) * layout.n);
}

KERNEL_ALWAYS_INLINE void chunkValues(const Volume& volume, const ChunkTaps& t, const Layout& layout,
                                      std::size_t first, int count, double* values) {
  int32_t c = 0;
  for (; volume.channels - c >= 3; c += 3) chunkChannels<3>(volume, c, t, layout, first, count, values);
  if (volume.channels - c == 2) chunkChannels<2>(volume, c, t, layout, first, count, values);
  if (volume.channels - c == 1) chunkChannels<1>(volume, c, t, layout, first, count, values);
}

// A row's part of the compact table: y and z stencils, and every start.
struct RowTable {
  double yz[8];       // the y and z stencils
  int32_t starts[24];  // x, y and z start of every lane of a chunk, as stored
};

// The compact table and the full one, as the per-point blocks store them.
// A chunk's points have one x start, so its starts repeat a triple.
KERNEL_ALWAYS_INLINE void chunkTables(const RowAxis& r, const Chunk& c, const RowTable& row, const ChunkTaps& t,
                                      std::size_t first, const SampleOutputs& out) {
  if (out.stencil_weights) {
    double* w = out.stencil_weights + first * 12;
    for (int p = 0; p < c.count; ++p) {
      for (int k = 0; k < 4; ++k) w[12 * p + k] = r.basis[c.first + p][k];
      for (int k = 0; k < 8; ++k) w[12 * p + 4 + k] = row.yz[k];
    }
  }
  if (out.stencil_starts) {
    int32_t* s = out.stencil_starts + first * 3;
    if (c.count == kBlock) {
      for (int k = 0; k < 3 * kBlock; ++k) s[k] = row.starts[k];
    } else {
      for (int k = 0; k < 3 * c.count; ++k) s[k] = row.starts[k];
    }
  }
  if (out.tap_weights) {
    double* w = out.tap_weights + first * kTapCount;
    for (int p = 0; p < c.count; ++p) {
      for (int n = 0; n < kTapCount; ++n) w[p * kTapCount + n] = t.weights->weight[n][p];
    }
  }
  if (out.tap_indices) {
    int32_t* k = out.tap_indices + first * kTapCount;
    for (int p = 0; p < c.count; ++p) {
      for (int n = 0; n < kTapCount; ++n) k[p * kTapCount + n] = t.index[n];
    }
  }
}

// Whether points [first, first + count) of one row (rowEnd) pay as a row,
// with `axis` holding their x stencils (kept from call to call while rows
// repeat them). When not, the caller samples them point by point.
KERNEL_ALWAYS_INLINE bool rowPays(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                                  std::size_t first, std::size_t count, RowAxis& axis) {
  const double* x = points.xyz + first;
  if (!holdsRow(axis, x, count)) buildRowAxis(x, count, mapping, volume.nx, axis);
  return static_cast<std::size_t>(axis.chunks) * kMinChunkMean <= count;
}

// What a row's chunks share: its y and z stencils (every lane the row's),
// the index of each of its 16 rows of taps but for the x node, the table's
// row part.
struct RowFrame {
  kernel::AxisBlock y, z;
  int32_t row[16];
  RowTable table;
  Layout layout;
};

KERNEL_ALWAYS_INLINE void buildRowFrame(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                                        std::size_t first, RowFrame& f) {
  const std::size_t n = static_cast<std::size_t>(points.count);
  kernel::buildAxisBlock(points.xyz + n + first, 1, 1, mapping, volume.ny, f.y);
  kernel::buildAxisBlock(points.xyz + 2 * n + first, 1, 2, mapping, volume.nz, f.z);
  for (int kz = 0; kz < 4; ++kz) {
    for (int ky = 0; ky < 4; ++ky) f.row[4 * kz + ky] = (f.z.nodes[kz][0] * volume.ny + f.y.nodes[ky][0]) * volume.nx;
  }
  f.layout = {n, static_cast<std::size_t>(volume.nx) * static_cast<std::size_t>(volume.ny) *
                     static_cast<std::size_t>(volume.nz)};
  for (int k = 0; k < 4; ++k) {
    f.table.yz[k] = f.y.basis[k][0];
    f.table.yz[4 + k] = f.z.basis[k][0];
  }
  for (int p = 0; p < kBlock; ++p) {
    f.table.starts[3 * p + 1] = f.y.start[0];
    f.table.starts[3 * p + 2] = f.z.start[0];
  }
}

// A chunk's indices, its slot's weights and the x starts of the table.
KERNEL_ALWAYS_INLINE void placeChunk(const RowAxis& r, const Chunk& c, const WeightSlots& w, RowFrame& f,
                                     ChunkTaps& t) {
  chunkIndices(c, f.row, t);
  t.weights = &w.slot[c.slot];
  for (int p = 0; p < kBlock; ++p) f.table.starts[3 * p] = r.start[c.first];
}

// Points [first, first + count) of one row (rowEnd), values and tables but
// no gradient work. False, with nothing written, when the row does not pay
// (rowPays).
template <bool kFusedHardware>
KERNEL_ALWAYS_INLINE bool sampleRow(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                                    const SampleOutputs& out, std::size_t first, std::size_t count, RowAxis& axis) {
  if (!rowPays(points, volume, mapping, first, count, axis)) return false;
  RowFrame f;
  buildRowFrame(points, volume, mapping, first, f);
  WeightSlots weights;
  ChunkTaps taps;
  for (int i = 0; i < axis.chunks; ++i) {
    const Chunk& c = axis.chunk[i];
    if (c.fresh) {
      kernel::AxisBlock x;
      chunkAxis(axis, c, x);
      chunkWeights<kFusedHardware>(x, f.y, f.z, weights.slot[c.slot]);
    }
    placeChunk(axis, c, weights, f, taps);
    const std::size_t at = first + c.first;
    chunkValues(volume, taps, f.layout, at, c.count, out.values);
    chunkTables(axis, c, f.table, taps, at, out);
  }
  return true;
}

}  // namespace rows
}  // namespace cubesample
