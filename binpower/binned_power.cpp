#include "binpower/binned_power.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "rounded/rounded_pow.h"
#include "binpower/value_window.h"
#include "kernel/ordered_sum.h"
#include "kernel/point_block.h"
#include "kernel/point_stencils.h"
#include "kernel/tap_set.h"
#include "kernel/work_team.h"

namespace binpower {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr int32_t kTableSize = 64;

// Eight lanes at a time: the seven distances of a point in one go, and the
// fastest count measured on every path here.
constexpr int kPowLanes = 8;

template <bool kFused>
KERNEL_ALWAYS_INLINE void fillPairWeights(PairWeights& w) {
  for (int32_t k = 0; k < kTableSize; k += kPowLanes) {
    uint32_t base[kPowLanes];
    for (int i = 0; i < kPowLanes; ++i) base[i] = static_cast<uint32_t>(k + i);
    rounded::roundedPowLanes<kPowLanes, kFused>(base, w.exponent, w.table + k);
  }
  for (int32_t k = 0; k < kTableSize; ++k) w.table[k] = w.table[k] / w.norm;
}

void fillBaseline(PairWeights& w) { fillPairWeights<kernel::kBaselineHasFma>(w); }
#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 void fillAvx2(PairWeights& w) { fillPairWeights<true>(w); }
#endif

PairWeights buildPairWeights(double exponent, double norm, kernel::CodePath path) {
  static_assert(sizeof(PairWeights::table) / sizeof(double) == kTableSize, "the table of small distances");
  PairWeights w;
  w.exponent = exponent;
  w.norm = norm;
#if KERNEL_HAS_VECTOR_PATHS
  if (path != kernel::CodePath::Baseline && kernel::supports(kernel::CodePath::Avx2)) {
    fillAvx2(w);
    return w;
  }
#endif
  (void)path;
  fillBaseline(w);
  return w;
}

// The bin distances of the 16 pairs span i0 - 3 .. i0 + 3.
constexpr int64_t kLowestDistance = static_cast<int64_t>(INT32_MIN) + 4;
constexpr int64_t kHighestDistance = static_cast<int64_t>(INT32_MAX) - 3;

// Weights of the distances i0 - 3 .. i0 + 3: from the table, or when any is
// beyond it, all seven in lanes (the same bits as the table's).
template <bool kFused>
KERNEL_ALWAYS_INLINE void distanceWeights(const PairWeights& pw, int32_t i0, double* weight) {
  uint32_t d[kPowLanes];
  bool near = true;
  for (int k = 0; k < 7; ++k) {
    const int32_t i = i0 + (k - 3);  // within int32 by the i0 limits
    d[k] = static_cast<uint32_t>(i < 0 ? -static_cast<int64_t>(i) : i);
    near = near && d[k] < static_cast<uint32_t>(kTableSize);
  }
  if (near) {
    for (int k = 0; k < 7; ++k) weight[k] = pw.table[d[k]];
    return;
  }
  d[7] = d[6];
  double power[kPowLanes];
  rounded::roundedPowLanes<kPowLanes, kFused>(d, pw.exponent, power);
  for (int k = 0; k < 7; ++k) weight[k] = power[k] / pw.norm;
}

// Where the measure's terms go, in the order the measure adds them: kept
// for a sum made elsewhere, or added onto a running sum.
struct KeptTerms {
  double* next;
  // A zero term is left out. The sum it would join starts at +0, and round
  // to nearest gives -0 from x + y only when both are -0 (an exact sum
  // that is not zero is at least 2^-1074 in magnitude, so it never rounds
  // to zero, and x + (-x) is +0): the sum is never -0, and adding a zero of
  // either sign to any other value, +0, an infinity or a NaN included,
  // leaves its bits. A NaN term compares unequal to zero and is kept.
  KERNEL_ALWAYS_INLINE void add(double t) {
    *next = t;
    next += t == 0.0 ? 0 : 1;
  }
  KERNEL_ALWAYS_INLINE void startBlock() {}
  KERNEL_ALWAYS_INLINE void addStep(int) {}
};

// A block's terms are added while the next block is sampled, a few before
// each of its rows: the chain of dependent additions (three cycles each)
// then overlaps the sampling instead of holding up the points' work. A
// block leaves at most 16 terms a point; the slots past them hold -0, and
// x + (-0) is x for every x (+0 and -0 included), so they change no bit,
// whatever the sum.
struct RunningSum {
  static constexpr int kPerStep = kTermsPerPoint * kernel::kBlock / kernel::kRowSteps;
  double sum;
  int count;
  double pending[kTermsPerPoint * kernel::kBlock];

