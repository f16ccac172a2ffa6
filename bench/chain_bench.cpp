// The registration's evaluation at n^3 (every voxel a point, control points
// every 8 voxels): each stage of the chain on its own, then WarpPower's one
// call, on one thread and on `threads`; minimum of five runs, in seconds.
// Usage: chain_bench [n] [threads] [points a slice] [warp]
// With "warp" only WarpPower's call on `threads`, its median of nine runs
// (the figure to set beside another run's on a busy machine).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_path.h"
#include "binpower/binned_power.h"
#include "coefscatter/scatter_stencils.h"
#include "cubesample/sample_points.h"
#include "warppower/warp_power.h"

namespace {

double fastestOf(int runs, const std::function<void()>& run) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

double fastest(const std::function<void()>& run) { return fastestOf(5, run); }

struct Workload {
  int32_t n, npoints, ncp;
  std::vector<double> pts, C, image, ref, w, u, q, d, sw, gradient;
  std::vector<int32_t> ss;
  warppower::WarpPowerInput in;

  // Control points an axis: the side's n - 1 intervals in steps of 8, rounded up, plus 4. For n =
  // 128 that is (127 + 7) / 8 + 4 = 16 + 4 = 20. The side must not exceed 1290, or its cube no
  // longer fits npoints.
  explicit Workload(int32_t side) : n(side), npoints(side * side * side), ncp((side - 1 + 7) / 8 + 4) {
    // The fixed seed repeats the data in every run. C, image and ref draw from one generator, so
    // reordering their loops changes all three.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    const std::size_t np = static_cast<std::size_t>(npoints), nc = static_cast<std::size_t>(ncp) * ncp * ncp;
    pts.resize(3 * np);
    for (int32_t z = 0, j = 0; z < n; ++z)
      for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x, ++j) {
          // Coordinates count from 1 and lie in three columns, all x, then all y, then all z, with
          // x running fastest.
          pts[j] = x + 1, pts[j + np] = y + 1, pts[j + 2 * np] = z + 1;
        }
    C.resize(3 * nc);
    // Displacements lie between -0.3 and 0.3 in each component.
    for (double& c : C) c = 0.6 * (unit(rng) - 0.5);
    image.resize(np);
    for (double& v : image) v = 20 * unit(rng);
    ref.resize(np);
    for (double& v : ref) v = 20 * unit(rng);
    w.assign(np, 1.0);
    u.resize(3 * np), q.resize(3 * np), d.resize(3 * np), sw.resize(12 * np), ss.resize(3 * np);
    gradient.resize(3 * nc);
    in.npoints = npoints;
    in.pts = pts.data();
    in.deformation = C.data();
    in.ref_data = ref.data();
    in.image = image.data();
    // Static because the input keeps the pointer after the constructor returns.
    static const double range[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a) {
      in.deformation_extent[a] = ncp;
      // The offset is -15, two spacings of 8 before the first voxel's coordinate 1.
      in.deformation_mapping.offset[a] = 1 - 16;
      in.deformation_mapping.scale[a] = 8;
      in.image_extent[a] = n;
      in.image_mapping.offset[a] = 0;
      in.image_mapping.scale[a] = 1;
    }
    in.range = range;
    in.exponent = 2;
    in.point_weight = w.data();
    in.affine = nullptr;
  }

  void sample(int32_t threads) {
    cubesample::SampleOutputs out = {u.data(), nullptr, nullptr, {nullptr, nullptr, nullptr}, nullptr};
    cubesample::samplePoints({pts.data(), npoints}, {C.data(), ncp, ncp, ncp, 3}, in.deformation_mapping, false, out,
                             bench::benchCodePath(), threads);
  }
  void table(int32_t threads) {
    cubesample::SampleOutputs out = {nullptr, nullptr, nullptr, {nullptr, nullptr, nullptr}, nullptr};
    out.stencil_weights = sw.data();
    out.stencil_starts = ss.data();
    cubesample::samplePoints({pts.data(), npoints}, {C.data(), 0 * ncp + ncp, ncp, ncp, 0}, in.deformation_mapping,
                             false, out, bench::benchCodePath(), threads);
  }
  // The warped points once (u is sampled first): their 6 x 2^21 additions
  // on one thread are not BinPower's work.
  bool warped = false;
  void measure(int32_t threads) {
    if (!warped) {
      for (std::size_t k = 0; k < q.size(); ++k) q[k] = pts[k] + u[k];
      warped = true;
    }
    binpower::BinnedPowerInput b;
    b.npoints = npoints, b.pts = q.data(), b.ref_data = ref.data(), b.image = image.data();
    b.nx = b.ny = b.nz = n;
    b.mapping = in.image_mapping, b.range = in.range, b.exponent = 2, b.point_weight = w.data();
    const std::size_t np = static_cast<std::size_t>(npoints);
    double m;
    binpower::evaluateBinnedPower(b, {&m, {d.data(), d.data() + np, d.data() + 2 * np}},
                                  bench::benchCodePath(kernel::widestCodePath()),
                                  threads);
  }
  void scatter(int32_t threads) {
    std::fill(gradient.begin(), gradient.end(), 0.0);
    coefscatter::StencilContext ctx = {d.data(), sw.data(), ss.data(), gradient.data(), npoints, {ncp, ncp, ncp}};
    coefscatter::scatterStencils(ctx, threads);
  }
  void chain(int32_t threads, int32_t slice) {
    std::fill(gradient.begin(), gradient.end(), 0.0);
    double m;
    warppower::evaluateWarpPower(in, {&m, gradient.data()}, bench::benchCodePath(kernel::widestCodePath()), threads,
                                 slice);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int32_t side = argc > 1 ? std::atoi(argv[1]) : 128;
  const int32_t many = argc > 2 ? std::atoi(argv[2]) : 15;
  const int32_t slice = argc > 3 ? std::atoi(argv[3]) : warppower::kSlicePoints;
  Workload wl(side);
  if (argc > 4 && std::string(argv[4]) == "warp") {
    std::vector<double> times;
    for (int r = 0; r < 9; ++r) times.push_back(fastestOf(1, [&] { wl.chain(many, slice); }));
    std::sort(times.begin(), times.end());
    std::printf("WarpPower at %d^3 on %d threads: %.4f s (median of 9)\n", side, many, times[4]);
    return 0;
  }
  std::printf("chain at %d^3 (%d points), seconds: threads, CubeSample values, table, BinPower, CoefScatter, "
              "WarpPower\n", side, wl.npoints);
  for (int32_t threads : {1, many}) {
    const double ts = fastest([&] { wl.sample(threads); });
    const double tt = fastest([&] { wl.table(threads); });
    const double tb = fastest([&] { wl.measure(threads); });
    const double tc = fastest([&] { wl.scatter(threads); });
    const double tw = fastest([&] { wl.chain(threads, slice); });
    std::printf("%d %.4f %.4f %.4f %.4f %.4f\n", threads, ts, tt, tb, tc, tw);
  }
  return 0;
}
