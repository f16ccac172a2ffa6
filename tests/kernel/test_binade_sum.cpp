// The running sum added ahead, stretch by stretch, against the plain
// running sum, as bits: streams made to break it (ties, binade edges, sums
// that cross zero, subnormal, huge and non-finite terms, signed zeros), cut
// into stretches of every size, guessed well and badly; then the ordered
// sum on teams of every size.
#include "kernel/binade_sum.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bits.h"
#include "golden/golden_file.h"
#include "kernel/ordered_sum.h"
#include "kernel/work_team.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();

// The same stream on every platform (the goldens' splitmix64).
struct Random {
  golden::Stream stream;
  uint64_t next() { return stream.next(); }
  double unit() { return stream.unit(); }  // [0, 1)
  double sign() { return (next() & 1) ? 1.0 : -1.0; }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

struct Stream {
  double start;
  std::vector<double> terms;
};

// Each family's stream for a seed, n terms.
struct Family {
  const char* name;
  std::function<Stream(Random&, int)> make;
};

const std::vector<Family>& families() {
  static const std::vector<Family> f = {
      {"the measure's shape: small positive terms, some zero, from +0",
       [](Random& r, int n) {
         Stream s{0.0, {}};
         for (int i = 0; i < n; ++i) s.terms.push_back(r.below(8) == 0 ? 0.0 : r.unit() * 1e-6);
         return s;
       }},
      {"mixed signs over six decades",
       [](Random& r, int n) {
         Stream s{r.sign() * r.unit() * 100, {}};
         for (int i = 0; i < n; ++i) s.terms.push_back(r.sign() * r.unit() * std::ldexp(1.0, r.below(20) - 10));
         return s;
       }},
      {"runs that carry the sum across zero and back",
       [](Random& r, int n) {
         Stream s{0.5, {}};
         double dir = -1;
         for (int i = 0; i < n; ++i) {
           if (i % 37 == 0) dir = -dir;
           s.terms.push_back(dir * (0.01 + r.unit() * 0.02));
         }
         return s;
       }},
      {"hovering at a power of two, steps of a quarter, a half and one unit",
       [](Random& r, int n) {
         const int e = r.below(60) - 30;
         const double u = std::ldexp(1.0, e - 52);
         Stream s{std::ldexp(1.0, e) + (r.below(5) - 2) * u, {}};
         for (int i = 0; i < n; ++i) s.terms.push_back(r.sign() * (r.below(5) * 0.25) * u * (r.below(2) ? 1 : 2));
         return s;
       }},
      {"ties at the last bit: halves onto odd and even whole numbers near 2^52",
       [](Random& r, int n) {
         Stream s{4503599627370496.0 + r.below(1000), {}};
         for (int i = 0; i < n; ++i) s.terms.push_back(r.sign() * (r.below(4) + 0.5) * (r.below(3) ? 1 : 0));
         return s;
       }},
      {"subnormal terms beside huge ones",
       [](Random& r, int n) {
         Stream s{r.sign() * 1e300, {}};
         for (int i = 0; i < n; ++i) {
           const int k = r.below(6);
           s.terms.push_back(k == 0 ? r.sign() * 4.9e-324 * r.below(100)
                                    : k == 1 ? r.sign() * 1e300 * r.unit()
                                             : k == 2 ? r.sign() * kMax * r.unit() : r.sign() * r.unit() * 1e280);
         }
         return s;
       }},
      {"signed zeros only, from either zero",
       [](Random& r, int n) {
         Stream s{r.sign() * 0.0, {}};
         for (int i = 0; i < n; ++i) s.terms.push_back(r.sign() * 0.0);
         return s;
       }},
      {"zeros of either sign beside tiny terms that cancel",
       [](Random& r, int n) {
         Stream s{r.sign() * 0.0, {}};
         for (int i = 0; i < n; ++i) {
           const double t = r.below(3) == 0 ? r.sign() * 0.0 : 1e-300 * (r.below(3) - 1);
           s.terms.push_back(t);
         }
         return s;
       }},
      {"an infinity or a NaN among ordinary terms",
       [](Random& r, int n) {
         Stream s{1.0, {}};
         for (int i = 0; i < n; ++i) {
           const int k = r.below(200);
           s.terms.push_back(k == 0 ? kInf : k == 1 ? -kInf : k == 2 ? kNaN : r.unit());
         }
         return s;
       }},
      {"near the ends of the binades the guess may name: 2^-900 and 2^1000",
       [](Random& r, int n) {
         const double at = r.below(2) ? std::ldexp(1.0, -900 + r.below(3) - 1) : std::ldexp(1.0, 1000 + r.below(3) - 1);
         Stream s{at * (1 + r.unit() * 0x1p-40), {}};
         for (int i = 0; i < n; ++i) s.terms.push_back(r.sign() * at * r.unit() * 0x1p-45);
         return s;
       }},
      {"growing through many binades from a subnormal start",
       [](Random& r, int n) {
         Stream s{4.9e-324, {}};
         double t = 1e-310;
         for (int i = 0; i < n; ++i) {
           s.terms.push_back(t * (1 + r.unit()));
           t = t * 1.9;
           if (t > 1e300) t = 1e-300;
         }
         return s;
       }},
  };
  return f;
}

// Cuts the stream into stretches of `size`, guesses each stretch's start as
// the ordered sum does (the exact sum before the first stretch, then rough
// sums) or, with `exact_guess`, from the true running value (the best a
// guess can be), and chains them. Every stretch's end must have the bits of
// the plain running sum; returns how many stretches took their guess.
int chainStretches(const Stream& s, int32_t size, bool exact_guess, const std::string& what,
                   kernel::CodePath path = kernel::bestCodePath()) {
  const int32_t n = static_cast<int32_t>(s.terms.size());
  double plain = s.start, chained = s.start, rough = s.start;
  int taken_count = 0;
  for (int32_t first = 0; first < n; first += size) {
    const int32_t count = n - first < size ? n - first : size;
    const double* t = s.terms.data() + first;
    const kernel::StretchGuess g = kernel::guessStretch(t, count, exact_guess ? plain : rough, path);
    bool taken = false;
    chained = kernel::finishStretch(chained, g, t, count, &taken);
    taken_count += taken;
    plain = kernel::runningSum(plain, t, count);
    rough = rough + kernel::roughSum(t, count);
    EXPECT_SAME_BITS(chained, plain) << what << ", stretch at " << first;
    if (bitsOf(chained) != bitsOf(plain)) return taken_count;
  }
  return taken_count;
}

TEST(BinadeSum, EveryStretchEndsWithTheRunningSumsBits) {
  for (const Family& f : families()) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      Random r{{seed * 7919}};
      const Stream s = f.make(r, 600);
      for (int32_t size : {1, 2, 3, 16, 100, 600}) {
        for (bool exact_guess : {true, false}) {
          for (kernel::CodePath path : kernel::supportedCodePaths()) {
            chainStretches(s, size, exact_guess,
                           std::string(f.name) + ", seed " + std::to_string(seed) + ", stretches of " +
                               std::to_string(size) + ", " + kernel::codePathName(path),
                           path);
          }
        }
      }
    }
  }
}

