// What the memory alone allows the sampler: every cache line that a point's
// 64 taps touch, read once, with no dependence between reads, so that the
// processor keeps as many misses in flight as it can.
#pragma once

#include <cstdint>
#include <vector>

#include "cubesample/sample_points.h"

namespace floor_bound {

// The distinct 64-byte lines (as indices of their first double from the
// volume's start, assumed line-aligned) of each point, point after point.
std::vector<uint32_t> linesOfPoints(const cubesample::Points& points, int32_t n);

// Reads one double of every line; returns their sum so that none is dropped.
double readLines(const double* volume, const std::vector<uint32_t>& lines);

}  // namespace floor_bound
