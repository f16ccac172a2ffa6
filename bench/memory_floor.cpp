/*
 * Lists the cache lines that each point's 4 x 4 x 4 neighbourhood touches, then reads one double
 * from each listed line.
 */
#include "bench/memory_floor.h"

#include <algorithm>
#include <cmath>

#include "kernel/axis_stencil.h"

namespace floor_bound {

std::vector<uint32_t> linesOfPoints(const cubesample::Points& points, int32_t n) {
  const std::size_t count = static_cast<std::size_t>(points.count);
  std::vector<uint32_t> lines;
  for (std::size_t p = 0; p < count; ++p) {
    kernel::AxisStencil s[3];
    for (int a = 0; a < 3; ++a) s[a] = kernel::buildAxisStencil(points.xyz[p + a * count], n);
    uint32_t mine[32];
    int k = 0;
    for (int kz = 0; kz < 4; ++kz) {
      for (int ky = 0; ky < 4; ++ky) {
        const int64_t row = (int64_t(s[2].nodes[kz]) * n + s[1].nodes[ky]) * n;
        for (int kx : {0, 3}) mine[k++] = static_cast<uint32_t>((row + s[0].nodes[kx]) / 8 * 8);
      }
    }
    std::sort(mine, mine + k);
    // Duplicates go within a point only; a line that two points share is listed twice.
    lines.insert(lines.end(), mine, std::unique(mine, mine + k));
  }
  return lines;
}

double readLines(const double* volume, const std::vector<uint32_t>& lines) {
  double sum = 0.0;
  for (uint32_t line : lines) sum = sum + volume[line];
  return sum;
}

}  // namespace floor_bound
