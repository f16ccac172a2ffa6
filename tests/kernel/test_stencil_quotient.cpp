// The fused quotient against the division, on the inputs where it is used,
// and the block fallback on the inputs where it would be wrong.
#include "kernel/stencil_quotient.h"

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/bits.h"
#include "kernel/exact_fma.h"
#include "kernel/point_block.h"
#include "reference/test_share.h"

namespace {

using kernel::correctedQuotient;

// The kernels' formula with an exact fused multiply-add: std::fma in
// portable code is the library's (MinGW's is not exact), so the tests take
// exactFma.
double fusedQuotient(double x) {
  return testing_fma::exactFma(x, kernel::kStencilReciprocal, x * kernel::kStencilReciprocalTail);
}

// The same formula compiled for the processor's fused multiply-add, where
// the machine has it.
#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 void quotientsWithFmaInstruction(const double* x, double* q, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) q[i] = correctedQuotient(x[i]);
}
#endif

void expectDivisionBits(const std::vector<double>& xs) {
  std::vector<double> q(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    ASSERT_TRUE(kernel::quotientIsProven(xs[i])) << xs[i];
    EXPECT_SAME_BITS(fusedQuotient(xs[i]), xs[i] / 216.0) << " at x = " << std::hexfloat << xs[i];
  }
#if KERNEL_HAS_VECTOR_PATHS
  if (!kernel::supports(kernel::CodePath::Avx2)) return;
  quotientsWithFmaInstruction(xs.data(), q.data(), xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    EXPECT_SAME_BITS(q[i], xs[i] / 216.0) << " at x = " << std::hexfloat << xs[i];
  }
#endif
}

// The tests' exactFma is the fused multiply-add of the processor.
#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 double fusedByInstruction(double a, double b, double c) { return __builtin_fma(a, b, c); }

TEST(StencilQuotient, ExactFmaIsTheInstructions) {
  if (!kernel::supports(kernel::CodePath::Avx2)) GTEST_SKIP() << "no fused multiply-add here";
  std::mt19937_64 rng(9);
  for (int i = 0; i < 100000; ++i) {
    const double a = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, static_cast<int>(rng() % 64) - 32);
    const double b = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, static_cast<int>(rng() % 64) - 32);
    const double c = (rng() & 1 ? -1 : 1) * a * b * (1.0 + static_cast<double>(rng() >> 40) * 0x1p-30);
    if (fusedByInstruction(a, b, c) == 0) continue;
    ASSERT_EQ(bitsOf(testing_fma::exactFma(a, b, c)), bitsOf(fusedByInstruction(a, b, c))) << a << " " << b << " " << c;
  }
}
#endif

TEST(StencilQuotient, ReciprocalTimes216IsOneMinusTwoToMinus54) {
  EXPECT_EQ(testing_fma::exactFma(kernel::kStencilReciprocal, 216.0, -1.0), -0x1p-54);
  EXPECT_EQ(kernel::kStencilReciprocal, 1.0 / 216.0);
  EXPECT_EQ(kernel::kStencilReciprocalTail, std::ldexp(kernel::kStencilReciprocal, -54));
}

TEST(StencilQuotient, EdgesOfTheProvenSet) {
  std::vector<double> xs = {
      0.0,  -0.0,     0x1p-960,    std::nextafter(0x1p-960, 1.0), DBL_MAX, -DBL_MAX, 1.0, 216.0, -216.0,
      64.0, 0x1p-900, 3.0 * 216.0, 0x1.fffffffffffffp+1,          27.0,    0x1.bp+7};
  for (int e = -960; e <= 1023; e += 7) xs.push_back(std::ldexp(1.0, e));
  expectDivisionBits(xs);
}

// The doubles nearest to 216 m, for m midway between two doubles: the
// quotients that come closest to a rounding boundary.
TEST(StencilQuotient, NearestToRoundingBoundaries) {
  std::mt19937_64 rng(5);
  std::vector<double> xs;
  for (int e = -951; e <= 1015; e += 3) {
    for (int i = 0; i < 200; ++i) {
      const double q = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, e);
      const double x = testing_fma::exactFma(216.0, q, std::ldexp(27.0, e - 50));  // RN(216 (q + 2^(e-53)))
      xs.push_back(x);
      xs.push_back(std::nextafter(x, 0.0));
      xs.push_back(std::nextafter(x, DBL_MAX));
    }
  }
  expectDivisionBits(xs);
}

