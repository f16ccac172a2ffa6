// The lane-wise steps of the eight-point blocks that are not plain copies of
// the one-point kernel: the whole part, and the row-wise sampler.
#include "kernel/point_block.h"

#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/bits.h"
#include "kernel/exact_fma.h"
#include "reference/spline_reference.h"

namespace {

// Checks the block kernel in two parts: wholePartBelow against std::floor, and
// sampleRowsWithGradient against a reference that samples one point at a time. For the sampler,
// coordinates become one AxisBlock per axis, the three together become a RowBlock, and rowSampler
// picks the function compiled for the code path under test. The last two tests fill the axis
// blocks by hand instead, to watch the step callback and to force weights where the way of
// dividing by 216 shows in the result.
TEST(PointBlock, WholePartIsStdFloorBitForBit) {
  // Signed zeros and the smallest subnormals test the sign handling: floor(-0.0) is -0.0, while
  // floor(-5e-324) is -1. From 2^52 on every double is whole and must come back unchanged; 2^52 -
  // 0.5 is the last value with a fraction.
  const double cases[] = {0.0, -0.0, 0.3, -0.3, 0.5, -0.5, 1.0, -1.0, 2.5, -2.5, 3.5, -3.5,
                          std::nextafter(1.0, 0.0), -std::nextafter(1.0, 0.0), 5e-324, -5e-324,
                          0x1p52 - 0.5, -(0x1p52 - 0.5), 0x1p52, -0x1p52, 0x1p52 + 1, -(0x1p52 + 1),
                          0x1p53 + 2, 1e300, -1e300, DBL_MAX, -DBL_MAX, INFINITY, -INFINITY, NAN, 127.99999999999999};
  for (double u : cases) EXPECT_SAME_BITS(kernel::wholePartBelow(u), std::floor(u)) << " at " << u;
}

// ---- The row-wise sampler ---------------------------------------------------

// sampleRowsWithGradient compiled for each code path, as the modules compile
// it; the reference samples each point tap by tap.
using RowSampler = void (*)(const kernel::AxisBlock (&)[3], const kernel::RowBlock&, const double*, double*,
                            double (*)[kernel::kBlock]);

// Inlined into each wrapper below, so that the one body is compiled for that wrapper's instruction
// set.
template <bool kFused, bool kWide = false>
KERNEL_ALWAYS_INLINE void sampleRows(const kernel::AxisBlock (&axis)[3], const kernel::RowBlock& rows,
                                     const double* coef, double* value, double (*gradient)[kernel::kBlock]) {
  // The sampler calls this between its steps; there is no other work to interleave here.
  auto nothing = [](int) {};
  kernel::sampleRowsWithGradient<kFused, kWide>(axis[0], axis[1], axis[2], rows, coef, nothing, value, gradient);
}

// Whether to fuse follows the build's baseline target, unlike the two vector versions, which
// always fuse.
void sampleRowsBaseline(const kernel::AxisBlock (&axis)[3], const kernel::RowBlock& rows, const double* coef,
                        double* value, double (*gradient)[kernel::kBlock]) {
  sampleRows<kernel::kBaselineHasFma>(axis, rows, coef, value, gradient);
}
#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 void sampleRowsAvx2(const kernel::AxisBlock (&axis)[3], const kernel::RowBlock& rows,
                                       const double* coef, double* value, double (*gradient)[kernel::kBlock]) {
  sampleRows<true>(axis, rows, coef, value, gradient);
}
KERNEL_TARGET_AVX512 void sampleRowsAvx512(const kernel::AxisBlock (&axis)[3], const kernel::RowBlock& rows,
                                           const double* coef, double* value, double (*gradient)[kernel::kBlock]) {
  sampleRows<true, true>(axis, rows, coef, value, gradient);
}
#endif

// Call it only with a path from supportedCodePaths(): the returned function may use instructions
// another processor lacks. Without vector paths in the build, every value gives the baseline.
RowSampler rowSampler(kernel::CodePath path) {
#if KERNEL_HAS_VECTOR_PATHS
  if (path == kernel::CodePath::Avx512) return sampleRowsAvx512;
  if (path == kernel::CodePath::Avx2) return sampleRowsAvx2;
#endif
  (void)path;
  return sampleRowsBaseline;
}

struct RowCase {
  const char* name;
  // Nodes along x, y and z.
  int32_t extent[3];
  int count;                      // points in the block; the lanes past it repeat the last
  double u[3][kernel::kBlock];    // grid coordinates, node k at k + 1
};

constexpr double kNaN = NAN;
constexpr double kInf = INFINITY;

