#include "halve/volume_halving.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "kernel/work_team.h"

namespace halve {

namespace {

// Output nodes of a part at least, so that small volumes stay on one thread.
constexpr int64_t kPartNodes = 1 << 15;

// The five taps' sum for one output node, in the Octave code's order.
KERNEL_ALWAYS_INLINE double taps(double m2, double m1, double c, double p1, double p2) {
  return (((m2 + p2) + 4.0 * (m1 + p1)) + 6.0 * c) / 16.0;
}

// One axis as `outer` blocks of n rows of `inner` contiguous nodes: block
// o's row i of the result (h rows) from rows 2i - 2 .. 2i + 2 of the input,
// clamped into [0, n - 1]. Rows [first, last) of all blocks, counted o h + i.
KERNEL_ALWAYS_INLINE void halveRows(const double* in, double* out, int64_t inner, int32_t n, int64_t first,
                                    int64_t last) {
  const int32_t h = halvedExtent(n, true);
  for (int64_t row = first; row < last; ++row) {
    const int64_t o = row / h;
    const int32_t i = static_cast<int32_t>(row % h);
    const double* block = in + o * n * inner;
    const double* r[5];
    for (int d = 0; d < 5; ++d) r[d] = block + std::clamp(2 * i + d - 2, 0, n - 1) * inner;
    double* to = out + row * inner;
    for (int64_t q = 0; q < inner; ++q) to[q] = taps(r[0][q], r[1][q], r[2][q], r[3][q], r[4][q]);
  }
}

// Along x (inner 1): lines [first, last) of n nodes into lines of h.
KERNEL_ALWAYS_INLINE void halveLines(const double* in, double* out, int32_t n, int64_t first, int64_t last) {
  const int32_t h = halvedExtent(n, true);
  for (int64_t line = first; line < last; ++line) {
    const double* v = in + line * n;
    double* to = out + line * h;
    // Nodes whose five taps are all inside, then the clamped ones.
    const int32_t lo = 1, hi = std::max<int32_t>(lo, (n - 3) / 2 + 1);
    for (int32_t i = lo; i < hi; ++i) to[i] = taps(v[2 * i - 2], v[2 * i - 1], v[2 * i], v[2 * i + 1], v[2 * i + 2]);
    for (int32_t i = 0; i < h; ++i) {
      if (i >= lo && i < hi) continue;
      const auto at = [&](int d) { return v[std::clamp(2 * i + d, 0, n - 1)]; };
      to[i] = taps(at(-2), at(-1), at(0), at(1), at(2));
    }
  }
}

using RowsFn = void (*)(const double*, double*, int64_t, int32_t, int64_t, int64_t);
using LinesFn = void (*)(const double*, double*, int32_t, int64_t, int64_t);

void rowsBaseline(const double* in, double* out, int64_t inner, int32_t n, int64_t first, int64_t last) {
  halveRows(in, out, inner, n, first, last);
}
void linesBaseline(const double* in, double* out, int32_t n, int64_t first, int64_t last) {
  halveLines(in, out, n, first, last);
}
#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 void rowsAvx2(const double* in, double* out, int64_t inner, int32_t n, int64_t first,
                                 int64_t last) {
  halveRows(in, out, inner, n, first, last);
}
KERNEL_TARGET_AVX2 void linesAvx2(const double* in, double* out, int32_t n, int64_t first, int64_t last) {
  halveLines(in, out, n, first, last);
}
#endif

struct Paths {
  RowsFn rows;
  LinesFn lines;
};

// AVX-512 takes the AVX2 path: these loops are bound by memory.
Paths pathsFor(kernel::CodePath path) {
#if KERNEL_HAS_VECTOR_PATHS
  if (path != kernel::CodePath::Baseline && kernel::supports(kernel::CodePath::Avx2)) return {rowsAvx2, linesAvx2};
#endif
  (void)path;
  return {rowsBaseline, linesBaseline};
}

// Axis a of a volume of extents n, from in into out.
void halveAxis(const double* in, const int32_t n[3], int a, double* out, const Paths& paths, int32_t threads) {
  int64_t inner = 1, outer = 1;
  for (int b = 0; b < a; ++b) inner *= n[b];
  for (int b = a + 1; b < 3; ++b) outer *= n[b];
  const int32_t h = halvedExtent(n[a], true);
  const int64_t items = inner == 1 ? outer : outer * h;  // lines along x, or rows
  const int64_t item_nodes = inner == 1 ? h : inner;
  const int64_t per_part = std::max<int64_t>(1, kPartNodes / std::max<int64_t>(1, item_nodes));
  const int64_t parts = kernel::partCount(items, per_part);
  auto work = [&](int64_t part) {
    const kernel::ItemRange r = kernel::partItems(part, items, per_part);
    if (inner == 1) {
      paths.lines(in, out, n[a], r.begin, r.end);
    } else {
      paths.rows(in, out, inner, n[a], r.begin, r.end);
    }
  };
  kernel::WorkTeam team(kernel::threadsForParts(threads, parts));
  team.run(parts, work);
}

}  // namespace

void halveVolume(const double* in, const int32_t extent[3], const bool axes[3], double* out, kernel::CodePath path,
                 int32_t threads) {
  int32_t n[3] = {extent[0], extent[1], extent[2]};
  const int64_t count = static_cast<int64_t>(n[0]) * n[1] * n[2];
  int halved[3], passes = 0;
  for (int a = 0; a < 3; ++a) {
    if (halvedExtent(n[a], axes[a]) != n[a]) halved[passes++] = a;
  }
  if (count == 0) return;
  if (passes == 0) {
    std::memcpy(out, in, static_cast<std::size_t>(count) * sizeof(double));
    return;
  }
  const Paths paths = pathsFor(path);
  // Every pass but the last into scratch: at most two, the second smaller.
  std::vector<double> scratch[2];
  const double* from = in;
  for (int p = 0; p < passes; ++p) {
    const int a = halved[p];
    int32_t next[3] = {n[0], n[1], n[2]};
    next[a] = halvedExtent(n[a], true);
    double* to = out;
    if (p + 1 < passes) {
      scratch[p].resize(static_cast<std::size_t>(next[0]) * next[1] * next[2]);
      to = scratch[p].data();
    }
    halveAxis(from, n, a, to, paths, threads);
    from = to;
    std::copy(next, next + 3, n);
  }
}

}  // namespace halve
