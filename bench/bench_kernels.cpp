// Each module's work on plain arrays (no host), beside the plain loops, in
// one run: points (or taps) per second and the ratio of the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench/memory_floor.h"
#include "bench/plain_loops.h"
#include "binpower/binned_power.h"
#include "rounded/rounded_log.h"
#include "rounded/rounded_pow.h"
#include "coefscatter/scatter_range.h"
#include "coefscatter/scatter_threads.h"
#include "coefscatter/scatter_stencils.h"
#include "kernel/work_team.h"
#include "cubesample/sample_points.h"

namespace {

// One size serves every random and voxel case, so rates compare directly. It is an int32_t: 64 *
// kPoints, the tap count passed to the scatter functions, is 64,000,000 and still fits, but
// indices into the larger arrays are widened to std::size_t first.
constexpr int32_t kPoints = 1000000;

struct PointSet {
  // Stored by column: all x, then all y, then all z. Point i is at xyz[i], xyz[i + N] and xyz[i +
  // 2 * N], where N is the number of points in this set, not always kPoints.
  std::vector<double> xyz;  // N x 3, grid coordinates = world coordinates
};

// Random points inside an n^3 volume, or the same sorted in memory order.
PointSet makePoints(int32_t n, bool sorted, uint64_t seed) {
  // A fixed seed gives the same points in each run and to each implementation, so two rates differ
  // by the code and not by the data.
  std::mt19937_64 rng(seed);
  // The range is half open, so each coordinate lies in [1, n) and its integer part is between 1
  // and n - 1.
  std::uniform_real_distribution<double> u(1.0, n);
  std::vector<std::array<double, 3>> p(kPoints);
  for (auto& q : p) q = {u(rng), u(rng), u(rng)};
  if (sorted) {
    std::sort(p.begin(), p.end(), [n](const auto& a, const auto& b) {
      // The key is the cell's place in a volume stored x fastest. For n = 128 the point (2.5, 3.1,
      // 4.9) gives (4 * 128 + 3) * 128 + 2 = 65922. Points in one cell compare equal and their
      // order among themselves is unspecified. The casts to int64_t keep the products from
      // overflowing for a larger n.
      auto key = [n](const auto& q) {
        return (int64_t(q[2]) * n + int64_t(q[1])) * n + int64_t(q[0]);
      };
      return key(a) < key(b);
    });
  }
  PointSet s;
  s.xyz.resize(3 * std::size_t(kPoints));
  for (std::size_t i = 0; i < p.size(); ++i) {
    // Sorting needs whole points together, the samplers need columns, so the points are transposed
    // only after the sort.
    for (int a = 0; a < 3; ++a) s.xyz[i + a * std::size_t(kPoints)] = p[i][a];
  }
  return s;
}

// Uniform values in [0, 20), channel after channel. The size is computed in std::size_t from the
// first factor on, so that n * n * n * channels cannot overflow int32_t.
std::vector<double> makeVolume(int32_t n, int32_t channels, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 20.0);
  std::vector<double> v(std::size_t(n) * n * n * channels);
  for (double& x : v) x = u(rng);
  return v;
}

// Offset 0 and spacing 1 on each axis: a world coordinate of 5.25 is also 5.25 on the grid, which
// is what makePoints and voxelPoints count on when paired with a volume.
const kernel::GridMapping kUnit = {{0, 0, 0}, {1, 1, 1}};

// The registration's points: every voxel of a 100^3 fixed image (10^6
// points, x fastest), placed in a 128^3 moving image; displaced, they are
// moved by a smooth field of up to 1.5 voxels, as a deformation moves them.
constexpr int32_t kBox = 100, kBoxStart = 14;
// voxelPoints sizes its array and its column offsets by kPoints but loops over kBox^3 voxels. If
// the two differed it would write past a column or leave part of it zero.
static_assert(kBox * kBox * kBox == kPoints, "one point a voxel");
PointSet voxelPoints(bool displaced) {
  PointSet s;
  s.xyz.resize(3 * std::size_t(kPoints));
  const double pi = 3.14159265358979;
  std::size_t i = 0;
  for (int z = 1; z <= kBox; ++z) {
    for (int y = 1; y <= kBox; ++y) {
      // The index i runs on through all three loops and is never reset, so consecutive points are
      // neighbours along x.
      for (int x = 1; x <= kBox; ++x, ++i) {
        const double d = displaced ? 1.5 : 0.0;
        // Undisplaced coordinates run from 14 + 1 = 15 to 14 + 100 = 114. Displaced ones stay
        // within 13.5 and 115.5, still inside a 128^3 volume. The shift in x depends on y and z
        // only, so along a row the x coordinates stay one voxel apart, while y and z vary with x.
        s.xyz[i] = kBoxStart + x + d * std::sin(2 * pi * (y + z) / 61);
        s.xyz[i + kPoints] = kBoxStart + y + d * std::sin(2 * pi * (x + 2 * z) / 73);
        s.xyz[i + 2 * kPoints] = kBoxStart + z + d * std::sin(2 * pi * (2 * x + y) / 67);
      }
    }
  }
  return s;
}

// The deformation: control points every 8 voxels, one beyond the points on
// each side and one more for the cubic support, so no tap is clamped.
constexpr int32_t kSpacing = 8, kControl = (kBox - 1) / kSpacing + 5;
// The offset is 15 - 16 = -1 on each axis. Counted as (x - offset) / spacing, the first voxel, at
// 15, is at 16 / 8 = 2 and the last, at 114, is at 115 / 8 = 14.375, which leaves room on both
// sides within the 17 control points.
const kernel::GridMapping kDeformation = {{kBoxStart + 1.0 - 2 * kSpacing, kBoxStart + 1.0 - 2 * kSpacing,
                                           kBoxStart + 1.0 - 2 * kSpacing},
                                          {kSpacing, kSpacing, kSpacing}};

// Builds a data set on first use and returns the same object afterwards, so repetitions don't pay
// for it again. Each type T has its own store, so a key must be unique among the users of that
// type and must name every parameter that make depends on. Entries live until the program ends,
// which lets callers keep references and pointers to them. There is no lock: call it from one
// thread at a time.
template <class T>
T& cached(const std::string& key, std::function<T()> make) {
  static std::map<std::string, std::unique_ptr<T>> store;
  // A new key yields a null pointer, which marks the entry as not yet made. The reference to the
  // slot stays valid even if make adds other entries, because inserting into a std::map moves no
  // existing node.
  auto& slot = store[key];
  if (!slot) slot = std::make_unique<T>(make());
  return *slot;
}

// The key carries both arguments, as in "pts128s" for sorted and "pts128r" for random points. The
// seed is fixed and so is left out of it.
const PointSet& points(int32_t n, bool sorted) {
  return cached<PointSet>("pts" + std::to_string(n) + (sorted ? "s" : "r"), [=] { return makePoints(n, sorted, 7); });
}
const PointSet& voxels(bool displaced) {
  return cached<PointSet>(displaced ? "voxels-moved" : "voxels", [=] { return voxelPoints(displaced); });
}
const std::vector<double>& volume(int32_t n, int32_t c) {
  return cached<std::vector<double>>("vol" + std::to_string(n) + "_" + std::to_string(c),
                                     [=] { return makeVolume(n, c, 3); });
}

