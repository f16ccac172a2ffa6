#include "prefilter/spline_prefilter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "kernel/work_team.h"

namespace prefilter {

namespace {

// Terms of the causal start: |z|^40 is below 2^-76.
constexpr int32_t kStartTerms = 40;
// Lines filtered side by side: a block of 256 lines of 181 nodes is 370 KB,
// within a core's L2 for both passes.
constexpr int32_t kBlockLines = 256;
// Lines along x are brought side by side in a block of this many (a
// multiple of 4: they are moved by 4 x 4 transposes).
constexpr int32_t kRowLines = 16;
// Nodes of a part at least, so that small volumes stay on one thread.
constexpr int64_t kPartNodes = 1 << 15;

// The pole and what follows from it, each computed once as the line
// filter computes it: z = sqrt(3) - 2, the powers z^j by repeated products,
// the anticausal start's factor z / (z - 1) and a short line's divisor.
struct Pole {
  double z;
  double last_gain;             // z / (z - 1)
  int32_t terms;                // min(40, 2m)
  double power[kStartTerms];    // power[j] = z^j, j < terms
  int32_t mirror[kStartTerms];  // node of term j >= 1: the extension's position j - 1
  bool whole_periods;           // terms == 2m: the start sums whole periods
  double divisor;               // 1 - z^(2m), used then
};

Pole poleFor(int32_t m) {
  Pole p;
  p.z = __builtin_sqrt(3.0) - 2.0;
  p.last_gain = p.z / (p.z - 1.0);
  const int64_t period = 2 * static_cast<int64_t>(m);
  p.terms = static_cast<int32_t>(std::min<int64_t>(kStartTerms, period));
  double zj = 1.0;
  p.power[0] = 1.0;
  p.mirror[0] = 0;
  for (int32_t j = 1; j < p.terms; ++j) {
    zj = zj * p.z;
    p.power[j] = zj;
    int64_t r = (j - 1) % period;
    if (r >= m) r = period - 1 - r;
    p.mirror[j] = static_cast<int32_t>(r);
  }
  p.whole_periods = p.terms == period;
  p.divisor = 1.0 - zj * p.z;
  return p;
}

// Filters `width` lines side by side: node k of line i at base[k * step + i],
// 0 <= k < m, read first from the same place in `from` (which may be base).
// The running value of each pass is the node just written, so the passes
// read and write rows of contiguous memory. The gain is applied to the
// nodes that the causal start reads first, and to the others as the
// causal pass reaches them: each node is 6 x before it is added, as in
// the Octave code.
KERNEL_ALWAYS_INLINE void filterBlock(const double* from, double* base, int64_t step, int32_t width, int32_t m,
                                      const Pole& pole) {
  const int32_t head = std::min(m, kStartTerms);
  for (int32_t k = 0; k < head; ++k) {
    const double* source = from + k * step;
    double* row = base + k * step;
    for (int32_t i = 0; i < width; ++i) row[i] = 6.0 * source[i];
  }
  double start[kBlockLines];
  double* first = base;
  for (int32_t i = 0; i < width; ++i) start[i] = first[i];
  for (int32_t j = 1; j < pole.terms; ++j) {
    const double zj = pole.power[j];
    const double* row = base + pole.mirror[j] * step;
    for (int32_t i = 0; i < width; ++i) start[i] = start[i] + zj * row[i];
  }
  if (pole.whole_periods) {
    for (int32_t i = 0; i < width; ++i) start[i] = start[i] / pole.divisor;
  }
  for (int32_t i = 0; i < width; ++i) first[i] = start[i];
  const double z = pole.z;
  for (int32_t k = 1; k < head; ++k) {
    const double* prev = base + (k - 1) * step;
    double* row = base + k * step;
    for (int32_t i = 0; i < width; ++i) row[i] = row[i] + z * prev[i];
  }
  for (int32_t k = head; k < m; ++k) {
    const double* source = from + k * step;
    const double* prev = base + (k - 1) * step;
    double* row = base + k * step;
    for (int32_t i = 0; i < width; ++i) row[i] = 6.0 * source[i] + z * prev[i];
  }
  double* last = base + (m - 1) * step;
  for (int32_t i = 0; i < width; ++i) last[i] = pole.last_gain * last[i];
  for (int32_t k = m - 2; k >= 0; --k) {
    const double* next = base + (k + 1) * step;
    double* row = base + k * step;
    for (int32_t i = 0; i < width; ++i) row[i] = z * (next[i] - row[i]);
  }
}

// Four consecutive doubles; GCC and Clang lower it to the target's vectors.
typedef double Four __attribute__((vector_size(4 * sizeof(double))));

KERNEL_ALWAYS_INLINE void loadFour(const double* p, Four& v) { std::memcpy(&v, p, sizeof v); }

KERNEL_ALWAYS_INLINE void storeFour(double* p, const Four& v) { std::memcpy(p, &v, sizeof v); }

// Four rows of four (at from, from + from_step, ...) as four columns (at
// to, to + to_step, ...): moves only, no arithmetic.
KERNEL_ALWAYS_INLINE void transposeFour(const double* from, int64_t from_step, double* to, int64_t to_step) {
  Four r0, r1, r2, r3;
  loadFour(from, r0);
  loadFour(from + from_step, r1);
  loadFour(from + 2 * from_step, r2);
  loadFour(from + 3 * from_step, r3);
  const Four even01 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
  const Four odd01 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
  const Four even23 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
  const Four odd23 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
  storeFour(to, __builtin_shufflevector(even01, even23, 0, 1, 4, 5));
  storeFour(to + to_step, __builtin_shufflevector(odd01, odd23, 0, 1, 4, 5));
  storeFour(to + 2 * to_step, __builtin_shufflevector(even01, even23, 2, 3, 6, 7));
  storeFour(to + 3 * to_step, __builtin_shufflevector(odd01, odd23, 2, 3, 6, 7));
}

// lines x m (line l, node k at from[l * from_line + k]) into m x lines (at
// to[k * to_node + l]).
KERNEL_ALWAYS_INLINE void transposeLines(const double* from, int64_t from_line, double* to, int64_t to_node,
                                         int32_t lines, int32_t m) {
  const int32_t whole_lines = lines - lines % 4, whole_nodes = m - m % 4;
  for (int32_t l = 0; l < whole_lines; l += 4) {
    for (int32_t k = 0; k < whole_nodes; k += 4) {
      transposeFour(from + l * from_line + k, from_line, to + k * to_node + l, to_node);
    }
  }
  for (int32_t l = 0; l < lines; ++l) {
    for (int32_t k = l < whole_lines ? whole_nodes : 0; k < m; ++k) to[k * to_node + l] = from[l * from_line + k];
  }
}

// `lines` lines along x of m nodes each, one after another: kRowLines at a
// time side by side in block (m x kRowLines), filtered and moved back.
KERNEL_ALWAYS_INLINE void filterRows(const double* from, double* to, int64_t lines, int32_t m, const Pole& pole,
                                     double* block) {
  for (int64_t l = 0; l < lines; l += kRowLines) {
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(kRowLines, lines - l));
    transposeLines(from + l * m, m, block, kRowLines, count, m);
    filterBlock(block, block, kRowLines, count, m, pole);
    transposeLines(block, kRowLines, to + l * m, m, m, count);
  }
}

// One z slice (nx x ny at slice): along y from `from`, then along x.
KERNEL_ALWAYS_INLINE void filterSlice(const double* from, double* slice, int32_t nx, int32_t ny,
                                      const Pole& along_y, const Pole& along_x, double* block) {
  if (ny >= 2) {
    for (int32_t c = 0; c < nx; c += kBlockLines) {
      filterBlock(from + c, slice + c, nx, std::min(kBlockLines, nx - c), ny, along_y);
    }
    from = slice;
  }
  if (nx >= 2) {
    filterRows(from, slice, ny, nx, along_x, block);
  } else if (from != slice) {
    std::memcpy(slice, from, static_cast<std::size_t>(ny) * sizeof(double));
  }
}

using BlockFn = void (*)(const double*, double*, int64_t, int32_t, int32_t, const Pole&);
using SliceFn = void (*)(const double*, double*, int32_t, int32_t, const Pole&, const Pole&, double*);

void blockBaseline(const double* from, double* base, int64_t step, int32_t width, int32_t m, const Pole& pole) {
  filterBlock(from, base, step, width, m, pole);
}
void sliceBaseline(const double* from, double* slice, int32_t nx, int32_t ny, const Pole& along_y,
                   const Pole& along_x, double* block) {
  filterSlice(from, slice, nx, ny, along_y, along_x, block);
}

#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 void blockAvx2(const double* from, double* base, int64_t step, int32_t width, int32_t m,
                                  const Pole& pole) {
  filterBlock(from, base, step, width, m, pole);
}
KERNEL_TARGET_AVX2 void sliceAvx2(const double* from, double* slice, int32_t nx, int32_t ny, const Pole& along_y,
                                  const Pole& along_x, double* block) {
  filterSlice(from, slice, nx, ny, along_y, along_x, block);
}
KERNEL_TARGET_AVX512 void blockAvx512(const double* from, double* base, int64_t step, int32_t width, int32_t m,
                                      const Pole& pole) {
  filterBlock(from, base, step, width, m, pole);
}
KERNEL_TARGET_AVX512 void sliceAvx512(const double* from, double* slice, int32_t nx, int32_t ny,
                                      const Pole& along_y, const Pole& along_x, double* block) {
  filterSlice(from, slice, nx, ny, along_y, along_x, block);
}
#endif