  KERNEL_ALWAYS_INLINE void add(double t) { pending[count++] = t; }
  KERNEL_ALWAYS_INLINE void startBlock() {
    for (double& t : pending) t = -0.0;
    count = 0;
  }
  KERNEL_ALWAYS_INLINE void addStep(int step) {
    for (int k = 0; k < kPerStep; ++k) sum = sum + pending[kPerStep * step + k];
  }
  KERNEL_ALWAYS_INLINE double finish() {
    for (int step = 0; step < kernel::kRowSteps; ++step) addStep(step);
    return sum;
  }
};

// A block's per-point inputs, lanes past `count` repeating the last point.
KERNEL_ALWAYS_INLINE void pointLanes(const double* stream, int count, double lanes[kernel::kBlock]) {
  kernel::copyLanes(stream, count, lanes);
  for (int p = count; p < kernel::kBlock; ++p) lanes[p] = stream[count - 1];
}

// The seven distance weights of every lane, by_distance[k][p] for distance
// i0[p] + k - 3: from the table when every lane's are within it, else lane
// by lane (distanceWeights: the same bits either way).
template <bool kFused>
KERNEL_ALWAYS_INLINE void blockDistanceWeights(const PairWeights& pw, const int32_t i0[kernel::kBlock],
                                               double by_distance[7][kernel::kBlock]) {
  int far = 0;
  for (int p = 0; p < kernel::kBlock; ++p) far |= (i0[p] > kTableSize - 4) | (i0[p] < 4 - kTableSize);
  if (!far) {
    for (int k = 0; k < 7; ++k) {
      for (int p = 0; p < kernel::kBlock; ++p) {
        const int32_t i = i0[p] + (k - 3);
        by_distance[k][p] = pw.table[i < 0 ? -i : i];
      }
    }
    return;
  }
  for (int p = 0; p < kernel::kBlock; ++p) {
    double weight[7];
    distanceWeights<kFused>(pw, i0[p], weight);
    for (int k = 0; k < 7; ++k) by_distance[k][p] = weight[k];
  }
}

// Whether the edges of the sampled values' bins (range[0]) and of the
// reference's (range[2]) are whole: fixed for a call.
struct Edges {
  bool sample_whole, reference_whole;
};

// The block's windows and pairs in lanes, then its terms to `sink` in point
// order and its derivatives. Pairs run with the sample node a outer and the
// reference node b inner; pair (a, b) is i0 - a + b bins apart. A point's
// 16 products, weight included, go to the sink in the order the measure
// adds them, or one NaN for a point without a bin; D, without the weight,
// times the gradient gives its derivatives.
template <bool kFused, class Sink>
KERNEL_ALWAYS_INLINE void blockTerms(const BinnedPowerInput& in, const BinnedPowerOutput& out, const PairWeights& pw,
                                     const Edges& edges, std::size_t first, int lanes,
                                     const double value[kernel::kBlock], const double gradient[3][kernel::kBlock],
                                     Sink& sink) {
  constexpr int kB = kernel::kBlock;
  const int count = lanes < kB ? lanes : kB;
  double ref[kB], weight[kB];
  pointLanes(in.ref_data + first, count, ref);
  if (in.one_weight) {
    for (int p = 0; p < kB; ++p) weight[p] = in.point_weight[0];
  } else {
    pointLanes(in.point_weight + first, count, weight);
  }
  WindowBlock reference, sample;
  windowBlock<true>(ref, in.range[2], edges.reference_whole, reference);
  windowBlock<false>(value, in.range[0], edges.sample_whole, sample);
  int32_t valid[kB], i0[kB];
  for (int p = 0; p < kB; ++p) {
    const int64_t i = static_cast<int64_t>(reference.bin[p]) - sample.bin[p];
    valid[p] = reference.has_bin[p] & sample.has_bin[p] & (i >= kLowestDistance) & (i <= kHighestDistance);
    i0[p] = valid[p] ? static_cast<int32_t>(i) : 0;
  }
  double by_distance[7][kB];
  blockDistanceWeights<kFused>(pw, i0, by_distance);
  double d[kB], terms[kTermsPerPoint][kB];
  for (int p = 0; p < kB; ++p) d[p] = 0.0;
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      for (int p = 0; p < kB; ++p) {
        const double q = by_distance[b - a + 3][p] * reference.basis[b][p];
        d[p] = d[p] + q * sample.deriv[a][p];
        terms[4 * a + b][p] = (q * sample.basis[a][p]) * weight[p];
      }
    }
  }
  for (int p = 0; p < count; ++p) {
    if (valid[p]) {
      for (int k = 0; k < kTermsPerPoint; ++k) sink.add(terms[k][p]);
    } else {
      sink.add(kNaN);
    }
  }
  for (int p = 0; p < kB; ++p) d[p] = kernel::selectBits(valid[p] != 0, d[p], kNaN);
  for (int a = 0; a < 3; ++a) {
    if (!out.deriv[a]) continue;
    double deriv[kB];
    for (int p = 0; p < kB; ++p) deriv[p] = d[p] * gradient[a][p];
    kernel::copyLanes(deriv, count, out.deriv[a] + first);
  }
}

}  // namespace

