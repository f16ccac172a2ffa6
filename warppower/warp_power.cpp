#include "warppower/warp_power.h"

#include <cstddef>

#include "binpower/binned_power.h"
#include "coefscatter/scatter_stencils.h"
#include "cubesample/sample_points.h"
#include "kernel/ordered_sum.h"
#include "kernel/scratch.h"
#include "kernel/work_team.h"

namespace warppower {

namespace {

// A part's points go through every point-wise stage on one thread, while
// they are in its cache: sampling u, warping, the binned power's terms and
// derivatives, the values to carry back, the scatter's plan of its table.
constexpr int32_t kPointsPerPart = 1024;
static_assert(kPointsPerPart == coefscatter::kPlanPoints, "a part is planned where it is formed");

// One slice's arrays, what its scatter reads: the values carried back,
// count x 3, and the table of the deformation's taps, 12 and 3 a point.
// Each element is written by its part before it is read (kernel/scratch.h).
template <class T>
using Scratch = kernel::Scratch<T>;

struct Slice {
  int32_t count = 0;
  int64_t parts = 0;
  Scratch<double> carried;  // component a of point p at p + a count
  Scratch<double> stencil_weights;
  Scratch<int32_t> stencil_starts;

  // Only with the gradient.
  Slice(int32_t capacity, bool with_gradient)
      : carried(with_gradient ? 3 * static_cast<std::size_t>(capacity) : 0),
        stencil_weights(with_gradient ? 12 * static_cast<std::size_t>(capacity) : 0),
        stencil_starts(with_gradient ? 3 * static_cast<std::size_t>(capacity) : 0) {}
};

// The most measure's terms a part makes.
constexpr int32_t kTermsPerPart = binpower::kTermsPerPoint * kPointsPerPart;

// What one part's stages share.
struct PartContext {
  const WarpPowerInput& in;
  const binpower::PairWeights& pw;
  kernel::CodePath path;
  bool with_gradient;
  int32_t first;  // the slice's first point in the call
};

void copyPoints(const PartContext& c, int32_t b, int32_t n, double* x) {
  const std::size_t all = static_cast<std::size_t>(c.in.npoints);
  for (int a = 0; a < 3; ++a) {
    const double* from = c.in.pts + a * all + c.first + b;
    for (int32_t i = 0; i < n; ++i) x[i + a * n] = from[i];
  }
}

// u(x) and, when the gradient is wanted, the table of its taps.
void sampleDeformation(const PartContext& c, Slice& s, int32_t b, int32_t n, const double* x, double* u) {
  const WarpPowerInput& in = c.in;
  const cubesample::Volume volume = {in.deformation, in.deformation_extent[0], in.deformation_extent[1],
                                     in.deformation_extent[2], 3};
  cubesample::SampleOutputs out = {u, nullptr, nullptr, {nullptr, nullptr, nullptr}, nullptr};
  if (c.with_gradient) {
    out.stencil_weights = s.stencil_weights.data() + 12 * static_cast<std::size_t>(b);
    out.stencil_starts = s.stencil_starts.data() + 3 * static_cast<std::size_t>(b);
  }
  cubesample::samplePoints({x, n}, volume, in.deformation_mapping, false, out, c.path, 1);
}

// x + u(x), then A's rows: ((q1 A[a][0] + q2 A[a][1]) + q3 A[a][2]) + A[a][3].
void warpPoints(const double* A, int32_t n, double* x, const double* u) {
  for (int32_t k = 0; k < 3 * n; ++k) x[k] = x[k] + u[k];
  if (!A) return;
  for (int32_t i = 0; i < n; ++i) {
    const double q0 = x[i], q1 = x[i + n], q2 = x[i + 2 * n];
    for (int a = 0; a < 3; ++a) x[i + a * n] = ((q0 * A[4 * a] + q1 * A[4 * a + 1]) + q2 * A[4 * a + 2]) + A[4 * a + 3];
  }
}

// The binned power's view of the part's warped points x, its derivatives
// going to d when the gradient is wanted.
struct MeasureView {
  binpower::BinnedPowerInput in;
  binpower::BinnedPowerOutput out;
};

MeasureView measureView(const PartContext& c, int32_t b, int32_t n, const double* x, double* d) {
  const WarpPowerInput& in = c.in;
  MeasureView v;
  v.in.npoints = n;
  v.in.pts = x;
  v.in.ref_data = in.ref_data + c.first + b;
  v.in.image = in.image;
  v.in.nx = in.image_extent[0];
  v.in.ny = in.image_extent[1];
  v.in.nz = in.image_extent[2];
  v.in.mapping = in.image_mapping;
  v.in.range = in.range;
  v.in.exponent = in.exponent;
  v.in.point_weight = in.one_weight ? in.point_weight : in.point_weight + c.first + b;
  v.in.one_weight = in.one_weight;
  v.out = {nullptr, {nullptr, nullptr, nullptr}};
  if (c.with_gradient) {
    for (int a = 0; a < 3; ++a) v.out.deriv[a] = d + a * n;
  }
  return v;
}

// Where a part's terms go: into `terms` (kept, their count returned), or,
// without them, onto *sum as they are made (one thread's way).
struct TermSink {
  double* terms;
  double* sum;
};

int32_t measurePart(const PartContext& c, int32_t b, int32_t n, const double* x, double* d, TermSink sink) {
  const MeasureView v = measureView(c, b, n, x, d);
  if (sink.sum) {
    *sink.sum = binpower::addBinnedPower(v.in, v.out, c.pw, *sink.sum, c.path);
    return 0;
  }
  return binpower::binnedPowerTerms(v.in, v.out, c.pw, sink.terms, c.path);
}

// The value each point carries back: w dx / isc per axis of the image's
// grid, then through A's transpose to the points' axes:
// (e1 A[0][a] + e2 A[1][a]) + e3 A[2][a].
void carryBack(const PartContext& c, Slice& s, int32_t b, int32_t n, const double* d) {
  const WarpPowerInput& in = c.in;
  const double* w = in.one_weight ? in.point_weight : in.point_weight + c.first + b;
  const std::size_t step = in.one_weight ? 0 : 1;  // one weight for every point
  const double* scale = in.image_mapping.scale;
  const double* A = in.affine;
  const std::size_t count = static_cast<std::size_t>(s.count);
  double* out = s.carried.data() + b;
  // Without A, axis by axis: loops without a branch, in vectors.
  if (!A) {
    for (int a = 0; a < 3; ++a) {
      const double* da = d + a * n;
      double* to = out + a * count;
      for (int32_t i = 0; i < n; ++i) to[i] = (w[i * step] * da[i]) / scale[a];
    }
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    const double wi = w[i * step];
    const double e0 = (wi * d[i]) / scale[0], e1 = (wi * d[i + n]) / scale[1], e2 = (wi * d[i + 2 * n]) / scale[2];
    for (int a = 0; a < 3; ++a) out[i + a * count] = (e0 * A[a] + e1 * A[4 + a]) + e2 * A[8 + a];
  }
}

// Part's points through every stage, in x and v, each n x 3: x holds x,
// then x + u(x), then A(x + u(x)); v holds u(x), then the binned power's
// derivatives. They live while the part does, in its thread's own arrays.
int32_t evaluatePoints(const PartContext& c, Slice& s, int32_t b, int32_t n, double* x, double* v, TermSink sink) {
  copyPoints(c, b, n, x);
  sampleDeformation(c, s, b, n, x, v);
  warpPoints(c.in.affine, n, x, v);
  const int32_t count = measurePart(c, b, n, x, v, sink);
  if (c.with_gradient) carryBack(c, s, b, n, v);
  return count;
}

// In x and v, 3 x kPointsPerPart each.
int32_t evaluatePart(const PartContext& c, Slice& s, int64_t part, double* x, double* v, TermSink sink) {
  const kernel::ItemRange r = kernel::partItems(part, s.count, kPointsPerPart);
  return evaluatePoints(c, s, static_cast<int32_t>(r.begin), static_cast<int32_t>(r.end - r.begin), x, v, sink);
}

// The part's terms again, and nothing else: the same terms, from the same
// points, so that no array the slice's scatter reads is written while it
// reads it.
int32_t partTermsAgain(PartContext c, Slice& s, int64_t part, double* x, double* v, double* terms) {
  c.with_gradient = false;
  return evaluatePart(c, s, part, x, v, {terms, nullptr});
}

coefscatter::StencilContext scatterContext(const WarpPowerInput& in, const WarpPowerOutput& out, const Slice& s) {
  coefscatter::StencilContext ctx;
  ctx.point_values = s.carried.data();
  ctx.stencil_weights = s.stencil_weights.data();
  ctx.stencil_starts = s.stencil_starts.data();
  ctx.scattered = out.gradient;
  ctx.npoints = s.count;
  for (int a = 0; a < 3; ++a) ctx.extent[a] = in.deformation_extent[a];
  return ctx;
}

// One job on the team: the scatter's owners, then the next slice's parts;
// the calling thread first chains the slice's parts onto the sum.
template <class Owner, class Fill, class Chain>
void runSliceJob(kernel::WorkTeam& team, int64_t owners, Owner& owner, int64_t fills, Fill& fill, Chain& chain) {
  auto work = [&](int64_t j, int32_t thread) {
    if (j < owners) {
      owner(j);
    } else {
      fill(j - owners, thread);
    }
  };
  team.runBesideOnThreads(owners + fills, work, chain);
}

}  // namespace

void evaluateWarpPower(const WarpPowerInput& in, const WarpPowerOutput& out, kernel::CodePath path,
                       int32_t threads, int32_t slice_points) {
  *out.measure = 0.0;
  if (in.npoints <= 0) return;
  const bool with_gradient = out.gradient != nullptr;
  const int32_t capacity = in.npoints < slice_points ? in.npoints : slice_points;
  const int64_t parts = kernel::partCount(capacity, kPointsPerPart);
  kernel::WorkTeam team(kernel::threadsForParts(threads, kernel::partCount(in.npoints, kPointsPerPart)));
  const bool serial = team.size() == 1;
  // With a team the first slice is one part a thread: it keeps its terms
  // (no guess can be made before the sum has grown), so it is kept short.
  const int64_t team_points = static_cast<int64_t>(team.size()) * kPointsPerPart;
  const int32_t lead = serial || capacity < team_points ? capacity : static_cast<int32_t>(team_points);
  const int64_t slices = 1 + kernel::partCount(in.npoints - lead, capacity);
  auto startOf = [&](int64_t k) { return k == 0 ? 0 : lead + (k - 1) * static_cast<int64_t>(capacity); };
  // Two slices' arrays when there are two slices or more and a team: while
  // one is scattered and its terms chained, the next one's points go
  // through the point-wise stages, each part's terms summed ahead as they
  // are made (kernel/ordered_sum.h). One thread does the three in turn (the
  // scatter, the next slice and its sum, term by term), in one slice's
  // arrays.
  const int nbuf = slices > 1 && !serial ? 2 : 1;
  const int32_t second = nbuf == 2 ? capacity : 0;
  Slice slice[2] = {Slice(capacity, with_gradient), Slice(second, with_gradient)};
  kernel::TermScratch scratch(team.size(), kTermsPerPart);
  // Slice 0 keeps its terms; the later ones take turns in two batches that
  // keep none.
  const int64_t batch_parts = serial ? 0 : parts;
  kernel::AheadBatch batches[3] = {kernel::AheadBatch(serial ? 0 : kernel::partCount(lead, kPointsPerPart), kTermsPerPart),
                                   kernel::AheadBatch(slices > 1 ? batch_parts : 0, 0),
                                   kernel::AheadBatch(slices > 2 ? batch_parts : 0, 0)};
  auto batchOf = [&](int64_t k) -> kernel::AheadBatch& { return batches[k == 0 ? 0 : 1 + ((k - 1) & 1)]; };
  // Each thread's part arrays (x and v), and the calling thread's for a
  // part made again while the team works.
  constexpr std::size_t kPartArrays = 6 * static_cast<std::size_t>(kPointsPerPart);
  const Scratch<double> part_arrays(kPartArrays * static_cast<std::size_t>(team.size()));
  const Scratch<double> again(serial ? 0 : kPartArrays);
  auto arraysOf = [&](int32_t thread) { return part_arrays.data() + kPartArrays * static_cast<std::size_t>(thread); };
  // Slice k's scatter in scatter[k % 2]: with one slice's arrays, the next
  // slice is opened before this one's owners run.
  coefscatter::OwnedScatter scatter[2] = {coefscatter::OwnedScatter(with_gradient ? capacity : 0, team.size(), path),
                                          coefscatter::OwnedScatter(with_gradient ? capacity : 0, team.size(), path)};
  const binpower::PairWeights pw = binpower::pairWeights(in.exponent, in.npoints, path);
  double sum = 0.0;  // exact, over the slices chained so far

  // Slice k: points [startOf(k), ...), in slice[k % nbuf].
  auto open = [&](int64_t k) {
    Slice& s = slice[k % nbuf];
    const int64_t left = in.npoints - startOf(k);
    const int32_t most = k == 0 ? lead : capacity;
    s.count = static_cast<int32_t>(left < most ? left : most);
    s.parts = kernel::partCount(s.count, kPointsPerPart);
    if (with_gradient) scatter[k % 2].target(scatterContext(in, out, s));
  };
  auto contextOf = [&](int64_t k) {
    return PartContext{in, pw, path, with_gradient, static_cast<int32_t>(startOf(k))};
  };
  // Part of slice k on a thread: one thread adds its terms at once; a team
  // sums them ahead, or keeps them in slice 0.
  auto fillOf = [&](int64_t k) {
    return [&, k, c = contextOf(k)](int64_t part, int32_t thread) {
      Slice& s = slice[k % nbuf];
      double* x = arraysOf(thread);
      double* v = x + 3 * kPointsPerPart;
      if (serial) {
        evaluatePart(c, s, part, x, v, {nullptr, &sum});
        return;  // one thread's scatter: one owner, nothing planned
      }
      kernel::AheadBatch& b = batchOf(k);
      double* terms = b.keeps() ? b.keptOf(part) : scratch.of(thread);
      b.take(part, terms, evaluatePart(c, s, part, x, v, {terms, nullptr}));
      if (c.with_gradient) scatter[k % 2].planPart(part);
    };
  };
  // The sum's guesses for slice k: near the exact sum so far plus the rough
  // sum of the slice before, growing as it did.
  auto aim = [&](int64_t k) {
    if (serial) return;
    if (k == 0) {
      batchOf(0).aim(0.0, 0.0, false);
      return;
    }
    const Slice& before = slice[(k - 1) % nbuf];
    const double grown = batchOf(k - 1).roughTotal(before.parts);
    batchOf(k).aim(sum + grown, grown / static_cast<double>(before.parts), true);
  };
  open(0);
  aim(0);
  {
    auto fill = fillOf(0);
    auto nothing = [] {};
    team.runBesideOnThreads(slice[0].parts, fill, nothing);
  }
  // Slices in point order: the sum runs over every term in point order, as
  // one call over all the points would, and each coefficient takes its
  // contributions in ascending point order, slice after slice.
  for (int64_t k = 0; k < slices; ++k) {
    Slice& s = slice[k % nbuf];
    // Every part of the slice is filled and the sum before it is exact.
    // Its count is taken now: in one slice's arrays, the next slice
    // reopens it.
    const int64_t summed = s.parts;
    const PartContext c = contextOf(k);
    auto refill = [&](int64_t part, double* terms) {
      return partTermsAgain(c, s, part, again.data(), again.data() + 3 * kPointsPerPart, terms);
    };
    auto chain = [&] {
      if (!serial) sum = batchOf(k).chain(sum, summed, refill, scratch.of(0));
    };
    // The next slice is opened once this one's scatter has taken its
    // count: in one slice's arrays, they share it.
    auto openNext = [&]() -> int64_t {
      if (k + 1 >= slices) return 0;
      open(k + 1);
      aim(k + 1);
      return slice[(k + 1) % nbuf].parts;
    };
    auto fill = fillOf(k + 1);
    if (with_gradient) {
      coefscatter::OwnedScatter& owned = scatter[k % 2];
      owned.divide();
      auto owner = [&](int64_t o) { owned.addOwner(o); };
      const int64_t fills = openNext();
      runSliceJob(team, owned.owners(), owner, fills, fill, chain);
    } else {
      auto none = [](int64_t) {};
      const int64_t fills = openNext();
      runSliceJob(team, 0, none, fills, fill, chain);
    }
  }
  *out.measure = sum;
}

}  // namespace warppower
