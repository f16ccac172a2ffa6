#include "mutualinfo/mutual_info.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "kernel/point_block.h"
#include "kernel/work_team.h"
#include "mutualinfo/bin_window.h"
#include "mutualinfo/histogram_measure.h"

namespace mutualinfo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What the histogram's pass leaves for the derivatives' pass: each point's
// sampled value, and its gradient in the derivative outputs that are wanted.
// All null when no derivative is wanted.
struct Stash {
  double* value;
  double* gradient[3];
};

struct Block {
  int count;
  kernel::AxisBlock axis[3];
  kernel::TapBlock taps;  // the values alone
  kernel::RowBlock rows;  // with the gradient
};

// BinPower's blocked samplers (binpower/binned_power.cpp), so the values and
// gradients have its bits, and CubeSample's. The values alone go through
// the tap table, its rows requested while the last weights are computed;
// with the gradient, row by row, the next block's rows requested while
// this one's are summed.
template <bool kFused, bool kGradient>
KERNEL_ALWAYS_INLINE void prepareBlock(const MutualInfoInput& in, std::size_t first, std::size_t end, Block& b) {
  const std::size_t n = static_cast<std::size_t>(in.npoints);
  const int32_t extent[3] = {in.nx, in.ny, in.nz};
  b.count = end - first < kernel::kBlock ? static_cast<int>(end - first) : kernel::kBlock;
  kernel::requestPointsAhead(in.ref_data, first, n);
  if (!in.one_weight) kernel::requestPointsAhead(in.point_weight, first, n);
  for (int a = 0; a < 3; ++a) {
    kernel::requestPointsAhead(in.pts + a * n, first, n);
    kernel::buildAxisBlock(in.pts + a * n + first, b.count, a, in.mapping, extent[a], b.axis[a]);
  }
  if (kGradient) {
    kernel::buildRowBlock(b.axis[0], b.axis[1], b.axis[2], in.nx, in.ny, b.rows);
  } else {
    const kernel::RowRequest request = {in.image, 0, 1};
    kernel::buildTapBlock<kFused>(b.axis[0], b.axis[1], b.axis[2], in.nx, in.ny, request, b.taps);
  }
}

// Points [begin, end) into one part's histogram (zeroed by the caller), in
// point order, eight points sampled at a time (the next block's taps built
// before this one is summed). False when a point had no bin. kWide: the
// row sampler in one eight-lane vector.
template <bool kFused, bool kGradient, bool kWide = false>
KERNEL_ALWAYS_INLINE bool histogramRange(const MutualInfoInput& in, const Stash& stash, std::size_t begin,
                                         std::size_t end, double* histogram) {
  const int64_t ns = sampledBins(in.nbins);
  Block blocks[2];
  int current = 0;
  double value[1][kernel::kBlock];
  double gradient[3][kernel::kBlock];
  bool every_bin = true;

  prepareBlock<kFused, kGradient>(in, begin, end, blocks[current]);
  for (std::size_t first = begin; first < end; first += kernel::kBlock) {
    if (first + kernel::kBlock < end) prepareBlock<kFused, kGradient>(in, first + kernel::kBlock, end, blocks[1 - current]);
    const Block& b = blocks[current];
    const kernel::RowBlock* ahead = first + kernel::kBlock < end ? &blocks[1 - current].rows : nullptr;
    current = 1 - current;
    if (kGradient) {
      auto eachRow = [&](int step) {
        if (ahead && step < 16) kernel::requestRow(*ahead, step, in.image);
      };
      kernel::sampleRowsWithGradient<kFused, kWide>(b.axis[0], b.axis[1], b.axis[2], b.rows, in.image, eachRow,
                                                    value[0], gradient);
    } else {
      const double* coef[1] = {in.image};
      kernel::sampleChannelsBlock<1>(b.taps, coef, kernel::kNoRequest, value);
    }
    for (int q = 0; q < b.count; ++q) {
      const std::size_t j = first + q;
      const SampledWindow w = sampledWindow(value[0][q], in.range[0], in.nbins);
      const int32_t r = referenceBin(in.ref_data[j], in.range[2], in.nbins);
      if (w.placement == Placement::None || r < 0) {
        every_bin = false;
      } else {
        double* cell = histogram + r * ns + w.first;
        const double weight = in.point_weight[in.one_weight ? 0 : j];
        for (int k = 0; k < 4; ++k) cell[k] = cell[k] + weight * w.spread.basis[k];
      }
      if (kGradient) {
        stash.value[j] = value[0][q];
        for (int a = 0; a < 3; ++a) {
          if (stash.gradient[a]) stash.gradient[a][j] = gradient[a][q];
        }
      }
    }
  }
  return every_bin;
}

using RangeFn = bool (*)(const MutualInfoInput&, const Stash&, std::size_t, std::size_t, double*);

template <bool kGradient>
bool rangeBaseline(const MutualInfoInput& in, const Stash& s, std::size_t begin, std::size_t end, double* h) {
  return histogramRange<kernel::kBaselineHasFma, kGradient>(in, s, begin, end, h);
}

#if KERNEL_HAS_VECTOR_PATHS
template <bool kGradient>
KERNEL_TARGET_AVX2 bool rangeAvx2(const MutualInfoInput& in, const Stash& s, std::size_t begin, std::size_t end,
                                  double* h) {
  return histogramRange<true, kGradient>(in, s, begin, end, h);
}
template <bool kGradient>
KERNEL_TARGET_AVX512 bool rangeAvx512(const MutualInfoInput& in, const Stash& s, std::size_t begin, std::size_t end,
                                      double* h) {
  return histogramRange<true, kGradient, true>(in, s, begin, end, h);
}
#endif