kernel::ChannelSample sampleImage(const BinnedPowerInput& in, const double world[3]) {
  const int32_t extent[3] = {in.nx, in.ny, in.nz};
  const kernel::PointStencils s = kernel::buildPointStencils(world, in.mapping, extent);
  const kernel::TapSet taps = kernel::buildTapSet(s.axis[0], s.axis[1], s.axis[2], in.nx, in.ny);
  const kernel::TapDerivatives derivs = kernel::buildTapDerivatives(s.axis[0], s.axis[1], s.axis[2]);
  return kernel::sampleChannel(taps, in.image, derivs);
}

namespace {

// A block's stencils and where its rows lie: the next block's rows are
// requested while this one's are summed (points in random order: 1.4 times
// faster than requesting them all at once, measured).
struct Block {
  int count;
  kernel::AxisBlock axis[3];
  kernel::RowBlock rows;
};

// The block's stencils; its per-point inputs are requested ahead.
KERNEL_ALWAYS_INLINE void prepareBlock(const BinnedPowerInput& in, std::size_t first, std::size_t end, Block& b) {
  const std::size_t n = static_cast<std::size_t>(in.npoints);
  const int32_t extent[3] = {in.nx, in.ny, in.nz};
  b.count = end - first < kernel::kBlock ? static_cast<int>(end - first) : kernel::kBlock;
  kernel::requestPointsAhead(in.ref_data, first, n);
  if (!in.one_weight) kernel::requestPointsAhead(in.point_weight, first, n);
  for (int a = 0; a < 3; ++a) {
    kernel::requestPointsAhead(in.pts + a * n, first, n);
    kernel::buildAxisBlock(in.pts + a * n + first, b.count, a, in.mapping, extent[a], b.axis[a]);
  }
  kernel::buildRowBlock(b.axis[0], b.axis[1], b.axis[2], in.nx, in.ny, b.rows);
}

// Points [begin, end): the image's value and gradient eight points at a
// time (the next block's stencils built, and its rows requested, before
// this one is summed), then each point's windows and pairs in point order.
// The measure's additions go to sink in order (16 a point, or one NaN for
// a point without a bin).
template <bool kFused, class Sink, bool kWide = false>
KERNEL_ALWAYS_INLINE void evaluateRange(const BinnedPowerInput& in, const BinnedPowerOutput& out,
                                        const PairWeights& pw, std::size_t begin, std::size_t end, Sink& sink) {
  Block blocks[2];
  int current = 0;
  double value[kernel::kBlock];
  double gradient[3][kernel::kBlock];
  const Edges edges = {isWholeNumber(in.range[0]), isWholeNumber(in.range[2])};

  prepareBlock(in, begin, end, blocks[current]);
  for (std::size_t first = begin; first < end; first += kernel::kBlock) {
    const bool more = first + kernel::kBlock < end;
    if (more) prepareBlock(in, first + kernel::kBlock, end, blocks[1 - current]);
    const Block& b = blocks[current];
    const kernel::RowBlock* ahead = more ? &blocks[1 - current].rows : nullptr;
    current = 1 - current;
    const int count = b.count;
    // The previous block's terms are added while this one is sampled.
    auto eachRow = [&](int step) {
      if (ahead && step < 16) kernel::requestRow(*ahead, step, in.image);
      sink.addStep(step);
    };
    kernel::sampleRowsWithGradient<kFused, kWide>(b.axis[0], b.axis[1], b.axis[2], b.rows, in.image, eachRow, value,
                                           gradient);
    sink.startBlock();
    blockTerms<kFused>(in, out, pw, edges, first, count, value, gradient, sink);
  }
}

template <bool kFused, bool kWide = false>
KERNEL_ALWAYS_INLINE int32_t rangeTerms(const BinnedPowerInput& in, const BinnedPowerOutput& out,
                                        const PairWeights& pw, std::size_t begin, std::size_t end, double* terms) {
  KeptTerms kept = {terms};
  evaluateRange<kFused, KeptTerms, kWide>(in, out, pw, begin, end, kept);
  return static_cast<int32_t>(kept.next - terms);
}

template <bool kFused, bool kWide = false>
KERNEL_ALWAYS_INLINE double rangeSum(const BinnedPowerInput& in, const BinnedPowerOutput& out, const PairWeights& pw,
                                     std::size_t begin, std::size_t end, double sum) {
  RunningSum running;
  running.sum = sum;
  running.startBlock();
  evaluateRange<kFused, RunningSum, kWide>(in, out, pw, begin, end, running);
  return running.finish();
}

using TermsFn = int32_t (*)(const BinnedPowerInput&, const BinnedPowerOutput&, const PairWeights&, std::size_t,
                            std::size_t, double*);
using SumFn = double (*)(const BinnedPowerInput&, const BinnedPowerOutput&, const PairWeights&, std::size_t,
                         std::size_t, double);

struct RangeFns {
  TermsFn terms;
  SumFn sum;
};

int32_t termsBaseline(const BinnedPowerInput& in, const BinnedPowerOutput& out, const PairWeights& pw,
                      std::size_t begin, std::size_t end, double* terms) {
  return rangeTerms<kernel::kBaselineHasFma>(in, out, pw, begin, end, terms);
}
double sumBaseline(const BinnedPowerInput& in, const BinnedPowerOutput& out, const PairWeights& pw, std::size_t begin,
                   std::size_t end, double sum) {
  return rangeSum<kernel::kBaselineHasFma>(in, out, pw, begin, end, sum);
}

#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 int32_t termsAvx2(const BinnedPowerInput& in, const BinnedPowerOutput& out, const PairWeights& pw,
                                     std::size_t begin, std::size_t end, double* terms) {
  return rangeTerms<true>(in, out, pw, begin, end, terms);
}
KERNEL_TARGET_AVX2 double sumAvx2(const BinnedPowerInput& in, const BinnedPowerOutput& out, const PairWeights& pw,
                                  std::size_t begin, std::size_t end, double sum) {
  return rangeSum<true>(in, out, pw, begin, end, sum);
}
KERNEL_TARGET_AVX512 int32_t termsAvx512(const BinnedPowerInput& in, const BinnedPowerOutput& out,
                                         const PairWeights& pw, std::size_t begin, std::size_t end, double* terms) {
  return rangeTerms<true, true>(in, out, pw, begin, end, terms);
}
KERNEL_TARGET_AVX512 double sumAvx512(const BinnedPowerInput& in, const BinnedPowerOutput& out, const PairWeights& pw,
                                      std::size_t begin, std::size_t end, double sum) {
  return rangeSum<true, true>(in, out, pw, begin, end, sum);
}
#endif

