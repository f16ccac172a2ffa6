// The three axis stencils of one point, x first, then y, then z.
#pragma once

#include <cstdint>

#include "kernel/axis_stencil.h"
#include "kernel/grid_mapping.h"

namespace kernel {

struct PointStencils {
  AxisStencil axis[3];
};

inline PointStencils buildPointStencils(const double world[3], const GridMapping& mapping,
                                        const int32_t extent[3]) {
  PointStencils s;
  for (int a = 0; a < 3; ++a) s.axis[a] = buildAxisStencil(mapToGrid(world[a], a, mapping), extent[a]);
  return s;
}

}  // namespace kernel