// Clamped rows (x nodes past either face: the rows gathered tap by tap)
// next to whole ones, rows clamped in y and z only, points far outside,
// non-finite and tiny coordinates (every quotient divided), grids
// narrower than a row.
const RowCase kRowCases[] = {
    {"inside", {9, 8, 7}, 8, {{3.2, 4.7, 5.5, 6.01, 3, 4, 5.99, 6.5}, {3, 3.3, 4.4, 5.5, 6, 6.9, 3.1, 5}, {3, 3.5, 4, 4.5, 5, 5.25, 5.75, 3.9}}},
    {"x below", {9, 8, 7}, 8, {{-0.5, 0.2, 1, 1.5, 2, 2.5, 2.99, 3}, {4, 4.5, 5, 3.5, 4, 4.5, 5, 3.5}, {4, 4, 4, 4, 3.5, 3.5, 3.5, 3.5}}},
    {"x above", {9, 8, 7}, 8, {{7, 7.5, 8, 8.5, 9, 9.5, 10, 11.25}, {4, 4.5, 5, 3.5, 4, 4.5, 5, 3.5}, {4, 4, 4, 4, 3.5, 3.5, 3.5, 3.5}}},
    {"one lane clamped", {9, 8, 7}, 8, {{3.5, 4.5, 5.5, 6.5, 1.5, 3.25, 4.25, 5.25}, {4, 4, 4, 4, 4, 4, 4, 4}, {4, 4, 4, 4, 4, 4, 4, 4}}},
    {"y and z faces", {9, 8, 7}, 8, {{4, 4.5, 5, 5.5, 4, 4.5, 5, 5.5}, {0.5, 1.5, 2.5, 6.5, 7.5, 8.5, 1, 8}, {1.5, 6.5, 0.25, 7.75, 2, 6, 1, 7}}},
    {"corners", {9, 8, 7}, 8, {{0.5, 9.5, 0.5, 9.5, 1, 9, 1.75, 8.25}, {0.5, 0.5, 8.5, 8.5, 1, 8, 7.5, 1.5}, {0.5, 7.5, 0.5, 7.5, 7, 1, 0.75, 6.5}}},
    {"far outside", {9, 8, 7}, 8, {{-1e6, 1e6, -1e300, 1e300, 4, 4, 4, 2.5}, {4, 4, 4, 4, -3e9, 3e9, 4, 4}, {4, 4, 4, 4, 4, 4, -1e18, 1e18}}},
    {"not finite", {9, 8, 7}, 8, {{kNaN, kInf, -kInf, 4, 4, 4, 4.5, 5.5}, {4, 4, 4, kNaN, kInf, 4, 4.5, 5.5}, {4, 4, 4, 4, 4, -kInf, 4.5, 5.5}}},
    {"tiny fractions", {9, 8, 7}, 8, {{0x1p-600, 4 + 0x1p-50, 4, 4, 4.5, 4.5, 4.5, 4.5}, {4, 4, 0x1p-900, 4, 4.5, 4.5, 4.5, 4.5}, {4, 4, 4, 1e-300, 4.5, 4.5, 4.5, 4.5}}},
    {"narrow grid", {3, 1, 2}, 8, {{0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4.5}, {1, 1.5, 0.5, 2, 1, 1, 1, 1}, {1, 1.5, 2, 2.5, 0.5, 3, 1, 2}}},
    {"four wide", {4, 5, 4}, 8, {{2.5, 3, 3.5, 2, 1.5, 4, 2.75, 3.25}, {3, 3, 3, 3, 2, 2, 4, 4}, {2.5, 2.5, 2.5, 2.5, 3, 3, 3, 3}}},
    {"part of a block", {9, 8, 7}, 3, {{3.5, 1.25, 8.75, 0, 0, 0, 0, 0}, {4, 4.5, 5, 0, 0, 0, 0, 0}, {4, 4, 3.5, 0, 0, 0, 0, 0}}},
};

TEST(PointBlock, RowSamplerHasThePerTapBits) {
  // A fixed seed repeats the run. The distribution's values may differ between standard libraries,
  // which does no harm, as sampler and reference read the same coef.
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // Offset 0 and scale 1, so the table's u serve directly as the points given to the reference.
  const kernel::GridMapping unitMapping = {{0, 0, 0}, {1, 1, 1}};
  for (const RowCase& c : kRowCases) {
    const int32_t size = c.extent[0] * c.extent[1] * c.extent[2];
    std::vector<double> coef(size);
    for (double& v : coef) v = unit(rng);
    // Zeros of both signs at the two ends of the grid, since the comparison tells -0.0 from +0.0.
    coef[0] = -0.0;
    coef[size - 1] = 0.0;
    kernel::AxisBlock axis[3];
    for (int a = 0; a < 3; ++a) kernel::buildAxisBlock(c.u[a], c.count, a, unitMapping, c.extent[a], axis[a]);
    kernel::RowBlock rows;
    // Needs the three finished axis blocks. Only the x and y extents are passed: they are enough
    // to turn a node triple into an index.
    kernel::buildRowBlock(axis[0], axis[1], axis[2], c.extent[0], c.extent[1], rows);
    std::vector<double> pts(3 * c.count);
    for (int a = 0; a < 3; ++a) {
      // The reference wants all x, then all y, then all z. With count 3, pts[4] is the y of point
      // 1.
      for (int p = 0; p < c.count; ++p) pts[p + a * c.count] = c.u[a][p];
    }
    for (kernel::CodePath path : kernel::supportedCodePaths()) {
      SCOPED_TRACE(std::string(c.name) + " on " + kernel::codePathName(path));
      double value[kernel::kBlock], gradient[3][kernel::kBlock];
      rowSampler(path)(axis, rows, coef.data(), value, gradient);
      // Lanes from count on are not compared; they only repeat the last point.
      for (int p = 0; p < c.count; ++p) {
        const reference::PointSample want = reference::samplePoint(pts.data(), c.count, p, coef.data(), c.extent[0],
                                                                   c.extent[1], c.extent[2], 1, unitMapping.offset,
                                                                   unitMapping.scale);
        EXPECT_SAME_BITS(value[p], want.value[0]) << " lane " << p;
        for (int a = 0; a < 3; ++a) EXPECT_SAME_BITS(gradient[a][p], want.grad[a][0]) << " lane " << p << " axis " << a;
      }
    }
  }
}