RangeFns rangeFunctions(kernel::CodePath path) {
#if KERNEL_HAS_VECTOR_PATHS
  if (path == kernel::CodePath::Avx512 && kernel::supports(path)) return {termsAvx512, sumAvx512};
  if (path == kernel::CodePath::Avx2 && kernel::supports(path)) return {termsAvx2, sumAvx2};
#endif
  (void)path;
  return {termsBaseline, sumBaseline};
}

// Points a part: 16 terms a point make 128 KiB of terms a part.
constexpr int64_t kPointsPerPart = 1024;

}  // namespace

PairWeights pairWeights(double exponent, int64_t total_points, kernel::CodePath path) {
  return buildPairWeights(exponent, static_cast<double>(36 * total_points), path);
}

int32_t binnedPowerTerms(const BinnedPowerInput& in, const BinnedPowerOutput& out, const PairWeights& pw,
                         double* terms, kernel::CodePath path) {
  if (in.npoints <= 0) return 0;
  return rangeFunctions(path).terms(in, out, pw, 0, static_cast<std::size_t>(in.npoints), terms);
}

double addBinnedPower(const BinnedPowerInput& in, const BinnedPowerOutput& out, const PairWeights& pw, double sum,
                      kernel::CodePath path) {
  if (in.npoints <= 0) return sum;
  return rangeFunctions(path).sum(in, out, pw, 0, static_cast<std::size_t>(in.npoints), sum);
}