struct Paths {
  BlockFn block;
  SliceFn slice;
};

Paths pathsFor(kernel::CodePath path) {
#if KERNEL_HAS_VECTOR_PATHS
  if (path == kernel::CodePath::Avx512 && kernel::supports(path)) return {blockAvx512, sliceAvx512};
  if (path == kernel::CodePath::Avx2 && kernel::supports(path)) return {blockAvx2, sliceAvx2};
#endif
  (void)path;
  return {blockBaseline, sliceBaseline};
}

// Along z: the plane's nodes are the lines, side by side in blocks of
// kBlockLines; a part holds whole blocks, kPartNodes nodes at least.
void filterAlongZ(const double* in, double* out, int64_t plane, int32_t nz, BlockFn block, int32_t threads) {
  const Pole pole = poleFor(nz);
  const int64_t block_nodes = static_cast<int64_t>(kBlockLines) * nz;
  const int64_t lines_per_part = kBlockLines * kernel::partCount(kPartNodes, block_nodes);
  const int64_t parts = kernel::partCount(plane, lines_per_part);
  auto work = [&](int64_t part) {
    const kernel::ItemRange r = kernel::partItems(part, plane, lines_per_part);
    for (int64_t first = r.begin; first < r.end; first += kBlockLines) {
      const int32_t width = static_cast<int32_t>(std::min<int64_t>(kBlockLines, r.end - first));
      block(in + first, out + first, plane, width, nz, pole);
    }
  };
  kernel::WorkTeam team(kernel::threadsForParts(threads, parts));
  team.run(parts, work);
}

