// The prefilter's and the halving's kernels on the 1 mm brain's grid
// (181 x 217 x 181), without any host: one thread and THREADS in
// alternation, each call into an output written before (no page faults),
// medians of 21 rounds and of the pairwise ratios.
// Usage: prefilter_kernel_bench [THREADS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench/bench_path.h"
#include "halve/volume_halving.h"
#include "prefilter/spline_prefilter.h"

namespace {

double seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void alternate(const char* name, const std::function<void(int32_t)>& run, int32_t threads) {
  constexpr int kRounds = 21;
  std::vector<double> one, many, ratio;
  run(1);
  run(threads);
  for (int r = 0; r < kRounds; ++r) {
    one.push_back(seconds([&] { run(1); }));
    many.push_back(seconds([&] { run(threads); }));
    ratio.push_back(one.back() / many.back());
  }
  std::printf("%-22s 1 thread %.2f ms, %d threads %.2f ms: %.1f times (median of pairs)\n", name,
              1e3 * median(one), threads, 1e3 * median(many), median(ratio));
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t threads = argc > 1 ? std::atoi(argv[1]) : 13;
  const int32_t n[3] = {181, 217, 181};
  const std::size_t count = static_cast<std::size_t>(n[0]) * n[1] * n[2];
  std::vector<double> in(count), out(count, 0.0), halved(count, 0.0);
  uint64_t state = 1;
  for (double& v : in) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    v = static_cast<double>(state >> 40) * 0x1p-12;
  }
  alternate("spline prefilter", [&](int32_t t) {
    prefilter::splinePrefilter(in.data(), out.data(), n[0], n[1], n[2], bench::benchCodePath(), t);
  }, threads);
  const bool axes[3] = {true, true, true};
  alternate("halving [1 1 1]", [&](int32_t t) {
    halve::halveVolume(in.data(), n, axes, halved.data(), bench::benchCodePath(), t);
  }, threads);
  return 0;
}