// The fast path must be the one taken where it can be: on the measure's
// shape, past the first stretches from zero, nearly every stretch.
TEST(BinadeSum, TheGuessIsTakenOnTheMeasuresShape) {
  Random r{{5}};
  const Stream s = families()[0].make(r, 100000);
  const int stretches = 100000 / 1000;
  for (kernel::CodePath path : kernel::supportedCodePaths()) {
    const int taken = chainStretches(s, 1000, false, std::string("measure's shape, ") + kernel::codePathName(path), path);
    EXPECT_GE(taken, stretches - 10) << kernel::codePathName(path);
  }
}

// A guess for the wrong binade, or for none, is never taken: the stretch
// is added term by term.
TEST(BinadeSum, AWrongGuessFallsBackToTheRunningSum) {
  const double terms[] = {0x1p-30, 3 * 0x1p-31, -0x1p-32};
  const struct {
    double sum, guess;
  } cases[] = {{1.5, 3.0}, {1.5, -1.5}, {1.5, 0.0}, {-1.5, 1.5}, {0.0, 1.5}, {-0.0, -1.5}, {1.5, kNaN}, {1.5, kInf}};
  for (const auto& c : cases) {
    const kernel::StretchGuess g = kernel::guessStretch(terms, 3, c.guess);
    bool taken = true;
    const double got = kernel::finishStretch(c.sum, g, terms, 3, &taken);
    EXPECT_FALSE(taken) << c.sum << " guessed as " << c.guess;
    EXPECT_SAME_BITS(got, kernel::runningSum(c.sum, terms, 3));
  }
  // And the right guess is taken, with the same bits.
  const kernel::StretchGuess g = kernel::guessStretch(terms, 3, 1.25);
  bool taken = false;
  EXPECT_SAME_BITS(kernel::finishStretch(1.5, g, terms, 3, &taken), kernel::runningSum(1.5, terms, 3));
  EXPECT_TRUE(taken);
}