TEST(StencilQuotient, RandomDoublesOfEveryExponent) {
  std::mt19937_64 rng(11);
  std::vector<double> xs;
  for (int e = -960; e <= 1023; ++e) {
    for (int i = 0; i < 500; ++i) {
      const double x = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, e);
      xs.push_back(i % 2 ? -x : x);
    }
  }
  expectDivisionBits(xs);
}

// The quotients the kernels take: every weight and weight derivative of
// points whose fractions lie on a grid of 2^-12 or are random, down to
// 2^-100; about eight million products.
TEST(StencilQuotient, ProductsOfBasisValues) {
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto fraction = [&](int i) {
    switch (rng() % 4) {
      case 0: return std::ldexp(unit(rng), -static_cast<int>(rng() % 100));
      case 1: return unit(rng);
      default: return std::ldexp(static_cast<double>(i % 4096), -12);
    }
  };
  std::vector<double> xs;
  const int64_t share = testshare::stride();
  for (int i = 0; i < 32768; ++i) {
    const kernel::BasisValues b[3] = {kernel::basisAt(fraction(i)), kernel::basisAt(fraction(i / 8)),
                                      kernel::basisAt(fraction(i / 64))};
    bool proven = true;
    for (const kernel::BasisValues& v : b) {
      for (int k = 0; k < 4; ++k) {
        proven = proven && kernel::factorKeepsQuotientProven(v.basis[k]) && kernel::factorKeepsQuotientProven(v.deriv[k]);
      }
    }
    if (!proven || i % share != 0) continue;
    for (int kz = 0; kz < 4; ++kz) {
      for (int ky = 0; ky < 4; ++ky) {
        for (int kx = 0; kx < 4; ++kx) {
          xs.push_back((b[1].basis[ky] * b[0].basis[kx]) * b[2].basis[kz]);
          xs.push_back((b[1].basis[ky] * b[0].deriv[kx]) * b[2].basis[kz]);
          xs.push_back((b[0].basis[kx] * b[1].deriv[ky]) * b[2].basis[kz]);
          xs.push_back((b[0].basis[kx] * b[1].basis[ky]) * b[2].deriv[kz]);
        }
      }
    }
  }
  ASSERT_GT(xs.size(), static_cast<std::size_t>(7000000 / share));
  expectDivisionBits(xs);
}

// Factors at the bounds keep every product of three in the proven set.
TEST(StencilQuotient, FactorBounds) {
  struct Row {
    double factor;
    bool keeps;
  };
  const Row rows[] = {{0.0, true},      {-0.0, true},    {0x1p-320, true},  {-0x1p-320, true},
                      {0x1p340, true},  {4.0, true},     {-12.0, true},     {std::nextafter(0x1p-320, 0.0), false},
                      {0x1p341, false}, {5e-324, false}, {INFINITY, false}, {-INFINITY, false},
                      {NAN, false}};
  for (const Row& r : rows) EXPECT_EQ(kernel::factorKeepsQuotientProven(r.factor), r.keeps) << r.factor;
  for (double a : {0x1p-320, 0x1p340, -0x1p-320}) {
    EXPECT_TRUE(kernel::quotientIsProven((a * a) * a));
  }
}

// Where the formula is wrong (a tie among subnormals), a block whose
// factors leave the proven set divides instead.
TEST(StencilQuotient, BlocksWithSmallFactorsDivide) {
  const double tie = 324 * 0x1p-1074;  // tie / 216 = 1.5 * 2^-1074
  ASSERT_NE(bitsOf(fusedQuotient(tie)), bitsOf(tie / 216.0));
  kernel::AxisBlock x = {}, y = {}, z = {};
  for (int k = 0; k < 4; ++k) {
    for (int p = 0; p < kernel::kBlock; ++p) x.basis[k][p] = y.basis[k][p] = z.basis[k][p] = 1.0;
  }
  x.basis[1][3] = tie;
  x.deriv[2][5] = tie;
  kernel::TapBlock t;
  kernel::TapDerivativeBlock d;
  kernel::buildTapBlock<true>(x, y, z, 4, 4, kernel::kNoRequest, t);
  kernel::buildTapDerivativeBlock<true>(x, y, z, t, kernel::kNoRequest, d);
  EXPECT_SAME_BITS(t.weight[1][3], tie / 216.0);
  EXPECT_SAME_BITS(d.along[0][2][5], tie / 216.0);
  EXPECT_SAME_BITS(t.weight[0][0], 1.0 / 216.0);
}

}  // namespace
