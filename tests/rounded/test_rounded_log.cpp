// roundedLog against MPFR: more than 10^7 arguments (random over the whole
// range, near 1, subnormal, near powers of two, at the ends of the table's
// intervals, and near midpoints), the careful path on its own, the fast
// path's error against its bound, and the tables.
#include "rounded/rounded_log.h"

#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/bits.h"
#include "reference/exact_log.h"
#include "rounded/log_cases.h"
#include "rounded/log_tables.h"
#include "rounded/mpfr_share.h"

namespace {

namespace detail = rounded::log_detail;

// Every argument's result against MPFR's; the first few differences named.
void expectMpfr(const std::vector<double>& xs, double (*log)(double), const char* what) {
  int64_t wrong = 0;
  for (double x : xs) {
    const double want = reference::exactLog(x), got = log(x);
    if (bitsOf(want) != bitsOf(got) && ++wrong <= 10) {
      ADD_FAILURE() << what << "(" << std::hexfloat << x << ") = " << got << ", MPFR " << want;
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << xs.size() << " arguments";
}

// Arguments the fast path declines: the careful path's share.
int64_t declined(const std::vector<double>& xs) {
  int64_t n = 0;
  for (double x : xs) {
    double r;
    if (x > 0 && x != 1 && !std::isinf(x) && !detail::fastLog(x, r)) ++n;
  }
  return n;
}

double careful(double x) {
  if (!(x > 0) || std::isinf(x) || x == 1) return rounded::roundedLog(x);
  return detail::carefulLog(x);
}

TEST(RoundedLog, SpecialValuesAreTheCLibrarys) {
  constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double x, want;
  } cases[] = {
      {0.0, -inf},  {-0.0, -inf},          {inf, inf}, {-inf, nan},       {nan, nan},
      {-nan, nan},  {-1.0, nan},           {-0x1p-1074, nan},             {1.0, 0.0},
      {2.0, 0x1.62e42fefa39efp-1},         {0x1p-1074, -0x1.74385446d71c3p+9},
      {0x1.fffffffffffffp1023, 0x1.62e42fefa39efp+9},
  };
  for (const auto& c : cases) {
    EXPECT_SAME_BITS(rounded::roundedLog(c.x), c.want) << std::hexfloat << c.x;
    EXPECT_SAME_BITS(reference::exactLog(c.x), c.want) << "MPFR " << std::hexfloat << c.x;
  }
  // ln 1 is +0, not -0.
  EXPECT_FALSE(std::signbit(rounded::roundedLog(1.0)));
}

// Random doubles over the whole range: 7 million in eight parts (run side
// by side).
class RandomDoubles : public testing::TestWithParam<int> {};
TEST_P(RandomDoubles, MatchMpfr) {
  std::vector<double> xs;
  logcases::randomDoubles(100 + GetParam(), mpfrshare::share(875000), xs);
  expectMpfr(xs, rounded::roundedLog, "roundedLog");
}
INSTANTIATE_TEST_SUITE_P(Parts, RandomDoubles, testing::Range(0, 8));

// 1 + k 2^-52 and 1 - k 2^-53 for k up to 500,000: a million in four parts
// (MPFR takes longest here).
class NearOne : public testing::TestWithParam<int> {};
TEST_P(NearOne, MatchMpfr) {
  std::vector<double> xs;
  logcases::nearOne(1 + GetParam(), 500000, 4 * mpfrshare::stride(), xs);
  expectMpfr(xs, rounded::roundedLog, "roundedLog");
}
INSTANTIATE_TEST_SUITE_P(Parts, NearOne, testing::Range(0, 4));

// A million random subnormals and the first 10^4.
TEST(RoundedLog, Subnormals) {
  std::vector<double> xs;
  logcases::subnormals(7, mpfrshare::share(1000000), 10000 / mpfrshare::stride(), xs);
  expectMpfr(xs, rounded::roundedLog, "roundedLog");
}

// Every power of two and 250 units either side: a million.
TEST(RoundedLog, NearPowersOfTwo) {
  std::vector<double> xs;
  logcases::nearPowersOfTwo(250, static_cast<int>(mpfrshare::stride()), xs);
  expectMpfr(xs, rounded::roundedLog, "roundedLog");
}

TEST(RoundedLog, EndsOfTheTablesIntervals) {
  std::vector<double> xs;
  logcases::intervalEnds(20, {-1022, -500, -60, -2, -1, 0, 1, 2, 60, 500, 1023}, xs);
  expectMpfr(xs, rounded::roundedLog, "roundedLog");
}

// Arguments whose logarithm lies within 2^-22 units of a midpoint: every
// one goes to the careful path.
TEST(RoundedLog, NearMidpoints) {
  std::vector<double> xs;
  logcases::hardCases(xs);
  expectMpfr(xs, rounded::roundedLog, "roundedLog");
  EXPECT_GT(declined(xs), static_cast<int64_t>(sizeof logcases::kHardCases / sizeof logcases::kHardCases[0] / 2));
}

// The careful path alone: the fast path leaves it a few arguments in 10^6,
// too few for the families above to test it.
TEST(RoundedLog, CarefulPathAlone) {
  std::vector<double> xs = logcases::specialValues();
  logcases::randomDoubles(31, mpfrshare::share(40000), xs);
  logcases::nearOne(1, 20000, 1, xs);
  logcases::subnormals(32, mpfrshare::share(10000), 100, xs);
  logcases::nearPowersOfTwo(2, 8, xs);
  logcases::hardCases(xs);
  expectMpfr(xs, careful, "carefulLog");
}

// The fast path's error stays within its bound, by a margin.
TEST(RoundedLog, FastPathErrorWithinItsBound) {
  mpfr_t exact, approx;
  mpfr_inits2(256, exact, approx, static_cast<mpfr_ptr>(nullptr));
  std::vector<double> xs;
  logcases::randomDoubles(41, 100000, xs);
  logcases::nearOne(1, 50000, 1, xs);
  logcases::intervalEnds(2, {-1074 + 52, -1, 0, 1}, xs);
  logcases::subnormals(42, 10000, 0, xs);
  golden::Stream s{43};  // uniform within 2^-8 of 1, where the series' tail is largest
  for (int i = 0; i < 50000; ++i) xs.push_back(1 + (s.unit() - 0.5) * 0x1p-7);
  double worst = 0;
  for (double x : xs) {
    if (x == 1) continue;
    const detail::LogPair a = detail::approximateLog(x);
    mpfr_set_d(exact, x, MPFR_RNDN);
    mpfr_log(exact, exact, MPFR_RNDN);
    mpfr_set_d(approx, a.hi, MPFR_RNDN);
    mpfr_add_d(approx, approx, a.lo, MPFR_RNDN);
    mpfr_sub(approx, approx, exact, MPFR_RNDN);
    mpfr_div(approx, approx, exact, MPFR_RNDN);
    const double ratio = std::fabs(mpfr_get_d(approx, MPFR_RNDN)) / detail::kRelativeError;
    if (ratio > worst) worst = ratio;
  }
  mpfr_clears(exact, approx, static_cast<mpfr_ptr>(nullptr));
  EXPECT_LT(worst, 0.5);
  std::printf("worst error / bound over %zu arguments: %.3g\n", xs.size(), worst);
}

// The constants against MPFR: c of at most 20 bits with |m c - 1| small
// over its interval, 1 beside 1, and each pair within 2^-106 of its value
// (ln 2, whose high part has 42 bits, within 2^-96).
TEST(RoundedLog, TablesHoldTheirValues) {
  namespace t = rounded::log_tables;
  mpfr_t v, w;
  mpfr_inits2(300, v, w, static_cast<mpfr_ptr>(nullptr));
  auto expectClose = [&](double hi, double lo, const std::string& what, double limit = 0x1p-106) {  // against v
    mpfr_set_d(w, hi, MPFR_RNDN);
    mpfr_add_d(w, w, lo, MPFR_RNDN);
    mpfr_sub(w, w, v, MPFR_RNDN);
    if (mpfr_zero_p(v)) {
      EXPECT_TRUE(mpfr_zero_p(w)) << what;
      return;
    }
    mpfr_div(w, w, v, MPFR_RNDN);
    EXPECT_LE(std::fabs(mpfr_get_d(w, MPFR_RNDN)), limit) << what;
  };
  EXPECT_EQ(t::kLog[0].c, 1.0);
  EXPECT_EQ(t::kLog[255].c, 1.0);
  for (int i = 0; i < 256; ++i) {
    const double c = t::kLog[i].c;
    EXPECT_EQ(bitsOf(c) & ((uint64_t{1} << 33) - 1), 0u) << "c of entry " << i << " has more than 20 bits";
    // m c - 1 at both ends of the interval (m halved from kHalfFrom on),
    // exact here: |r| < 2^-8 beside 1, else at most 2^-9 + 2^-19.
    const double scale = i >= t::kHalfFrom ? 0.5 : 1.0;
    const double low = c * ((1 + i / 256.0) * scale) - 1.0, high = c * ((1 + (i + 1) / 256.0) * scale) - 1.0;
    const double limit = (i == 0 || i == 255) ? 0x1p-8 : 0x1p-9 + 0x1p-19;
    EXPECT_LE(std::fabs(low), limit) << i;
    EXPECT_LE(std::fabs(high), limit) << i;
    mpfr_set_d(v, c, MPFR_RNDN);
    mpfr_log(v, v, MPFR_RNDN);
    mpfr_neg(v, v, MPFR_RNDN);
    expectClose(t::kLog[i].hi, t::kLog[i].lo, "kLog " + std::to_string(i));
  }
  mpfr_const_log2(v, MPFR_RNDN);
  expectClose(t::kLn2Hi, t::kLn2Lo, "ln 2", 0x1p-96);  // kLn2Lo's own rounding: 2^-97 at most
  EXPECT_EQ(bitsOf(t::kLn2Hi) & ((uint64_t{1} << 11) - 1), 0u) << "kLn2Hi has more than 42 bits";
  mpfr_set_ui(v, 1, MPFR_RNDN);
  mpfr_div_ui(v, v, 3, MPFR_RNDN);
  expectClose(t::kThirdHi, t::kThirdLo, "1/3");
  for (int k = 4; k <= 10; ++k) {
    EXPECT_EQ(t::kLog1pCoef[k - 4], (k % 2 ? 1.0 : -1.0) / k) << "coefficient of r^" << k;
  }
  mpfr_clears(v, w, static_cast<mpfr_ptr>(nullptr));
}

}  // namespace
