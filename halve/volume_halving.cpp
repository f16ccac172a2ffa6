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

// Node 2 i + d of an axis of n, clamped into it; in 64 bits, where 2 i + 2
// may pass 2^31 - 1.
KERNEL_ALWAYS_INLINE int64_t clampedNode(int32_t i, int d, int32_t n) {
  return std::clamp<int64_t>(2 * static_cast<int64_t>(i) + d, 0, n - 1);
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
    for (int d = 0; d < 5; ++d) r[d] = block + clampedNode(i, d - 2, n) * inner;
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
      const auto at = [&](int d) { return v[clampedNode(i, d, n)]; };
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

// Along z: n[2] planes of n[0] n[1] nodes into halvedExtent(n[2]) planes.
void halveAlongZ(const double* in, const int32_t n[3], double* out, const Paths& paths, int32_t threads) {
  const int64_t plane = static_cast<int64_t>(n[0]) * n[1];
  const int64_t rows = halvedExtent(n[2], true);
  const int64_t per_part = std::max<int64_t>(1, kPartNodes / std::max<int64_t>(1, plane));
  const int64_t parts = kernel::partCount(rows, per_part);
  auto work = [&](int64_t part) {
    const kernel::ItemRange r = kernel::partItems(part, rows, per_part);
    paths.rows(in, out, plane, n[2], r.begin, r.end);
  };
  kernel::WorkTeam team(kernel::threadsForParts(threads, parts));
  team.run(parts, work);
}

// Along x and then y where asked, slice by slice: both lie within a z
// slice, so a slice is halved along x into scratch of its own (in cache)
// and then along y into out, whose slices have the halved extents.
void halveSlices(const double* in, const int32_t n[3], bool along_x, bool along_y, double* out, const Paths& paths,
                 int32_t threads) {
  const int32_t hx = along_x ? halvedExtent(n[0], true) : n[0];
  const int32_t hy = along_y ? halvedExtent(n[1], true) : n[1];
  const int64_t plane = static_cast<int64_t>(n[0]) * n[1], halved_plane = static_cast<int64_t>(hx) * hy;
  const int64_t per_part = std::max<int64_t>(1, kPartNodes / std::max<int64_t>(1, plane));
  const int64_t parts = kernel::partCount(n[2], per_part);
  auto work = [&](int64_t part) {
    std::vector<double> narrow(along_x && along_y ? static_cast<std::size_t>(hx) * n[1] : 0);
    const kernel::ItemRange r = kernel::partItems(part, n[2], per_part);
    for (int64_t z = r.begin; z < r.end; ++z) {
      const double* slice = in + z * plane;
      double* to = out + z * halved_plane;
      if (along_x && along_y) {
        paths.lines(slice, narrow.data(), n[0], 0, n[1]);
        paths.rows(narrow.data(), to, hx, n[1], 0, hy);
      } else if (along_x) {
        paths.lines(slice, to, n[0], 0, n[1]);
      } else {
        paths.rows(slice, to, n[0], n[1], 0, hy);
      }
    }
  };
  kernel::WorkTeam team(kernel::threadsForParts(threads, parts));
  team.run(parts, work);
}

}  // namespace

void halveVolume(const double* in, const int32_t extent[3], const bool axes[3], double* out, kernel::CodePath path,
                 int32_t threads) {
  const int32_t n[3] = {extent[0], extent[1], extent[2]};
  bool along[3];
  for (int a = 0; a < 3; ++a) along[a] = halvedExtent(n[a], axes[a]) != n[a];
  const int64_t count = static_cast<int64_t>(n[0]) * n[1] * n[2];
  if (count == 0) return;
  if (!along[0] && !along[1] && !along[2]) {
    std::memcpy(out, in, static_cast<std::size_t>(count) * sizeof(double));
    return;
  }
  const Paths paths = pathsFor(path);
  if (!along[0] && !along[1]) {
    halveAlongZ(in, n, out, paths, threads);
    return;
  }
  if (!along[2]) {
    halveSlices(in, n, along[0], along[1], out, paths, threads);
    return;
  }
  // x or y, then z: the slices halved into scratch first.
  const int32_t m[3] = {halvedExtent(n[0], along[0]), halvedExtent(n[1], along[1]), n[2]};
  std::vector<double> scratch(static_cast<std::size_t>(m[0]) * m[1] * m[2]);
  halveSlices(in, n, along[0], along[1], scratch.data(), paths, threads);
  halveAlongZ(scratch.data(), m, out, paths, threads);
}

}  // namespace halve
