// The scatter through the compact table of CubeSample's 'stencils' form:
// each point's three axis stencils (12 weights) and node starts (3 values)
// instead of its 64 tap weights and indices, about a seventh of the bytes.
// Tap weights are formed again as the sampler forms them, so the result has
// the bits of scatterAll on the full table of the same points.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/code_path.h"
#include "kernel/work_team.h"

namespace coefscatter {

// Owns nothing; every array belongs to the caller.
struct StencilContext {
  const double* point_values;     // N x 3: component c of point p at p + c * N
  const double* stencil_weights;  // 12 x N: x6 basis values of x, y, z
  const int32_t* stencil_starts;  // 3 x N: each in [-3, extent of its axis]
  double* scattered;              // M x 3, M = X * Y * Z, cleared by the caller
  int32_t npoints;                // N
  int32_t extent[3];              // X, Y, Z, each at least 1
};

// Adds every tap's contribution into scattered on up to `threads` threads:
// the coefficients are divided among them in boxes of y-rows and z-planes,
// and each still takes its contributions in tap order. Requires every start in
// range (firstBadStart). Throws std::bad_alloc when scratch memory cannot
// be had.
void scatterStencils(const StencilContext& context, int32_t threads, kernel::CodePath path = kernel::bestCodePath());

// The same on a team that the caller keeps across calls; the calling thread
// first runs aside(aside_context), if given, while the others start (work of
// the caller's that must not wait for the scatter).
void scatterStencils(const StencilContext& context, kernel::WorkTeam& team,
                     kernel::CodePath path = kernel::bestCodePath(), void (*aside)(void*) = nullptr,
                     void* aside_context = nullptr);

// A stretch of the table that a box takes whole: from point `first`, `runs`
// runs of `points` points, run j with start (sx + j, sy, sz) and the first
// run's stencils, unclamped on every axis (a lattice's row); or, with runs
// = 0, `points` points of one start, some axis clamped, point by point.
struct TableItem {
  int32_t first, points, runs;
};

// The nodes that a part's points reach along z and y, [lo, hi).
struct PartSpan {
  int32_t zlo, zhi, ylo, yhi;
};

// Points a part of the scatter's plan: a caller that plans its own parts
// (planPart) cuts its points into parts of this size.
constexpr int32_t kPlanPoints = 1024;

// The scatter cut into owners, for a caller that runs them among parts of
// its own. For each set of points: target(context); planPart(j) once for
// every j in [0, parts()), on any threads and in any order (each reads its
// part's points once, into items); divide(); then addOwner(o) once for
// every o in [0, owners()), on any threads and in any order. Each owner's
// coefficients take their contributions in tap order. The arrays must
// stay as they are until the last owner is done.
class OwnedScatter {
 public:
  // Room for up to `capacity` points a target, owners for `threads`.
  OwnedScatter(int32_t capacity, int32_t threads, kernel::CodePath path = kernel::bestCodePath());
  // All of it for one context, the plan on the team.
  OwnedScatter(const StencilContext& context, kernel::WorkTeam& team,
               kernel::CodePath path = kernel::bestCodePath());

  // Requires context.npoints <= capacity. Throws std::bad_alloc.
  void target(const StencilContext& context);
  int64_t parts() const { return parts_; }
  void planPart(int64_t part);
  void divide();
  int64_t owners() const { return owners_; }
  // Throws std::bad_alloc (the owner's copy of its rows).
  void addOwner(int64_t owner) const;

 private:
  StencilContext ctx_ = {};
  kernel::CodePath path_;
  int32_t capacity_, threads_;
  int64_t parts_ = 0;
  std::vector<PartSpan> spans_;         // of part j
  std::vector<int32_t> counts_;         // items of part j
  std::unique_ptr<TableItem[]> items_;  // part j's from j kPlanPoints
  PartSpan reach_ = {0, 0, 0, 0};       // the nodes that the points reach
  int32_t bands_ = 1, chunks_ = 1;      // owner o: band o % bands_ of chunk o / bands_
  int64_t owners_ = 0;
  bool whole_ = true;  // one owner of every coefficient
};

// The first start (0-based, at 3 p + axis) outside [-3, extent], or -1.
int64_t firstBadStart(const StencilContext& context, int32_t threads);

}  // namespace coefscatter
