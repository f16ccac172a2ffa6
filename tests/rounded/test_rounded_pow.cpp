// roundedPow against MPFR: more than 10^7 (base, exponent) pairs, the fast
// path's error against its bound, the careful path on its own, and lanes
// against one lane.
#include "rounded/rounded_pow.h"

#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rounded/mpfr_share.h"
#include "rounded/pow_cases.h"
#include "kernel/bits.h"
#include "kernel/code_path.h"
#include "reference/exact_pow.h"

namespace {

using powcases::PowCase;

// Every pair's result against MPFR's; the first few differences named.
void expectMpfr(const std::vector<PowCase>& cases, double (*pow)(uint32_t, double), const char* what) {
  int64_t wrong = 0;
  for (const PowCase& c : cases) {
    const double want = reference::exactPow(c.n, c.y), got = pow(c.n, c.y);
    if (bitsOf(want) != bitsOf(got) && ++wrong <= 10) {
      ADD_FAILURE() << what << "(" << c.n << ", " << std::hexfloat << c.y << ") = " << got << ", MPFR " << want;
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << cases.size() << " pairs";
}

double careful(uint32_t n, double y) {
  if (n < 2 || !rounded::pow_detail::fastExponent(y)) return rounded::roundedPow(n, y);
  return rounded::pow_detail::carefulPow(n, y);
}

TEST(RoundedPow, SpecialValuesAreTheCLibrarys) {
  constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    uint32_t n;
    double y, want;
  } cases[] = {
      {0, 0, 1},
      {0, -0.0, 1},
      {0, nan, nan},
      {1, nan, 1},
      {5, nan, nan},
      {0, 2.5, 0},
      {0, -2.5, inf},
      {0, inf, 0},
      {0, -inf, inf},
      {0, 0x1p-1074, 0},
      {1, inf, 1},
      {1, -inf, 1},
      {1, -1e300, 1},
      {2, inf, inf},
      {2, -inf, 0},
      {7, 0x1p-1074, 1},
      {7, -0x1p-71, 1},
      {2, 1100, inf},
      {2, -1100, 0},
      {2, -1075, 0},
      {2, -1074, 0x1p-1074},
      {2, -1022, 0x1p-1022},
      {2, 1023, 0x1p1023},
      {2, 1024, inf},
      {4, -537.5, 0},
      {4, -537, 0x1p-1074},
      {16, 0.25, 2},
      {81, 0.75, 27},
      {4, 1.5, 8},
      {9, 1.5, 27},
  };
  for (const auto& c : cases) {
    EXPECT_SAME_BITS(rounded::roundedPow(c.n, c.y), c.want) << c.n << "^" << c.y;
    EXPECT_SAME_BITS(reference::exactPow(c.n, c.y), c.want) << "MPFR " << c.n << "^" << c.y;
  }
}

// Each family below on the share of its pairs that the run asks for
// (mpfr_share.h); make test runs them whole.
using mpfrshare::share;
uint32_t shareStride() { return mpfrshare::stride(); }

TEST(RoundedPow, NamedValues) { expectMpfr(powcases::namedCases(), rounded::roundedPow, "roundedPow"); }

// Every base 0 .. 4096 with 300 exponents: 1.2 million pairs.
TEST(RoundedPow, EveryBaseTo4096) {
  const int fixed = static_cast<int>(powcases::exponents(11, 0).size());
  const std::vector<double> ys = powcases::exponents(11, static_cast<int>(share(300 - fixed)));
  std::vector<PowCase> cases;
  powcases::everyBase(4096, ys, cases);
  expectMpfr(cases, rounded::roundedPow, "roundedPow");
}

// Random bases up to 2^31: 8 million pairs in four parts (run side by side).
class RandomPairs : public testing::TestWithParam<int> {};
TEST_P(RandomPairs, MatchMpfr) {
  std::vector<PowCase> cases;
  powcases::randomPairs(1000 + GetParam(), share(2000000), cases);
  expectMpfr(cases, rounded::roundedPow, "roundedPow");
}
INSTANTIATE_TEST_SUITE_P(Parts, RandomPairs, testing::Range(0, 4));

// Exact results and ties: perfect powers to dyadic exponents, odd 54-bit
// squares, cubes, fifth and seventh powers.
TEST(RoundedPow, ExactResultsAndTies) {
  std::vector<PowCase> cases;
  powcases::rationalResults(cases, shareStride());
  expectMpfr(cases, rounded::roundedPow, "roundedPow");
  int64_t ties_taken = 0;
  for (const PowCase& c : cases) {
    double r;
    if (rounded::pow_detail::fastExponent(c.y) && rounded::pow_detail::fastPow(c.n, c.y, r)) {
      ties_taken += bitsOf(r) != bitsOf(reference::exactPow(c.n, c.y));
    }
  }
  EXPECT_EQ(ties_taken, 0) << "the fast path decided a tie wrongly";
  EXPECT_GT(cases.size(), 1500000u / shareStride());
}

TEST(RoundedPow, NearTheEndsOfTheRange) {
  std::vector<PowCase> cases;
  powcases::rangeEnds(21, share(20000), cases);
  expectMpfr(cases, rounded::roundedPow, "roundedPow");
}

// The careful path alone: the fast path leaves it about one pair in 10^5,
// too few for the families above to test it.
TEST(RoundedPow, CarefulPathAlone) {
  std::vector<PowCase> cases;
  powcases::randomPairs(31, share(100000), cases);
  powcases::rationalResults(cases, 64 * shareStride());
  powcases::rangeEnds(32, share(2000), cases);
  const std::vector<PowCase> named = powcases::namedCases();
  cases.insert(cases.end(), named.begin(), named.end());
  expectMpfr(cases, careful, "carefulPow");
}

// The fast path's error stays within its bound, by a margin: the largest
// ratio seen is a few tenths.
TEST(RoundedPow, FastPathErrorWithinItsBound) {
  mpfr_t exact, approx;
  mpfr_inits2(256, exact, approx, static_cast<mpfr_ptr>(nullptr));
  mpfr_t base, exponent;
  mpfr_init2(base, 64);
  mpfr_init2(exponent, 53);
  std::vector<PowCase> cases;
  powcases::randomPairs(41, 200000, cases);
  powcases::rangeEnds(42, 1000, cases);
  double worst = 0;
  int64_t measured = 0;
  for (const PowCase& c : cases) {
    if (c.n < 2 || !rounded::pow_detail::fastExponent(c.y)) continue;
    const rounded::pow_detail::FastLanes<1> a = rounded::pow_detail::approximateLanes<1, false>(&c.n, c.y);
    if (!(a.log[0] >= rounded::pow_detail::kLowestLog && a.log[0] <= rounded::pow_detail::kHighestLog)) continue;
    mpfr_set_ui(base, c.n, MPFR_RNDN);
    mpfr_set_d(exponent, c.y, MPFR_RNDN);
    mpfr_pow(exact, base, exponent, MPFR_RNDN);
    mpfr_set_d(approx, a.hi[0], MPFR_RNDN);
    mpfr_add_d(approx, approx, a.lo[0], MPFR_RNDN);
    mpfr_mul_d(approx, approx, a.scale[0], MPFR_RNDN);
    mpfr_sub(approx, approx, exact, MPFR_RNDN);
    mpfr_div(approx, approx, exact, MPFR_RNDN);
    const double ratio = std::fabs(mpfr_get_d(approx, MPFR_RNDN)) / rounded::pow_detail::relativeErrorBound(c.y);
    if (ratio > worst) worst = ratio;
    ++measured;
  }
  mpfr_clears(exact, approx, base, exponent, static_cast<mpfr_ptr>(nullptr));
  EXPECT_LT(worst, 0.5);
  EXPECT_GT(measured, 150000);
  std::printf("worst error / bound over %lld pairs: %.3g\n", static_cast<long long>(measured), worst);
}

// The constants against MPFR: the 22-bit reciprocals, and each pair within
// 2^-106 of its value, relative (ln 2 / 128 in three parts far closer).
TEST(RoundedPow, TablesHoldTheirValues) {
  namespace t = rounded::pow_tables;
  mpfr_t v, w;
  mpfr_inits2(300, v, w, static_cast<mpfr_ptr>(nullptr));
  auto expectClose = [&](double hi, double lo, const std::string& what, double third = 0) {  // against v
    mpfr_set_d(w, hi, MPFR_RNDN);
    mpfr_add_d(w, w, lo, MPFR_RNDN);
    mpfr_add_d(w, w, third, MPFR_RNDN);
    mpfr_sub(w, w, v, MPFR_RNDN);
    mpfr_div(w, w, v, MPFR_RNDN);
    EXPECT_LE(std::fabs(mpfr_get_d(w, MPFR_RNDN)), 0x1p-106) << what;
  };
  for (int i = 0; i < 256; ++i) {
    const double c = t::kLog[i].c;
    uint64_t bits = bitsOf(c);
    EXPECT_EQ(bits & ((uint64_t{1} << 30) - 1), 0u) << "c of entry " << i << " has more than 22 bits";
    // |m c - 1| <= 2^-9 + 2^-21 over the interval (both ends exact here).
    EXPECT_LE(1.0 - c * (1 + i / 256.0), 0x1p-9 + 0x1p-21) << i;
    EXPECT_LE(c * (1 + (i + 1) / 256.0) - 1.0, 0x1p-9 + 0x1p-21) << i;
    mpfr_set_d(v, c, MPFR_RNDN);
    mpfr_log(v, v, MPFR_RNDN);
    mpfr_neg(v, v, MPFR_RNDN);
    expectClose(t::kLog[i].hi, t::kLog[i].lo, "kLog " + std::to_string(i));
  }
  for (int j = 0; j < 128; ++j) {
    mpfr_set_si(v, j, MPFR_RNDN);
    mpfr_div_ui(v, v, 128, MPFR_RNDN);
    mpfr_exp2(v, v, MPFR_RNDN);
    expectClose(t::kExp2[j].hi, t::kExp2[j].lo, "kExp2 " + std::to_string(j));
  }
  mpfr_const_log2(v, MPFR_RNDN);
  expectClose(t::kLn2Hi, t::kLn2Lo, "ln 2");
  EXPECT_EQ(bitsOf(t::kLn2Hi) & 0x1f, 0u) << "kLn2Hi has more than 48 bits";
  mpfr_div_ui(v, v, 128, MPFR_RNDN);
  expectClose(t::kLn2By128[0], t::kLn2By128[1], "ln 2 / 128", t::kLn2By128[2]);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(bitsOf(t::kLn2By128[k]) & ((uint64_t{1} << 17) - 1), 0u) << "36 bits";
  mpfr_clears(v, w, static_cast<mpfr_ptr>(nullptr));
}

// Every lane count, with and without fused multiply-add where the machine
// has it, gives one lane's bits, whatever the neighbours are (0, 1, ties,
// far and near bases side by side).
struct LaneResults {
  double two[8], four[8], eight[8];
};

template <bool kFused>
KERNEL_ALWAYS_INLINE void allLanes(const uint32_t* n, double y, LaneResults& r) {
  for (int i = 0; i < 8; i += 2) rounded::roundedPowLanes<2, kFused>(n + i, y, r.two + i);
  for (int i = 0; i < 8; i += 4) rounded::roundedPowLanes<4, kFused>(n + i, y, r.four + i);
  rounded::roundedPowLanes<8, kFused>(n, y, r.eight);
}

void lanesPlain(const uint32_t* n, double y, LaneResults& r) { allLanes<false>(n, y, r); }
#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 void lanesFused(const uint32_t* n, double y, LaneResults& r) { allLanes<true>(n, y, r); }
#endif

TEST(RoundedPow, LanesGiveOneLanesBits) {
  std::vector<PowCase> cases;
  powcases::randomPairs(51, 4000, cases);
  powcases::rationalResults(cases, 512);
  const double ys[] = {1.5, -2.5, 1.0 / 3, 0.5, 2, 1, 0, 1e-30, 700.5, std::numeric_limits<double>::quiet_NaN()};
  std::vector<void (*)(const uint32_t*, double, LaneResults&)> forms = {lanesPlain};
#if KERNEL_HAS_VECTOR_PATHS
  if (kernel::supports(kernel::CodePath::Avx2)) forms.push_back(lanesFused);
#endif
  for (auto form : forms) {
    for (double y : ys) {
      for (std::size_t first = 0; first + 8 <= cases.size(); first += 8) {
        uint32_t n[8];
        for (int i = 0; i < 8; ++i) n[i] = cases[first + i].n;
        LaneResults r;
        form(n, y, r);
        for (int i = 0; i < 8; ++i) {
          const double one = rounded::roundedPow(n[i], y);
          ASSERT_EQ(bitsOf(r.two[i]), bitsOf(one)) << n[i] << "^" << y;
          ASSERT_EQ(bitsOf(r.four[i]), bitsOf(one)) << n[i] << "^" << y;
          ASSERT_EQ(bitsOf(r.eight[i]), bitsOf(one)) << n[i] << "^" << y;
        }
      }
    }
  }
}

// The fused form's approximations themselves equal the plain form's: the
// error terms are exact either way.
#if KERNEL_HAS_VECTOR_PATHS
KERNEL_TARGET_AVX2 rounded::pow_detail::FastLanes<4> approximateFused(const uint32_t* n, double y) {
  return rounded::pow_detail::approximateLanes<4, true>(n, y);
}

TEST(RoundedPow, FusedApproximationsAreThePlainOnes) {
  if (!kernel::supports(kernel::CodePath::Avx2)) GTEST_SKIP() << "no fused multiply-add here";
  std::vector<PowCase> cases;
  powcases::randomPairs(71, 40000, cases);
  for (std::size_t first = 0; first + 4 <= cases.size(); first += 4) {
    uint32_t n[4];
    for (int i = 0; i < 4; ++i) n[i] = cases[first + i].n < 2 ? 2 : cases[first + i].n;
    const double y = cases[first].y;
    if (!rounded::pow_detail::fastExponent(y)) continue;
    const auto fused = approximateFused(n, y);
    const auto plain = rounded::pow_detail::approximateLanes<4, false>(n, y);
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(bitsOf(fused.hi[i]), bitsOf(plain.hi[i])) << n[i] << "^" << y;
      ASSERT_EQ(bitsOf(fused.lo[i]), bitsOf(plain.lo[i])) << n[i] << "^" << y;
    }
  }
}
#endif

}  // namespace