// The ordered sum over parts of every size on teams of every size: the
// bits of one thread adding every term, from +0 and from a carried sum.
TEST(OrderedSum, PartsSummedAheadOnEveryTeamGiveTheRunningSumsBits) {
  for (const Family& f : families()) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
      Random r{{seed * 104729}};
      const Stream s = f.make(r, 5000);
      for (int32_t max_terms : {1, 7, 64, 1000}) {
        const int64_t parts = (5000 + max_terms - 1) / max_terms;
        // Parts of uneven counts, some empty.
        auto countOf = [&](int64_t part) {
          const int64_t first = part * max_terms;
          const int64_t left = 5000 - first;
          const int32_t full = static_cast<int32_t>(left < max_terms ? left : max_terms);
          return part % 5 == 3 ? full / 2 : full;
        };
        auto fill = [&](int64_t part, double* terms) {
          const int32_t count = countOf(part);
          for (int32_t i = 0; i < count; ++i) terms[i] = s.terms[static_cast<std::size_t>(part * max_terms + i)];
          return count;
        };
        double want = s.start;
        for (int64_t p = 0; p < parts; ++p) {
          want = kernel::runningSum(want, s.terms.data() + p * max_terms, countOf(p));
        }
        for (int32_t threads : {1, 2, 3, 8, 16}) {
          kernel::WorkTeam team(threads);
          EXPECT_SAME_BITS(kernel::sumInOrder(team, parts, max_terms, fill, s.start), want)
              << f.name << ", seed " << seed << ", parts of " << max_terms << ", " << threads << " threads";
        }
      }
    }
  }
}

// Parts whose guess fails are filled again; on the measure's shape, from
// the first batches on, nearly every guess holds, so the terms are made
// about once.
TEST(OrderedSum, OnTheMeasuresShapeFewPartsAreFilledTwice) {
  Random r{{11}};
  const int32_t kTerms = 512;
  const int64_t parts = 2000;
  const Stream s = families()[0].make(r, static_cast<int>(parts * kTerms));
  std::atomic<int64_t> fills{0};
  auto fill = [&](int64_t part, double* terms) {
    fills.fetch_add(1, std::memory_order_relaxed);
    for (int32_t i = 0; i < kTerms; ++i) terms[i] = s.terms[static_cast<std::size_t>(part * kTerms + i)];
    return kTerms;
  };
  const double want = kernel::runningSum(0.0, s.terms.data(), static_cast<int32_t>(s.terms.size()));
  for (int32_t threads : {4, 15}) {
    fills = 0;
    kernel::WorkTeam team(threads);
    EXPECT_SAME_BITS(kernel::sumInOrder(team, parts, kTerms, fill), want) << threads << " threads";
    EXPECT_LE(fills.load(), parts + parts / 50) << threads << " threads";
  }
}

}  // namespace