template <bool kGradient>
RangeFn rangeFunction(kernel::CodePath path) {
#if KERNEL_HAS_VECTOR_PATHS
  if (path == kernel::CodePath::Avx512 && kernel::supports(path)) return rangeAvx512<kGradient>;
  if (path == kernel::CodePath::Avx2 && kernel::supports(path)) return rangeAvx2<kGradient>;
#endif
  (void)path;
  return rangeBaseline<kGradient>;
}

// Parts filled at once, per thread: their histograms are kept until they
// are added on, at most 8 x threads x pointsPerPart doubles.
constexpr int64_t kPartsPerThread = 8;
// Cells a share of the additions of one batch's histograms.
constexpr int64_t kCellsPerMerge = 512;

// The joint histogram: each part's histogram filled on its own, then every
// cell of them added onto joint (zeroed by the caller) in part order; cells
// are independent, so they are shared out. False when a point had no bin.
bool fillJointHistogram(const MutualInfoInput& in, const Stash& stash, RangeFn range, kernel::WorkTeam& team,
                        double* joint) {
  const int64_t n = in.npoints;
  const int64_t per_part = pointsPerPart(in.nbins);
  const int64_t parts = kernel::partCount(n, per_part);
  const int64_t cells = histogramCells(in.nbins);
  const int64_t batch = std::min(parts, kPartsPerThread * team.size());
  std::vector<double> partial(static_cast<std::size_t>(batch * cells));
  std::vector<char> every_bin(static_cast<std::size_t>(batch));
  bool all = true;
  for (int64_t first = 0; first < parts; first += batch) {
    const int64_t count = std::min(batch, parts - first);
    auto fill = [&](int64_t j) {
      double* h = partial.data() + j * cells;
      std::fill(h, h + cells, 0.0);
      const kernel::ItemRange r = kernel::partItems(first + j, n, per_part);
      every_bin[j] = range(in, stash, static_cast<std::size_t>(r.begin), static_cast<std::size_t>(r.end), h);
    };
    team.run(count, fill);
    auto merge = [&](int64_t chunk) {
      const kernel::ItemRange c = kernel::partItems(chunk, cells, kCellsPerMerge);
      for (int64_t j = 0; j < count; ++j) {
        const double* h = partial.data() + j * cells;
        for (int64_t i = c.begin; i < c.end; ++i) joint[i] = joint[i] + h[i];
      }
    };
    team.run(kernel::partCount(cells, kCellsPerMerge), merge);
    for (int64_t j = 0; j < count; ++j) all = all && every_bin[j];
  }
  return all;
}

// Points [begin, end): each derivative output holds the point's gradient
// and becomes the sum over its window's four cells of the weight's
// derivative times the cell's slope, times that gradient.
void derivativeRange(const MutualInfoInput& in, const double* value, const double* slope,
                     const MutualInfoOutput& out, std::size_t begin, std::size_t end) {
  const int64_t ns = sampledBins(in.nbins);
  for (std::size_t j = begin; j < end; ++j) {
    const SampledWindow w = sampledWindow(value[j], in.range[0], in.nbins);
    const int32_t r = referenceBin(in.ref_data[j], in.range[2], in.nbins);
    double d = kNaN;
    if (w.placement != Placement::None && r >= 0) {
      const double* cell = slope + r * ns + w.first;
      d = 0.0;
      for (int k = 0; k < 4; ++k) d = d + w.spread.deriv[k] * cell[k];
    }
    for (int a = 0; a < 3; ++a) {
      if (out.deriv[a]) out.deriv[a][j] = d * out.deriv[a][j];
    }
  }
}

}  // namespace

void evaluateMutualInfo(const MutualInfoInput& in, const MutualInfoOutput& out, kernel::CodePath path,
                        int32_t threads) {
  *out.measure = 0.0;
  if (in.npoints <= 0) return;
  const bool derivatives = out.deriv[0] || out.deriv[1] || out.deriv[2];
  const int64_t n = in.npoints;
  const int64_t per_part = pointsPerPart(in.nbins);
  const int64_t parts = kernel::partCount(n, per_part);
  const std::size_t cells = static_cast<std::size_t>(histogramCells(in.nbins));
  kernel::WorkTeam team(kernel::threadsForParts(threads, parts));

  std::vector<double> value(derivatives ? static_cast<std::size_t>(n) : 0);
  const Stash stash = {derivatives ? value.data() : nullptr, {out.deriv[0], out.deriv[1], out.deriv[2]}};
  std::vector<double> joint(cells, 0.0);
  const RangeFn range = derivatives ? rangeFunction<true>(path) : rangeFunction<false>(path);
  const bool every_bin = fillJointHistogram(in, stash, range, team, joint.data());

  std::vector<double> slope(derivatives ? cells : 0);
  const double m = histogramMeasure(joint.data(), in.nbins, derivatives ? slope.data() : nullptr, team);
  *out.measure = every_bin ? m : kNaN;
  if (!derivatives) return;
  auto differentiate = [&](int64_t part) {
    const kernel::ItemRange r = kernel::partItems(part, n, per_part);
    derivativeRange(in, value.data(), slope.data(), out, static_cast<std::size_t>(r.begin),
                    static_cast<std::size_t>(r.end));
  };
  team.run(parts, differentiate);
}

}  // namespace mutualinfo