double continueBinnedPower(const BinnedPowerInput& in, const BinnedPowerOutput& out, int64_t total_points,
                           double sum, kernel::CodePath path, int32_t threads) {
  if (in.npoints <= 0) return sum;
  const PairWeights pw = pairWeights(in.exponent, total_points, path);
  const RangeFns range = rangeFunctions(path);
  const int64_t parts = kernel::partCount(in.npoints, kPointsPerPart);
  const std::size_t n = static_cast<std::size_t>(in.npoints);
  // One thread adds each term as it comes, which is the order below; so
  // does a sum of -0, onto which a zero term would not be neutral.
  if (kernel::threadsForParts(threads, parts) == 1 || (sum == 0.0 && std::signbit(sum))) {
    return range.sum(in, out, pw, 0, n, sum);
  }
  kernel::WorkTeam team(kernel::threadsForParts(threads, parts));
  // Each part's derivatives are its own points'; the measure adds every
  // part's terms in point order, as one thread would.
  auto fill = [&](int64_t part, double* terms) {
    const kernel::ItemRange r = kernel::partItems(part, in.npoints, kPointsPerPart);
    return range.terms(in, out, pw, static_cast<std::size_t>(r.begin), static_cast<std::size_t>(r.end), terms);
  };
  return kernel::sumInOrder(team, parts, static_cast<int32_t>(kTermsPerPoint * kPointsPerPart), fill, sum);
}

void evaluateBinnedPower(const BinnedPowerInput& in, const BinnedPowerOutput& out, kernel::CodePath path,
                         int32_t threads) {
  *out.measure = 0.0;
  *out.measure = continueBinnedPower(in, out, in.npoints, 0.0, path, threads);
}

}  // namespace binpower
