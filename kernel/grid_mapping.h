// World-to-grid mapping of one axis: node k of an axis sits at grid
// coordinate k + 1, i.e. at world coordinate offset + (k + 1) * scale.
#pragma once

namespace kernel {

struct GridMapping {
  double offset[3];  // world coordinate where the grid coordinate is 0
  double scale[3];   // world length of one grid step
};

// Subtract, then divide: no reciprocal, so the bits match a plain division.
inline double mapToGrid(double x, int axis, const GridMapping& mapping) {
  return (x - mapping.offset[axis]) / mapping.scale[axis];
}

}  // namespace kernel
