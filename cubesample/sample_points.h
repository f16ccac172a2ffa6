// CubeSample's work on plain column-major arrays, without any host.
#pragma once

#include <cstdint>

#include "kernel/code_path.h"
#include "kernel/grid_mapping.h"

namespace cubesample {

// X x Y x Z x C doubles, x fastest; channel c starts at c * X * Y * Z.
struct Volume {
  const double* coef;
  int32_t nx, ny, nz;
  int32_t channels;
};

// N x 3 doubles: axis a of point p at p + a * N.
struct Points {
  const double* xyz;
  int32_t count;
};

// Every pointer may be null: that output is not wanted. Layouts:
// values and gradients N x C; tap weights and indices 64 x N;
// tap-weight derivatives 64 x 3 x N. The compact table of the same taps:
// stencil weights 12 x N, the x6 basis values of x (rows 0-3), y (4-7)
// and z (8-11); stencil starts 3 x N, kernel::stencilNode's start of the
// x, y and z nodes. Tap n = 16 kz + 4 ky + kx then has the weight
// ((w[4 + ky] * w[kx]) * w[8 + kz]) / 216.
struct SampleOutputs {
  double* values;
  double* tap_weights;
  int32_t* tap_indices;
  double* gradient[3];
  double* weight_derivatives;
  double* stencil_weights = nullptr;
  int32_t* stencil_starts = nullptr;
};

// Points in rows of a lattice (runs with the same y and z, as every voxel
// of an image in memory order) may share their tap weights and their
// derivatives along each row (sample_rows.h, row_gradient.h); the bits are
// those of every point on its own. Off forces that, for tests and benchmarks.
enum class LatticeRows { Shared, Off };

// Gradient work (gradients and tap-weight derivatives) is done only when
// with_gradient is set; the tap table does not depend on the channels, so it
// is filled even when there are none. Every code path and every thread count
// gives the same bits. Up to `threads` threads, the calling one among them.
void samplePoints(const Points& points, const Volume& volume, const kernel::GridMapping& mapping,
                  bool with_gradient, const SampleOutputs& out, kernel::CodePath path = kernel::bestCodePath(),
                  int32_t threads = 1, LatticeRows rows = LatticeRows::Shared);

}  // namespace cubesample
