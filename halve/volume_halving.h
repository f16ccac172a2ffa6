// One level down a pyramid on plain arrays, without any host: [1 4 6 4 1] / 16
// along each asked axis, the border repeated, then every second node from
// the first.
#pragma once

#include <cstdint>

#include "kernel/code_path.h"

namespace halve {

// Extent of an axis after halving: node i of the result is node 2 i
// (0-based) of the input. An axis of fewer than 2 nodes, or one not asked
// for, keeps its extent.
inline int32_t halvedExtent(int32_t n, bool asked) { return asked && n >= 2 ? n / 2 + n % 2 : n; }

// Along x, then y, then z where asked (axes[a]) and the axis has 2 nodes
// or more, each node i of the result being
//   (((v(2i-2) + v(2i+2)) + 4 (v(2i-1) + v(2i+1))) + 6 v(2i)) / 16
// with the indices clamped into the axis, each operation rounded on its
// own. in is nx x ny x nz, x fastest; out has the halved extents. Every
// code path and thread count gives the same bits. Throws std::bad_alloc
// when scratch (the volume halved along x and y, when z is halved too)
// cannot be had.
void halveVolume(const double* in, const int32_t extent[3], const bool axes[3], double* out,
                 kernel::CodePath path = kernel::bestCodePath(), int32_t threads = 1);

}  // namespace halve