// ---- CubeSample ----------------------------------------------------------------

using SampleFn = void (*)(const cubesample::Points&, const cubesample::Volume&, const kernel::GridMapping&, bool,
                          const cubesample::SampleOutputs&);

// A volume of n^3 nodes (nc^3 on a coarse grid) and the points that sample it.
struct SampleCase {
  // Not owned. It points into the store behind cached, whose entries outlast every benchmark.
  const PointSet* points;
  int32_t n;
  kernel::GridMapping mapping;
};

// Times one sampler on one case. nlhs says how many outputs are asked for, in a fixed order: 1 is
// the values alone, 3 adds the two 64-per-point tables, 4 to 6 add one gradient axis each, and 7
// adds the table of 192 per point. All data and buffers are prepared before the timed loop.
void sampleCaseBench(benchmark::State& state, SampleFn fn, int nlhs, int32_t channels, const SampleCase& sc) {
  const PointSet& p = *sc.points;
  const int32_t n = sc.n;
  const std::vector<double>& vol = volume(n, channels);
  const std::size_t np = kPoints;
  // Outputs not asked for get size 0, which matters at this scale: for nlhs = 7 the last table
  // alone is 192 * 10^6 doubles, about 1.5 GB.
  std::vector<double> values(np * channels), w(nlhs >= 2 ? 64 * np : 0), grad[3], dw(nlhs >= 7 ? 192 * np : 0);
  std::vector<int32_t> k(nlhs >= 3 ? 64 * np : 0);
  // Axis a is asked for from nlhs = 4 + a on, so nlhs = 5 fills the first two gradients and leaves
  // the third empty.
  for (int a = 0; a < 3; ++a) grad[a].resize(nlhs >= 4 + a ? np * channels : 0);
  // An output that isn't wanted is passed as an explicit null, since data() of an empty vector
  // need not be null.
  cubesample::SampleOutputs out = {values.data(), w.empty() ? nullptr : w.data(), k.empty() ? nullptr : k.data(),
                                   {grad[0].empty() ? nullptr : grad[0].data(), grad[1].empty() ? nullptr : grad[1].data(),
                                    grad[2].empty() ? nullptr : grad[2].data()},
                                   dw.empty() ? nullptr : dw.data()};
  for (auto _ : state) {
    fn({p.xyz.data(), kPoints}, {vol.data(), n, n, n, channels}, sc.mapping, nlhs > 3, out);
    // Makes the result count as used, so the compiler cannot drop the work being timed.
    benchmark::DoNotOptimize(values.data());
  }
  // This becomes the items_per_second counter, the only figure RatioReporter collects. A point
  // counts once whatever the number of channels, so a C3 rate is not three times a C1 rate.
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void sampleBench(benchmark::State& state, SampleFn fn, int nlhs, int32_t channels, int32_t n, bool sorted) {
  sampleCaseBench(state, fn, nlhs, channels, {&points(n, sorted), n, kUnit});
}

// Every line the sampler must read, read with no other work: what the
// memory allows it (channel after channel).
void readBench(benchmark::State& state, int32_t channels, int32_t n, bool sorted) {
  const PointSet& p = points(n, sorted);
  const std::vector<double>& vol = volume(n, channels);
  const std::size_t cells = std::size_t(n) * n * n;
  // The list of lines is made for a single channel and reused for the others by moving the start
  // by one channel's cells. That is why the key holds n and the order of the points but not the
  // number of channels.
  const auto& lines = cached<std::vector<uint32_t>>("lines" + std::to_string(n) + (sorted ? "s" : "r"), [&] {
    return floor_bound::linesOfPoints({p.xyz.data(), kPoints}, n);
  });
  for (auto _ : state) {
    double sum = 0.0;
    for (int32_t c = 0; c < channels; ++c) sum += floor_bound::readLines(vol.data() + c * cells, lines);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
  // Lines of one channel divided by the points. A C3 case reads this many per point three times
  // over.
  state.counters["lines_per_point"] = double(lines.size()) / kPoints;
}

// ---- CoefScatter ---------------------------------------------------------------

struct TapTable {
  // For each point there are 3 values, one a channel, and 64 weights. The values are stored
  // channel after channel, N x 3.
  std::vector<double> values, weights;
  std::vector<int32_t> indices;
};

// Builds the scatter input by sampling: the plain sampler writes the 64 weights and 64 indices of
// each point, and both scatter implementations then read this one table. At 10^6 points weights
// and indices take 768 MB, so each combination of n and order is built once.
const TapTable& tapTable(int32_t n, bool sorted) {
  return cached<TapTable>("taps" + std::to_string(n) + (sorted ? "s" : "r"), [=] {
    const PointSet& p = points(n, sorted);
    TapTable t;
    t.weights.resize(64 * std::size_t(kPoints));
    t.indices.resize(64 * std::size_t(kPoints));
    t.values.assign(3 * std::size_t(kPoints), 0.5);
    const std::vector<double>& vol = volume(n, 1);
    std::vector<double> v(kPoints);
    plain::samplePoints({p.xyz.data(), kPoints}, {vol.data(), n, n, n, 1}, kUnit, false,
                        {v.data(), t.weights.data(), t.indices.data(), {nullptr, nullptr, nullptr}, nullptr});
    // The single sampled channel is repeated for all three: i = 2000005 takes v[5]. Subtracting 10
    // moves the middle of makeVolume's range, 0 to 20, to zero.
    for (std::size_t i = 0; i < t.values.size(); ++i) t.values[i] = v[i % kPoints] - 10.0;
    return t;
  });
}

// The registration's: the deformation's taps at every voxel, runs of 8
// points along x sharing their 64 coefficients.
const TapTable& deformationTable() {
  // The undisplaced voxels are used, because their even steps of one voxel are what make 8
  // neighbours along x fall between the same control points.
  return cached<TapTable>("taps-deformation", [] {
    const PointSet& p = voxels(false);
    TapTable t;
    t.weights.resize(64 * std::size_t(kPoints));
    t.indices.resize(64 * std::size_t(kPoints));
    t.values.resize(3 * std::size_t(kPoints));
    // The values are synthetic, sines shifted to between -1.25 and 0.75, so no volume has to be
    // sampled for them.
    for (std::size_t i = 0; i < t.values.size(); ++i) t.values[i] = std::sin(0.001 * double(i)) - 0.25;
    // Only weights and indices are asked for. These depend on the points, the grid's size and its
    // mapping, so the volume is given with null data and 0 channels, and the output for values is
    // null too.
    plain::samplePoints({p.xyz.data(), kPoints}, {nullptr, kControl, kControl, kControl, 0}, kDeformation, false,
                        {nullptr, t.weights.data(), t.indices.data(), {nullptr, nullptr, nullptr}, nullptr});
    return t;
  });
}

// The same taps as CubeSample's compact table ('stencils').
struct StencilTable {
  // 12 doubles and 3 int32_t take 108 bytes a point, against 768 bytes for the 64 weights and 64
  // indices of a TapTable.
  std::vector<double> weights;  // 12 x N
  std::vector<int32_t> starts;  // 3 x N
};

const StencilTable& deformationStencils() {
  return cached<StencilTable>("stencils-deformation", [] {
    const PointSet& p = voxels(false);
    StencilTable t;
    t.weights.resize(12 * std::size_t(kPoints));
    t.starts.resize(3 * std::size_t(kPoints));
    // The five fields set here are all null. The stencil outputs are then set by name, so this
    // call yields the compact table and nothing else.
    cubesample::SampleOutputs out = {nullptr, nullptr, nullptr, {nullptr, nullptr, nullptr}, nullptr};
    out.stencil_weights = t.weights.data();
    out.stencil_starts = t.starts.data();
    cubesample::samplePoints({p.xyz.data(), kPoints}, {nullptr, kControl, kControl, kControl, 0}, kDeformation, false,
                             out);
    return t;
  });
}

// Scatters the compact table with T threads. The values come from deformationTable, so this case
// and the one with full taps scatter the same numbers to the same 17^3 grid and differ in the form
// of the table.
template <int32_t T>
void stencilScatterBench(benchmark::State& state) {
  const TapTable& full = deformationTable();
  const StencilTable& t = deformationStencils();
  const int32_t m = kControl * kControl * kControl;
  std::vector<double> out(3 * std::size_t(m), 0.0);
  for (auto _ : state) {
    coefscatter::scatterStencils({full.values.data(), t.weights.data(), t.starts.data(), out.data(), kPoints,
                                  {kControl, kControl, kControl}},
                                 T);
    benchmark::DoNotOptimize(out.data());
  }
  // Counted in taps, 64 a point, although the table holds only 12 weights, so that the rate can be
  // set beside scatterBench's.
  state.SetItemsProcessed(state.iterations() * 64 * int64_t(kPoints));
}

using ScatterFn = void (*)(const coefscatter::ScatterContext&, int32_t, int32_t);

// Times a scatter of all taps of one table into a grid of n^3 nodes and 3 channels. n also picks
// the table: n = kControl, which is 17, means the deformation's taps and then sorted has no
// effect, so 17 cannot serve as the size of a random case.
void scatterBench(benchmark::State& state, ScatterFn fn, int32_t n, bool sorted) {
  const TapTable& t = n == kControl ? deformationTable() : tapTable(n, sorted);
  const int32_t m = n * n * n;
  std::vector<double> out(3 * std::size_t(m), 0.0);
  for (auto _ : state) {
    // The range 0 to 64 * kPoints covers every tap in the table. threadedScatter relies on this,
    // as it ignores the two bounds.
    fn({t.values.data(), t.weights.data(), out.data(), t.indices.data(), kPoints, m}, 0, 64 * kPoints);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 64 * int64_t(kPoints));
}

// ---- BinPower ------------------------------------------------------------------

using BinFn = void (*)(const binpower::BinnedPowerInput&, const binpower::BinnedPowerOutput&);

// far: reference values 1000 bins above the image's, so that every pair's
// weight is beyond the per-call table.
void binBench(benchmark::State& state, BinFn fn, double power, int32_t n, bool sorted, bool voxel_points = false,
              bool far = false) {
  // With voxel_points set, sorted is ignored and the displaced voxels are used. They reach up to
  // 115.5, so n must be large enough to hold them; the registered cases use 128.
  const PointSet& p = voxel_points ? voxels(true) : points(n, sorted);
  const std::vector<double>& img = volume(n, 1);
  // makeVolume serves here as a plain list: 100^3 is 10^6, one reference value for each of the
  // kPoints points.
  const std::vector<double>& near_ref = cached<std::vector<double>>("ref", [] { return makeVolume(100, 1, 5); });
  // Image values lie in 0 to 20 and these in 1000 to 1020, so the two are at least 980 apart for
  // every pair, far past a table that ends at 64. The lambda may capture near_ref by reference
  // because cached calls it at once or not at all.
  const std::vector<double>& far_ref = cached<std::vector<double>>("far-ref", [&] {
    std::vector<double> r = near_ref;
    for (double& v : r) v += 1000.0;
    return r;
  });
  const std::vector<double>& ref = far ? far_ref : near_ref;
  // Every point has weight 1, so the weights take part in the work without favouring any point.
  const std::vector<double> w(kPoints, 1.0);
  const double range[3] = {0, 0, 0};
  std::vector<double> d[3] = {std::vector<double>(kPoints), std::vector<double>(kPoints), std::vector<double>(kPoints)};
  double measure = 0;
  binpower::BinnedPowerInput in = {kPoints, p.xyz.data(), ref.data(), img.data(), n, n, n, kUnit, range, power,
                                   w.data()};
  for (auto _ : state) {
    fn(in, {&measure, {d[0].data(), d[1].data(), d[2].data()}});
    benchmark::DoNotOptimize(measure);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

// ---- Ratios of the fast path to the plain loop, from one run -------------------

// Rates are compared two ways: medians of the repetitions, and the best
// repetition of each (on a shared machine interference only slows a run
// down, so the best is the least disturbed). Repetitions of all cases are
// interleaved at random, so that slow spells fall on plain and fast alike.
constexpr int kRepetitions = 5;

// The list must not be empty, as the iterator is dereferenced unchecked. The library passes one
// entry for each repetition.
double bestOf(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Applied to every benchmark here, and RatioReporter depends on it. One iteration a repetition
// gives five separate rates a case; only aggregates are reported, among them the library's own
// median and the added "max". Real time is needed for the threaded cases: by default the rate
// would rest on the CPU time of the main thread, which leaves out the work of the others.
void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(kRepetitions)
      ->ReportAggregatesOnly(true)
      // Applied to times this is the slowest; applied to rates, the best.
      ->ComputeStatistics("max", bestOf)
      ->UseRealTime();
}

// Prints the usual console output and gathers the median and best rate of each case on the way.
// The comparison tables come at the end, because interleaving means that a case and its partner
// finish at unrelated times. Cases are recognised by the prefix of their names, so a renamed
// prefix silently leaves its table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      const auto it = r.counters.find("items_per_second");
      // A run without this counter has no rate to compare and is passed over.
      if (it == r.counters.end()) continue;
      // An aggregate's name ends in "_median" or "_max". The ending is cut off and chooses the
      // map, so that both figures of a case are stored under the same key. Other aggregates, such
      // as the mean, match neither and are printed only by the base class.
      for (auto [suffix, store] : {std::pair{std::string("_median"), &median_}, std::pair{std::string("_max"), &best_}}) {
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
          (*store)[name.substr(0, name.size() - suffix.size())] = it->second.value;
        }
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%d repetitions of each case, interleaved; rates per second, median and best\n", kRepetitions);
    std::printf("%-40s %11s %11s %11s %11s %7s %7s\n", "case", "plain med", "fast med", "plain best", "fast best",
                "ratio", "best");
    for (const auto& [name, rate] : median_) {
      // rfind with start 0 tests for a prefix: it can match only at the beginning of the name.
      if (name.rfind("fast/", 0) != 0) continue;
      // 5 is the length of "fast/". What remains, including the library's own ending, is the same
      // for the plain case, so putting "plain/" in front finds the partner.
      const std::string base = name.substr(5);
      const auto plain = median_.find("plain/" + base);
      // The partner is absent when a filter on the command line left it out. The row is then
      // dropped.
      if (plain == median_.end()) continue;
      const double pb = best_["plain/" + base], fb = best_[name];
      // Both ratios are fast over plain: rates of 4e7 and 1e7 print 4.00, and below 1 the fast
      // path is the slower one.
      std::printf("%-40s %11.4g %11.4g %11.4g %11.4g %7.2f %7.2f\n", shortName(base).c_str(), plain->second, rate, pb,
                  fb, rate / plain->second, fb / pb);
    }
    std::printf("\nthreads: rate per second (median, best) and the median's speed-up over one thread\n");
    for (const auto& [name, rate] : median_) {
      if (name.rfind("threads/", 0) != 0) continue;
      const std::string base = shortName(name);
      // The thread count is what follows the last slash: "threads/CoefScatter/random128/8" is
      // compared with "threads/CoefScatter/random128/1".
      const std::string one = base.substr(0, base.rfind('/')) + "/1";
      // Stays 0 if the one-thread case did not run. The speed-up then prints as 0.00 rather than
      // dividing by zero.
      double one_rate = 0;
      for (const auto& [other, r] : median_) {
        if (shortName(other) == one) one_rate = r;
      }
      std::printf("%-48s %11.4g %11.4g %7.2f\n", base.c_str(), rate, best_[name], one_rate > 0 ? rate / one_rate : 0.0);
    }
    std::printf("\npair weights: tables or far points per second, the C library's pow and roundedPow\n");
    std::printf("%-40s %11s %11s %11s %11s %7s %7s\n", "case", "libm med", "ours med", "libm best", "ours best",
                "ratio", "best");
    for (const auto& [name, rate] : median_) {
      if (name.rfind("pow-rounded/", 0) != 0) continue;
      // 12 is the length of "pow-rounded/", and of "log-rounded/" in the next table. A changed
      // prefix needs a changed number.
      const std::string base = name.substr(12);
      const auto libm = median_.find("pow-libm/" + base);
      if (libm == median_.end()) continue;
      const double lb = best_["pow-libm/" + base], rb = best_[name];
      std::printf("%-40s %11.4g %11.4g %11.4g %11.4g %7.2f %7.2f\n", shortName(base).c_str(), libm->second, rate, lb,
                  rb, rate / libm->second, rb / lb);
    }
    std::printf("\nlogarithms: arguments per second, the C library's log and roundedLog\n");
    std::printf("%-40s %11s %11s %11s %11s %7s %7s\n", "case", "libm med", "ours med", "libm best", "ours best",
                "ratio", "best");
    for (const auto& [name, rate] : median_) {
      if (name.rfind("log-rounded/", 0) != 0) continue;
      const std::string base = name.substr(12);
      const auto libm = median_.find("log-libm/" + base);
      if (libm == median_.end()) continue;
      const double lb = best_["log-libm/" + base], rb = best_[name];
      std::printf("%-40s %11.4g %11.4g %11.4g %11.4g %7.2f %7.2f\n", shortName(base).c_str(), libm->second, rate, lb,
                  rb, rate / libm->second, rb / lb);
    }
    // These groups have no partner, so only their own rates are printed. The read bandwidth is not
    // among them: its name begins with "threads/", which puts it in the table of threads.
    for (const auto& [name, rate] : median_) {
      if (name.rfind("path-", 0) == 0 || name.rfind("floor/", 0) == 0 || name.rfind("lattice/", 0) == 0) {
        std::printf("%-40s %11.4g %11.4g (median, best)\n", shortName(name).c_str(), rate, best_[name]);
      }
    }
  }

 private:
  // The library appends its settings to the name, beginning with "/iterations" since configure
  // fixes that number. If the text is not found, substr gets npos and the name is returned whole.
  static std::string shortName(const std::string& name) { return name.substr(0, name.find("/iterations")); }
  // Both are keyed by the full name without the aggregate's ending, and filled from the same runs,
  // so a key in median_ is expected in best_ as well.
  std::map<std::string, double> median_, best_;
};

// ---- Pair weights: roundedPow against the C library's pow ------------------------

// The per-call table (|i|^p / norm for i < 64) and the seven weights of a
// point whose pairs are all beyond it, as BinPower forms them, against the
// same with std::pow (what BinPower used before; its bits depend on the C
// library and the processor).
constexpr int kFarPoints = 4096;
// The same divisor is used with either power function, so the division costs both sides the same.
constexpr double kNorm = 36.0 * kPoints;

const std::vector<uint32_t>& farDistances() {
  return cached<std::vector<uint32_t>>("far-distances", [] {
    std::mt19937_64 rng(17);
    std::vector<uint32_t> d(kFarPoints);
    // Distances run from 67 to 100066. farWeights reaches 3 below the centre, so the smallest
    // argument is 64, the first one past the table of 0 to 63.
    for (uint32_t& v : d) v = 67 + static_cast<uint32_t>(rng() % 100000);
    return d;
  });
}

// As BinPower: eight lanes, with fused multiply-add on the AVX2 path.
template <bool kRounded, bool kFused = false>
KERNEL_ALWAYS_INLINE void tableWeights(double p, double* w) {
  // With 8 lanes the inner loop over i makes a single pass for each block of 8. It is written as a
  // loop so that the code also holds for a lane count that divides 8.
  constexpr int lanes = 8;
  for (int k = 0; k < 64; k += 8) {
    if (kRounded) {
      uint32_t base[8];
      // Block k holds the integers k to k + 7; k = 56 gives 56 to 63, the end of the table. The
      // first block includes 0, whose power is 0 for the positive exponents used here.
      for (int i = 0; i < 8; ++i) base[i] = static_cast<uint32_t>(k + i);
      for (int i = 0; i < 8; i += lanes) rounded::roundedPowLanes<lanes, kFused>(base + i, p, w + k + i);
    } else {
      for (int i = 0; i < 8; ++i) w[k + i] = std::pow(static_cast<double>(k + i), p);
    }
    for (int i = 0; i < 8; ++i) w[k + i] = w[k + i] / kNorm;
  }
}

// Writes the seven weights of each far point at distances centre - 3 to centre + 3. Results are
// spaced 8 apart, so w must have room for 8 * count doubles even though only seven of each eight
// are results.
template <bool kRounded, bool kFused = false>
KERNEL_ALWAYS_INLINE void farWeights(double p, const uint32_t* centre, int count, double* w) {
  constexpr int lanes = 8;
  for (int j = 0; j < count; ++j) {
    double* out = w + 8 * j;
    if (kRounded) {
      uint32_t d[8];
      // The arithmetic is unsigned, so a centre below 3 would wrap round to a huge distance. For a
      // centre of 67 the seven distances are 64 to 70.
      for (int k = 0; k < 7; ++k) d[k] = centre[j] + k - 3;
      // The eighth lane has no distance of its own. Repeating the seventh gives it a valid
      // argument, and its result is neither divided by the norm nor counted.
      d[7] = d[6];
      for (int i = 0; i < 8; i += lanes) rounded::roundedPowLanes<lanes, kFused>(d + i, p, out + i);
    } else {
      for (int k = 0; k < 7; ++k) out[k] = std::pow(static_cast<double>(centre[j] + k - 3), p);
    }
    for (int k = 0; k < 7; ++k) out[k] = out[k] / kNorm;
  }
}

// BinPower forms the weights inside its AVX2 path where the processor has
// it, and so here.
#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 void roundedTableAvx2(double p, double* w) { tableWeights<true, true>(p, w); }
KERNEL_TARGET_AVX2 void roundedFarAvx2(double p, const uint32_t* c, int n, double* w) {
  farWeights<true, true>(p, c, n, w);
}
#endif

// Times whole tables of 64 weights. One table is too short to time with a single iteration, so
// each iteration makes 1000, and the rate counts tables, not weights.
void powTableBench(benchmark::State& state, bool rounded, double p) {
  double w[64];
  for (auto _ : state) {
    for (int rep = 0; rep < 1000; ++rep) {
      // The if chain runs across the preprocessor lines. Where vector paths are not compiled in,
      // the middle branch vanishes and the last else follows the first if directly, so each build
      // still takes exactly one branch.
      if (!rounded) tableWeights<false>(p, w);
#if KERNEL_HAS_VECTOR_PATHS
      else if (kernel::supports(kernel::CodePath::Avx2)) roundedTableAvx2(p, w);
#endif
      else tableWeights<true>(p, w);
      benchmark::DoNotOptimize(w);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void powFarBench(benchmark::State& state, bool rounded, double p) {
  const std::vector<uint32_t>& c = farDistances();
  // Eight slots a point, the spacing that farWeights writes with.
  std::vector<double> w(8 * kFarPoints);
  for (auto _ : state) {
    for (int rep = 0; rep < 10; ++rep) {
      if (!rounded) farWeights<false>(p, c.data(), kFarPoints, w.data());
#if KERNEL_HAS_VECTOR_PATHS
      else if (kernel::supports(kernel::CodePath::Avx2)) roundedFarAvx2(p, c.data(), kFarPoints, w.data());
#endif
      else farWeights<true>(p, c.data(), kFarPoints, w.data());
      benchmark::DoNotOptimize(w.data());
    }
  }
  // Ten passes over 4096 centres make 40960 points an iteration.
  state.SetItemsProcessed(state.iterations() * 10 * kFarPoints);
}

void registerPairWeights() {
  for (double p : {1.5, 1.0 / 3, 2.5}) {
    // Comparing doubles for equality works here because p is copied from the same literals. The
    // third name is simply what is left over, so a new exponent needs its own test.
    const std::string pn = p == 1.5 ? "p1.5" : p == 2.5 ? "p2.5" : "p1/3";
    for (bool rounded : {false, true}) {
      const std::string impl = rounded ? "pow-rounded/" : "pow-libm/";
      // The two implementations differ only in the prefix, which is how RatioReporter pairs them.
      // The lambda copies rounded and p, since it runs long after these loops have ended.
      benchmark::RegisterBenchmark((impl + "table/" + pn).c_str(),
                                   [=](benchmark::State& s) { powTableBench(s, rounded, p); })
          ->Apply(configure);
      benchmark::RegisterBenchmark((impl + "far/" + pn).c_str(),
                                   [=](benchmark::State& s) { powFarBench(s, rounded, p); })
          ->Apply(configure);
    }
  }
}

// ---- Logarithms: roundedLog against the C library's log -------------------------

// A histogram's probabilities (counts over a total, in (0, 1]) and its
// counts, and random bit patterns over every positive double.
const std::vector<double>& logArguments(int kind) {
  return cached<std::vector<double>>("log-arguments-" + std::to_string(kind), [kind] {
    std::mt19937_64 rng(23 + kind);
    std::vector<double> x(4096);
    for (double& v : x) {
      // The count starts at 1, so the smallest argument is 1 / 5000 = 0.0002 and the largest 5000
      // / 5000 = 1. Zero, whose logarithm is minus infinity, never occurs.
      if (kind == 0) v = static_cast<double>(1 + rng() % 5000) / 5000.0;
      if (kind == 1) v = static_cast<double>(1 + rng() % 1000000);
      if (kind == 2) {
        // 0x7fefffffffffffff is the bit pattern of the largest finite double. The remainder plus 1
        // runs from 1, the smallest subnormal, up to that pattern, which excludes zero,
        // infinities, NaNs and negative numbers. Uniform bits spread the arguments over all
        // exponents, not evenly over the values.
        const uint64_t bits = 1 + rng() % 0x7fefffffffffffffu;
        // Copying the bytes is the defined way to read an integer's bits as a double; a pointer
        // cast would break the aliasing rules.
        std::memcpy(&v, &bits, sizeof v);
      }
    }
    return x;
  });
}

void logBench(benchmark::State& state, bool rounded, int kind) {
  const std::vector<double>& x = logArguments(kind);
  for (auto _ : state) {
    // Adding the results up keeps each call needed. Both branches carry the same addition, so it
    // weighs on both rates alike.
    double sum = 0;
    if (rounded) {
      for (double v : x) sum += rounded::roundedLog(v);
    } else {
      for (double v : x) sum += std::log(v);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.size()));
}

void registerLogarithms() {
  // The position in this list is the kind that logArguments switches on, so the two orders must
  // agree.
  const char* kinds[] = {"probabilities", "counts", "every-double"};
  for (int kind = 0; kind < 3; ++kind) {
    for (bool rounded : {false, true}) {
      const std::string impl = rounded ? "log-rounded/" : "log-libm/";
      benchmark::RegisterBenchmark((impl + kinds[kind]).c_str(),
                                   [=](benchmark::State& s) { logBench(s, rounded, kind); })
          ->Apply(configure);
    }
  }
}

// An adapter: samplePoints takes a code path and a thread count as well, so it needs a wrapper to
// fit SampleFn. Here both are left to the library's own choice.
void fastSample(const cubesample::Points& p, const cubesample::Volume& v, const kernel::GridMapping& m, bool g,
                const cubesample::SampleOutputs& o) {
  cubesample::samplePoints(p, v, m, g, o);
}

// The thread count is a template argument because SampleFn is a plain function pointer, which has
// no room for a captured number.
template <int32_t T>
void threadedSample(const cubesample::Points& p, const cubesample::Volume& v, const kernel::GridMapping& m, bool g,
                    const cubesample::SampleOutputs& o) {
  cubesample::samplePoints(p, v, m, g, o, kernel::bestCodePath(), T);
}

template <int32_t T>
void threadedScatter(const coefscatter::ScatterContext& ctx, int32_t start, int32_t end) {
  (void)start;
  (void)end;
  // Scatters the whole table whatever range was given, which is equivalent here because
  // scatterBench asks for all taps.
  coefscatter::scatterAll(ctx, T);
}

template <int32_t T>
void threadedBinPower(const binpower::BinnedPowerInput& in, const binpower::BinnedPowerOutput& out) {
  // This one runs on widestCodePath, where threadedSample uses bestCodePath.
  binpower::evaluateBinnedPower(in, out, kernel::widestCodePath(), T);
}

// The memory's read rate with T threads: 1 GiB summed in parts, no other
// work; the floor of every module's rate on data that misses the caches.
template <int32_t T>
void readBandwidth(benchmark::State& state) {
  // 2^27 doubles of 8 bytes are 2^30 bytes, the 1 GiB above. Being static, the array is filled
  // once for this T and kept for the later repetitions.
  static const std::vector<double> data(std::size_t{1} << 27, 1.0);
  // 2^20 doubles, or 8 MiB, a part, which divides the array into 128 parts for the team to share
  // out.
  constexpr int64_t kPart = int64_t{1} << 20;
  const int64_t parts = kernel::partCount(static_cast<int64_t>(data.size()), kPart);
  std::vector<double> sums(static_cast<std::size_t>(parts));
  // Made before the timed loop, so that setting up the team is not part of the measured rate.
  kernel::WorkTeam team(T);
  for (auto _ : state) {
    auto sumPart = [&](int64_t part) {
      const kernel::ItemRange r = kernel::partItems(part, static_cast<int64_t>(data.size()), kPart);
      // Four separate sums keep an addition from having to wait for the one just before it, so
      // that the loop is held back by the memory rather than by the latency of adding.
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      // Steps of 4 without a remainder loop need every part's length to be a multiple of 4. That
      // holds for 2^20 and 2^27; another size could read past the end.
      for (int64_t i = r.begin; i < r.end; i += 4) {
        s0 += data[i];
        s1 += data[i + 1];
        s2 += data[i + 2];
        s3 += data[i + 3];
      }
      // Each part writes only its own element, so the threads need no lock.
      sums[part] = s0 + s1 + s2 + s3;
    };
    team.run(parts, sumPart);
    benchmark::DoNotOptimize(sums.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size() * sizeof(double)));
  // Items are bytes here, so that the rate reaches RatioReporter. In the table of threads this row
  // is in bytes per second, the others in points or taps.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(data.size() * sizeof(double)));
}

// Registers the threaded cases for one thread count. The count is the last part of the name, where
// RatioReporter looks for it, and T = 1 must be among the counts for a speed-up to be printed.
template <int32_t T>
void registerThreads() {
  const std::string t = "/" + std::to_string(T);
  auto reg = [&](const std::string& name, auto fn) {
    benchmark::RegisterBenchmark(("threads/" + name + t).c_str(), fn)->Apply(configure);
  };
  reg("CubeSample/nlhs1/C1/random128", [](benchmark::State& s) { sampleBench(s, threadedSample<T>, 1, 1, 128, false); });
  reg("CubeSample/nlhs1/C3/deformation", [](benchmark::State& s) {
    sampleCaseBench(s, threadedSample<T>, 1, 3, {&voxels(false), kControl, kDeformation});
  });
  reg("CubeSample/nlhs3/C1/deformation", [](benchmark::State& s) {
    sampleCaseBench(s, threadedSample<T>, 3, 1, {&voxels(false), kControl, kDeformation});
  });
  reg("CoefScatter/random128", [](benchmark::State& s) { scatterBench(s, threadedScatter<T>, 128, false); });
  // Passing kControl as n is what selects the deformation's table in scatterBench; the false after
  // it has no effect.
  reg("CoefScatter/deformation", [](benchmark::State& s) { scatterBench(s, threadedScatter<T>, kControl, false); });
  reg("CoefScatter/deformation-stencils", stencilScatterBench<T>);
  reg("BinPower/p2/random128", [](benchmark::State& s) { binBench(s, threadedBinPower<T>, 2.0, 128, false); });
  reg("BinPower/p2/voxels128", [](benchmark::State& s) { binBench(s, threadedBinPower<T>, 2.0, 128, false, true); });
  reg("floor/read-bandwidth", readBandwidth<T>);
}

// ---- The registration's lattice at 128^3 ----------------------------------------

// Every voxel of a 128^3 image a point (x fastest, coordinates 1 to 128),
// control points every 8 voxels as registration_model places them: offset
// 1 - 2 * 8, one control point beyond the image on each side and one more
// for the cubic support. One thread; points per second.
constexpr int32_t kLatticeSide = 128, kLatticeSpacing = 8;
// The division rounds up: (127 + 7) / 8 = 16, and 16 + 4 = 20 control points an axis.
constexpr int32_t kLatticeControl = (kLatticeSide - 1 + kLatticeSpacing - 1) / kLatticeSpacing + 4;
constexpr int32_t kLatticePoints = kLatticeSide * kLatticeSide * kLatticeSide;
// The offset is -15. Counted as (x - offset) / spacing, voxel 1 is at 16 / 8 = 2 and voxel 128 at
// 143 / 8 = 17.875, within the 20 control points.
const kernel::GridMapping kLatticeMapping = {
    {1.0 - 2 * kLatticeSpacing, 1.0 - 2 * kLatticeSpacing, 1.0 - 2 * kLatticeSpacing},
    {kLatticeSpacing, kLatticeSpacing, kLatticeSpacing}};

const PointSet& latticePoints() {
  return cached<PointSet>("lattice128", [] {
    PointSet s;
    // Here N is 128^3 = 2097152 and not kPoints, so the columns start at n and 2 * n. The
    // benchmarks that use these points must pass kLatticePoints.
    const std::size_t n = kLatticePoints;
    s.xyz.resize(3 * n);
    std::size_t i = 0;
    for (int z = 1; z <= kLatticeSide; ++z) {
      for (int y = 1; y <= kLatticeSide; ++y) {
        for (int x = 1; x <= kLatticeSide; ++x, ++i) {
          s.xyz[i] = x;
          s.xyz[i + n] = y;
          s.xyz[i + 2 * n] = z;
        }
      }
    }
    return s;
  });
}

// The deformation's three channels: smooth, as a registration's are.
const std::vector<double>& latticeCoefficients(int32_t control = kLatticeControl) {
  // The size depends on control, so the key must hold it: 20 gives 3 * 8000 = 24000 coefficients,
  // 17 gives 3 * 4913 = 14739.
  return cached<std::vector<double>>("lattice-coefficients" + std::to_string(control), [control] {
    const std::size_t m = std::size_t(control) * control * control;
    std::vector<double> c(3 * m);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = std::sin(0.37 * double(i)) * 1.5;
    return c;
  });
}

using LatticeSampleFn = void (*)(const cubesample::Points&, const cubesample::Volume&, const kernel::GridMapping&,
                                 bool, const cubesample::SampleOutputs&);

// What a lattice benchmark asks for besides the values (N x 3).
enum class LatticeOutputs {
  Values,
  Stencils,   // the compact table: what the registration's set-up asks, and CoefScatter then takes
  Gradients,  // N x 3 along each axis
  StencilsAndGradients,  // what the registration's result asks (deformation_at_voxels)
};

// Control points every `spacing` voxels: 8, or 10 (the registration's at 1 mm,
// where a tile of 10 points along x is a chunk of 8 and one of 2).
void latticeSampleBench(benchmark::State& state, LatticeSampleFn fn, LatticeOutputs asked,
                        int32_t spacing = kLatticeSpacing) {
  const PointSet& p = latticePoints();
  // The same rule as kLatticeControl, for any spacing. A spacing of 10 gives (127 + 9) / 10 + 4 =
  // 17 control points and an offset of -19, so voxel 1 is again at 20 / 10 = 2.
  const int32_t control = (kLatticeSide - 1 + spacing - 1) / spacing + 4;
  const double offset = 1.0 - 2 * spacing;
  const kernel::GridMapping mapping = {{offset, offset, offset}, {double(spacing), double(spacing), double(spacing)}};
  const std::vector<double>& coef = latticeCoefficients(control);
  const std::size_t n = kLatticePoints;
  const bool stencils = asked == LatticeOutputs::Stencils || asked == LatticeOutputs::StencilsAndGradients;
  const bool gradients = asked == LatticeOutputs::Gradients || asked == LatticeOutputs::StencilsAndGradients;
  // Values are always asked for; the rest take memory only when wanted. The gradient is one block
  // of 9 * n doubles, 3 channels for each of 3 axes.
  std::vector<double> values(3 * n), sw(stencils ? 12 * n : 0), gradient(gradients ? 9 * n : 0);
  std::vector<int32_t> ss(stencils ? 3 * n : 0);
  cubesample::SampleOutputs out = {values.data(), nullptr, nullptr, {nullptr, nullptr, nullptr}, nullptr};
  if (stencils) {
    out.stencil_weights = sw.data();
    out.stencil_starts = ss.data();
  }
  if (gradients) {
    // Axis a starts at a * 3 * n, after the three channels of each axis before it.
    for (int a = 0; a < 3; ++a) out.gradient[a] = gradient.data() + a * 3 * n;
  }
  for (auto _ : state) {
    fn({p.xyz.data(), kLatticePoints}, {coef.data(), control, control, control, 3}, mapping, gradients, out);
    benchmark::DoNotOptimize(values.data());
    benchmark::DoNotOptimize(gradient.data());
  }
  state.SetItemsProcessed(state.iterations() * kLatticePoints);
}

const StencilTable& latticeStencils() {
  return cached<StencilTable>("lattice-stencils", [] {
    const PointSet& p = latticePoints();
    StencilTable t;
    t.weights.resize(12 * std::size_t(kLatticePoints));
    t.starts.resize(3 * std::size_t(kLatticePoints));
    cubesample::SampleOutputs out = {nullptr, nullptr, nullptr, {nullptr, nullptr, nullptr}, nullptr};
    out.stencil_weights = t.weights.data();
    out.stencil_starts = t.starts.data();
    // As in deformationStencils, neither volume data nor values are needed for the table.
    cubesample::samplePoints({p.xyz.data(), kLatticePoints},
                             {nullptr, kLatticeControl, kLatticeControl, kLatticeControl, 0}, kLatticeMapping, false,
                             out);
    return t;
  });
}

void latticeScatterBench(benchmark::State& state) {
  const StencilTable& t = latticeStencils();
  const std::size_t n = kLatticePoints, m = std::size_t(kLatticeControl) * kLatticeControl * kLatticeControl;
  const std::vector<double>& values = cached<std::vector<double>>("lattice-values", [n] {
    std::vector<double> v(3 * n);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.001 * double(i)) - 0.25;
    return v;
  });
  std::vector<double> out(3 * m);
  for (auto _ : state) {
    // Each pass starts from zero, so the sums do not build up over iterations. The clearing is
    // timed, but 24000 doubles are little beside 2097152 points.
    std::fill(out.begin(), out.end(), 0.0);
    coefscatter::scatterStencils({values.data(), t.weights.data(), t.starts.data(), out.data(), kLatticePoints,
                                  {kLatticeControl, kLatticeControl, kLatticeControl}},
                                 1);
    benchmark::DoNotOptimize(out.data());
  }
  // Points, not taps: this rate must be multiplied by 64 before it is set beside the CoefScatter
  // rates of the other groups.
  state.SetItemsProcessed(state.iterations() * kLatticePoints);
}

void latticeSample(const cubesample::Points& p, const cubesample::Volume& v, const kernel::GridMapping& m, bool g,
                   const cubesample::SampleOutputs& o) {
  // The thread count is fixed at 1, so that the gain from working along rows is not mixed with
  // that from threads.
  cubesample::samplePoints(p, v, m, g, o, kernel::bestCodePath(), 1);
}

// The same points each on its own, as arbitrary points are sampled.
void eachPointSample(const cubesample::Points& p, const cubesample::Volume& v, const kernel::GridMapping& m, bool g,
                     const cubesample::SampleOutputs& o) {
  cubesample::samplePoints(p, v, m, g, o, kernel::bestCodePath(), 1, cubesample::LatticeRows::Off);
}

void registerLattice() {
  struct Outputs { const char* name; LatticeOutputs asked; };
  const Outputs outputs[] = {{"values", LatticeOutputs::Values},
                             {"values+stencils", LatticeOutputs::Stencils},
                             {"values+gradients", LatticeOutputs::Gradients},
                             {"values+stencils+gradients", LatticeOutputs::StencilsAndGradients}};
  // Each set of outputs is registered three ways: along rows, each point on its own, and along
  // rows at a spacing of 10. The first two differ only in LatticeRows, so their quotient shows
  // what the rows bring.
  for (const Outputs& o : outputs) {
    for (bool each_point : {false, true}) {
      const std::string name = std::string("lattice/CubeSample/") + o.name + "/C3" + (each_point ? "/each-point" : "");
      const LatticeSampleFn fn = each_point ? eachPointSample : latticeSample;
      const LatticeOutputs asked = o.asked;
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { latticeSampleBench(s, fn, asked); })
          ->Apply(configure);
    }
    const std::string name = std::string("lattice/CubeSample/") + o.name + "/C3/spacing10";
    const LatticeOutputs asked = o.asked;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [=](benchmark::State& s) { latticeSampleBench(s, latticeSample, asked, 10); })
        ->Apply(configure);
  }
  benchmark::RegisterBenchmark("lattice/CoefScatter/stencils", latticeScatterBench)->Apply(configure);
}

void fastScatter(const coefscatter::ScatterContext& ctx, int32_t start, int32_t end) {
  coefscatter::scatterRange(ctx, start, end);
}

void fastBinPower(const binpower::BinnedPowerInput& in, const binpower::BinnedPowerOutput& out) {
  binpower::evaluateBinnedPower(in, out);
}

// The path is a template argument for the same reason as T in threadedSample: it must fit a plain
// function pointer.
template <kernel::CodePath P>
void pathSample(const cubesample::Points& p, const cubesample::Volume& v, const kernel::GridMapping& m, bool g,
                const cubesample::SampleOutputs& o) {
  cubesample::samplePoints(p, v, m, g, o, P);
}

// The sampler on each code path that this machine has, for the record.
void registerCodePaths() {
  const std::pair<kernel::CodePath, SampleFn> paths[] = {
      {kernel::CodePath::Baseline, pathSample<kernel::CodePath::Baseline>},
      {kernel::CodePath::Avx2, pathSample<kernel::CodePath::Avx2>},
      {kernel::CodePath::Avx512, pathSample<kernel::CodePath::Avx512>}};
  for (const auto& [path, fn] : paths) {
    // The check comes before registration, because running a path that the processor lacks would
    // end the program on an illegal instruction.
    if (!kernel::supports(path)) continue;
    for (bool sorted : {false, true}) {
      benchmark::RegisterBenchmark((std::string("path-") + kernel::codePathName(path) + "/CubeSample/nlhs1/C1/" +
                                    (sorted ? "sorted128" : "random128")).c_str(),
                                   [=](benchmark::State& s) { sampleBench(s, fn, 1, 1, 128, sorted); })
          ->Apply(configure);
    }
  }
}

void registerMemoryFloor() {
  // The names repeat the endings of the CubeSample cases with nlhs1, so a floor can be read beside
  // the rate it bounds. The sizes and the name in a tuple must be kept in step by hand.
  for (auto [channels, n, sorted, name] : {std::tuple{1, 128, false, "C1/random128"}, std::tuple{3, 128, false, "C3/random128"},
                                           std::tuple{1, 128, true, "C1/sorted128"}, std::tuple{1, 256, false, "C1/random256"}}) {
    benchmark::RegisterBenchmark((std::string("floor/CubeSample/lines-only/") + name).c_str(),
                                 [=](benchmark::State& s) { readBench(s, channels, n, sorted); })
        ->Apply(configure);
  }
}

// Registers every case twice, as "plain/..." and "fast/...", with the same name and data, which is
// what RatioReporter's first table needs. Nothing is computed yet: the data are made when a case
// first runs, so cases that are filtered out cost nothing.
void registerAll() {
  struct Impl { const char* name; SampleFn sample; ScatterFn scatter; BinFn bin; };
  const Impl impls[] = {{"plain", plain::samplePoints, plain::scatterRange, plain::evaluateBinnedPower},
                        {"fast", fastSample, fastScatter, fastBinPower}};
  struct Vol { int32_t n; bool sorted; const char* name; };
  const Vol random128 = {128, false, "random128"}, sorted128 = {128, true, "sorted128"},
            random256 = {256, false, "random256"},
            random12 = {12, false, "random12"};  // 13.5 KiB: every read hits L1, what is left is compute
  for (const Impl& im : impls) {
    auto reg = [&](const std::string& name, auto fn) {
      benchmark::RegisterBenchmark((std::string(im.name) + "/" + name).c_str(), fn)->Apply(configure);
    };
    // 1 asks for the values alone, 3 also for the weights and indices, and 7 for every output that
    // sampleCaseBench can request.
    for (int nlhs : {1, 3, 7}) {
      for (int32_t c : {1, 3}) {
        // The lambdas capture by value, and must: im and c are gone by the time the benchmarks
        // run.
        reg("CubeSample/nlhs" + std::to_string(nlhs) + "/C" + std::to_string(c) + "/random128",
            [=](benchmark::State& s) { sampleBench(s, im.sample, nlhs, c, 128, false); });
      }
    }
    for (const Vol& v : {sorted128, random256, random12}) {
      reg(std::string("CubeSample/nlhs1/C1/") + v.name,
          [=](benchmark::State& s) { sampleBench(s, im.sample, 1, 1, v.n, v.sorted); });
    }
    for (const Vol& v : {random128, sorted128}) {
      reg(std::string("CoefScatter/") + v.name, [=](benchmark::State& s) { scatterBench(s, im.scatter, v.n, v.sorted); });
    }
    for (double p : {2.0, 1.5}) {
      reg("BinPower/p" + std::string(p == 2.0 ? "2" : "1.5") + "/random128",
          [=](benchmark::State& s) { binBench(s, im.bin, p, 128, false); });
    }
    // The last two flags are voxel_points and far: random points, but with the reference values
    // that lie beyond the table.
    reg("BinPower/p1.5/far/random128", [=](benchmark::State& s) { binBench(s, im.bin, 1.5, 128, false, false, true); });
    // The registration's workload, every voxel a point (see voxelPoints).
    reg("CubeSample/nlhs1/C3/deformation", [=](benchmark::State& s) {
      sampleCaseBench(s, im.sample, 1, 3, {&voxels(false), kControl, kDeformation});
    });
    reg("CubeSample/nlhs3/C1/deformation", [=](benchmark::State& s) {
      sampleCaseBench(s, im.sample, 3, 1, {&voxels(false), kControl, kDeformation});
    });
    // The displaced voxels sample a 128^3 volume under kUnit, whereas the deformation cases sample
    // the 17^3 control grid at the undisplaced ones.
    reg("CubeSample/nlhs1/C1/voxels128",
        [=](benchmark::State& s) { sampleCaseBench(s, im.sample, 1, 1, {&voxels(true), 128, kUnit}); });
    reg("CoefScatter/deformation", [=](benchmark::State& s) { scatterBench(s, im.scatter, kControl, false); });
    reg("BinPower/p2/voxels128", [=](benchmark::State& s) { binBench(s, im.bin, 2.0, 128, false, true); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Interleaving is the default here; a later flag on the command line wins.
  std::vector<char*> args(argv, argv + argc);
  // Only a pointer to this text goes into args, so the string must live at least as long as the
  // parsing.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // Placed right after the program's name and before the user's own flags, which is what lets a
  // later flag override it.
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  // Initialize removes the flags it knows from args and lowers count, and it has to come before
  // the benchmarks run so that filters take effect.
  benchmark::Initialize(&count, args.data());
  registerAll();
  registerLattice();
  registerCodePaths();
  registerMemoryFloor();
  registerPairWeights();
  registerLogarithms();
  // The order of the registrations does not affect the tables, as the reporter finds cases by
  // name. Each count needs its own line because it is a template argument.
  registerThreads<1>();
  registerThreads<2>();
  registerThreads<4>();
  registerThreads<8>();
  registerThreads<16>();
  RatioReporter reporter;
  // Runs everything and then calls the reporter's Finalize, which prints the comparison tables.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
