// MutualInfo's work beside BinPower's on the registration's workload: every
// voxel of a 128^3 image a point, moved by a smooth field of up to 1.5
// voxels, one evaluation with the derivatives, on one thread and on 15.
// Prints each time and the ratio of MutualInfo's to BinPower's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_path.h"
#include "binpower/binned_power.h"
#include "mutualinfo/mutual_info.h"

namespace {

constexpr int32_t kSide = 128;
constexpr int32_t kPoints = kSide * kSide * kSide;
constexpr int32_t kBins = 64;
// With offset 0 and scale 1, voxel coordinates are the 1-based x, y and z of the loops below.
const kernel::GridMapping kUnit = {{0, 0, 0}, {1, 1, 1}};

// Both benchmarks read the same inputs and overwrite the same deriv arrays, so neither may rely on
// what the other left there.
struct Workload {
  std::vector<double> image, pts, ref, weight;
  std::vector<double> deriv[3];
};

// A smooth image over [0, 64) with some noise; the reference is the image at
// the voxels, the points the voxels displaced.
Workload& workload() {
  // Built once, on the first call. Each benchmark calls workload() before its timed loop, so
  // building the data is never timed.
  static Workload w = [] {
    Workload v;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> noise(-2.0, 2.0);
    const double pi = 3.14159265358979;
    v.image.resize(kPoints);
    v.pts.resize(3 * std::size_t(kPoints));
    std::size_t i = 0;
    for (int z = 1; z <= kSide; ++z) {
      for (int y = 1; y <= kSide; ++y) {
        for (int x = 1; x <= kSide; ++x, ++i) {
          // The wave stays within 32 - 26 = 6 and 32 + 26 = 58, and the noise widens that to 4 ..
          // 60. The clamp to 0 .. 63.5 therefore acts only if these amplitudes grow.
          const double s = 32 + 26 * std::sin(2 * pi * x / 97) * std::cos(2 * pi * (y + z) / 113);
          v.image[i] = std::min(63.5, std::max(0.0, s + noise(rng)));
          // The shift can carry border points outside the image: at x = 1 the coordinate falls to
          // about -0.5. The points are stored as three columns of kPoints each.
          v.pts[i] = x + 1.5 * std::sin(2 * pi * (y + z) / 61);
          v.pts[i + kPoints] = y + 1.5 * std::sin(2 * pi * (x + 2 * z) / 73);
          v.pts[i + 2 * std::size_t(kPoints)] = z + 1.5 * std::sin(2 * pi * (2 * x + y) / 67);
        }
      }
    }
    // The reference equals the undisplaced image, so the two sides differ only through the points'
    // shifts.
    v.ref = v.image;
    v.weight.assign(kPoints, 1.0);
    for (auto& d : v.deriv) d.resize(kPoints);
    return v;
  }();
  return w;
}

void mutualInfoBench(benchmark::State& state, int32_t threads) {
  Workload& w = workload();
  const double range[3] = {0, 0, 0};
  const mutualinfo::MutualInfoInput in = {kPoints, w.pts.data(), w.ref.data(), w.image.data(), kSide, kSide, kSide,
                                          kUnit,   range,        kBins,        w.weight.data()};
  double measure = 0;
  for (auto _ : state) {
    mutualinfo::evaluateMutualInfo(in, {&measure, {w.deriv[0].data(), w.deriv[1].data(), w.deriv[2].data()}},
                                   bench::benchCodePath(kernel::widestCodePath()), threads);
    benchmark::DoNotOptimize(measure);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void binPowerBench(benchmark::State& state, int32_t threads) {
  Workload& w = workload();
  const double range[3] = {0, 0, 0};
  const binpower::BinnedPowerInput in = {kPoints, w.pts.data(), w.ref.data(), w.image.data(), kSide, kSide, kSide,
                                         kUnit,   range,        2.0,          w.weight.data()};
  double measure = 0;
  for (auto _ : state) {
    binpower::evaluateBinnedPower(in, {&measure, {w.deriv[0].data(), w.deriv[1].data(), w.deriv[2].data()}},
                                  bench::benchCodePath(kernel::widestCodePath()), threads);
    benchmark::DoNotOptimize(measure);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

// On a shared machine interference only slows a run down: the best of the
// repetitions is the least disturbed, and the ratio is taken of the bests
// (the medians' too).
constexpr int kRepetitions = 9;

// Needs at least one value, since it dereferences the iterator that min_element returns.
double bestOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// ReportRuns picks the median and best times out of the aggregate rows as they arrive, and
// Finalize, called after the last benchmark, prints the ratios from the two maps.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      for (auto [suffix, store] : {std::pair{std::string("_median"), &median_}, std::pair{std::string("_min"), &best_}}) {
        // The length test comes first so that the subtraction can't wrap below zero. Rows for
        // other aggregates, such as the mean, match neither suffix and are skipped.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
          (*store)[name.substr(0, name.find("/iterations"))] = r.GetAdjustedRealTime();
        }
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\none evaluation with derivatives, %d points, %d bins; ms (median, best), MutualInfo / BinPower\n",
                kPoints, kBins);
    // These names and thread counts must match those that main registers. A benchmark that didn't
    // run, say because of a filter, reads as 0 from the map, and 0 / 0 prints as a NaN ratio.
    for (const char* t : {"1", "15"}) {
      const std::string mi = std::string("MutualInfo/voxels128/threads") + t;
      const std::string bp = std::string("BinPower/voxels128/threads") + t;
      std::printf("%3s threads  MutualInfo %8.2f %8.2f  BinPower %8.2f %8.2f  ratio %5.2f (best %5.2f)\n", t,
                  median_[mi], best_[mi], median_[bp], best_[bp], median_[mi] / median_[bp], best_[mi] / best_[bp]);
    }
  }

 private:
  std::map<std::string, double> median_, best_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // Goes ahead of the user's arguments, so that the same flag on the command line comes later and
  // wins. The string must outlive args, which points into its buffer.
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  for (int32_t t : {1, 15}) {
    const std::string suffix = "/voxels128/threads" + std::to_string(t);
    for (auto [name, fn] : {std::pair{"MutualInfo", mutualInfoBench}, std::pair{"BinPower", binPowerBench}}) {
      // One iteration a repetition makes each sample a single evaluation. The "min" statistic
      // yields the "_min" rows that the reporter looks for, and real time is used because the main
      // thread's CPU time would miss the workers. The capture fn = fn is needed because C++17
      // lambdas can't capture a structured binding directly.
      benchmark::RegisterBenchmark((std::string(name) + suffix).c_str(),
                                   [fn = fn, t](benchmark::State& s) { fn(s, t); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->Repetitions(kRepetitions)
          ->ReportAggregatesOnly(true)
          ->ComputeStatistics("min", bestOf)
          ->UseRealTime();
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