// BinPower adds its pending terms step by step between the rows: both
// samplers run every step once, in ascending order.
template <bool kWide>
std::vector<int> rowSteps() {
  kernel::AxisBlock axis[3] = {};
  for (kernel::AxisBlock& b : axis) {
    for (int k = 0; k < 4; ++k) {
      for (int p = 0; p < kernel::kBlock; ++p) {
        // Nodes 0 to 3 on a 4 x 4 x 4 grid: each of the 64 taps lies inside, matching the 64
        // coefficients below.
        b.nodes[k][p] = k;
        b.basis[k][p] = b.deriv[k][p] = 0.25;
      }
    }
  }
  kernel::RowBlock rows;
  kernel::buildRowBlock(axis[0], axis[1], axis[2], 4, 4, rows);
  const std::vector<double> coef(64, 1.0);
  std::vector<int> steps;
  auto record = [&](int step) { steps.push_back(step); };
  double value[kernel::kBlock], gradient[3][kernel::kBlock];
  // Only the recorded steps matter; value and gradient are discarded. Fusing is off in both
  // instances, so they differ in kWide alone.
  kernel::sampleRowsWithGradient<false, kWide>(axis[0], axis[1], axis[2], rows, coef.data(), record, value, gradient);
  return steps;
}

TEST(PointBlock, EachRowRunsEveryStepOnceInOrder) {
  std::vector<int> want(kernel::kRowSteps);
  for (int k = 0; k < kernel::kRowSteps; ++k) want[k] = k;
  // Comparing whole vectors catches a skipped, repeated or misplaced step at once.
  EXPECT_EQ(rowSteps<false>(), want);
  EXPECT_EQ(rowSteps<true>(), want);
}

// Where the fused quotient is wrong (a tie among subnormals), a block whose
// factors leave the proven set divides every weight, on every path.
TEST(PointBlock, RowSamplerDividesBlocksWithSmallFactors) {
  // 1.5 units of the smallest subnormal lies halfway between 1 and 2 units, and true division
  // rounds it to the even one, 2^-1073. The assertion below first proves that the fused formula
  // gives other bits for this value; otherwise the test could not tell the two methods apart.
  const double tie = 324 * 0x1p-1074;  // tie / 216 = 1.5 * 2^-1074
  // The formula with an exact fused multiply-add (MinGW's std::fma is not).
  ASSERT_NE(bitsOf(testing_fma::exactFma(tie, kernel::kStencilReciprocal, tie * kernel::kStencilReciprocalTail)),
            bitsOf(tie / 216.0));
  kernel::AxisBlock axis[3] = {};
  for (kernel::AxisBlock& b : axis) {
    for (int k = 0; k < 4; ++k) {
      for (int p = 0; p < kernel::kBlock; ++p) {
        b.nodes[k][p] = k;
        // With all factors 1, a tap's weight is 1 / 216 unless a line below changes one of its
        // factors.
        b.basis[k][p] = b.deriv[k][p] = 1.0;
      }
    }
  }
  // Lane 3 gets the tie in its value and lane 5 in its x derivative, each at x node 1. The y and z
  // factors are 1, so the product before the division is exactly tie.
  axis[0].basis[1][3] = tie;
  axis[0].deriv[1][5] = tie;
  std::vector<double> coef(64, 0.0);
  // x runs fastest, so index 1 is x = 1, y = 0, z = 0. The other coefficients are 0, which leaves
  // this tap's weight as the whole sum.
  coef[1] = 1.0;  // tap (1, 0, 0) alone
  kernel::RowBlock rows;
  // Built after the ties are set, so that it is made from the small factors.
  kernel::buildRowBlock(axis[0], axis[1], axis[2], 4, 4, rows);
  for (kernel::CodePath path : kernel::supportedCodePaths()) {
    double value[kernel::kBlock], gradient[3][kernel::kBlock];
    rowSampler(path)(axis, rows, coef.data(), value, gradient);
    EXPECT_SAME_BITS(value[3], tie / 216.0) << kernel::codePathName(path);
    EXPECT_SAME_BITS(gradient[0][5], tie / 216.0) << kernel::codePathName(path);
    // An ordinary lane of the same block must keep the exact quotient too.
    EXPECT_SAME_BITS(value[0], 1.0 / 216.0) << kernel::codePathName(path);
  }
}

}  // namespace