// Along y and x, slice by slice: a slice's lines along both lie in it, so
// it is filtered along y and then x while it is in cache.
void filterSlices(const double* in, double* out, int32_t nx, int32_t ny, int32_t nz, SliceFn slice,
                  int32_t threads) {
  const Pole along_y = poleFor(ny), along_x = poleFor(nx);
  const int64_t plane = static_cast<int64_t>(nx) * ny;
  const int64_t per_part = std::max<int64_t>(1, kPartNodes / plane);
  const int64_t parts = kernel::partCount(nz, per_part);
  auto work = [&](int64_t part) {
    std::vector<double> block(static_cast<std::size_t>(nx) * kRowLines);
    const kernel::ItemRange r = kernel::partItems(part, nz, per_part);
    for (int64_t z = r.begin; z < r.end; ++z) {
      slice(in + z * plane, out + z * plane, nx, ny, along_y, along_x, block.data());
    }
  };
  kernel::WorkTeam team(kernel::threadsForParts(threads, parts));
  team.run(parts, work);
}

}  // namespace

void splinePrefilter(const double* in, double* out, int32_t nx, int32_t ny, int32_t nz, kernel::CodePath path,
                     int32_t threads) {
  if (nx < 1 || ny < 1 || nz < 1) return;
  const Paths paths = pathsFor(path);
  const int64_t plane = static_cast<int64_t>(nx) * ny;
  if (nz >= 2) {
    filterAlongZ(in, out, plane, nz, paths.block, threads);
    in = out;
  }
  filterSlices(in, out, nx, ny, nz, paths.slice, threads);
}

}  // namespace prefilter
