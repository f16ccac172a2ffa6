// One stretch of a running sum, added with the bits of one thread's running
// sum while the value it starts from is not yet known. While the running
// value stays inside one binade, each rounded addition is an exact integer
// step in that binade's unit, so a stretch of terms is summed ahead, under
// a guessed binade, into one integer; once the true start is known and the
// guess and its bounds hold, the end is the start plus that many units.
// Otherwise the stretch is added term by term. Why this gives the serial
// bits, case by case: kernel/binade_sum.md.
#pragma once

#include <cstdint>
#include <cstring>

namespace kernel {

// The plain running sum: the bits every other path must give.
inline double runningSum(double sum, const double* terms, int32_t count) {
  for (int32_t i = 0; i < count; ++i) sum = sum + terms[i];
  return sum;
}

// A sum in any order, only to guess where the running sum will be.
inline double roughSum(const double* terms, int32_t count) {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    for (int k = 0; k < 4; ++k) s[k] = s[k] + terms[i + k];
  }
  for (; i < count; ++i) s[0] = s[0] + terms[i];
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// The binade of a double: its sign and the exponent e of 2^e <= |x| <
// 2^(e+1), or no binade (kNoBinade) for a zero, a subnormal, an infinity
// or a NaN, and for binades near either end of the range, where the unit
// 2^(e-52) or its inverse would not be a normal double.
constexpr int32_t kNoBinade = INT32_MIN;
constexpr int32_t kLowestBinade = -900;
constexpr int32_t kHighestBinade = 1000;

struct Binade {
  int32_t exponent;  // e, or kNoBinade
  bool negative;
};

inline Binade binadeOf(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int32_t e = static_cast<int32_t>((bits >> 52) & 0x7ff) - 1023;
  const bool inside = e >= kLowestBinade && e <= kHighestBinade;
  return {inside ? e : kNoBinade, (bits >> 63) != 0};
}

// 2^k for a k where it is a normal double.
inline double powerOfTwo(int32_t k) {
  const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// A stretch summed ahead under a guessed binade with unit u = 2^(e-52):
// steps = the sum of the terms' steps rne(±t / u) (sign: the binade's), and
// the lowest and highest of its running partial sums after each term. Valid
// is false when a term has no exact step: a tie, |t / u| of 2^51 or more,
// an infinity or a NaN, or no guess at all.
struct StretchGuess {
  Binade binade;
  bool valid;
  int64_t steps, lowest, highest;
};

// 1.5 * 2^52: adding and subtracting it rounds |q| <= 2^51 to a whole
// number, ties to even; q - that is then exact.
constexpr double kRoundingShift = 6755399441055744.0;
constexpr double kLargestStep = 2251799813685248.0;  // 2^51
constexpr int64_t kFarthestReach = int64_t{1} << 54;  // beyond it no binade holds the sum

inline StretchGuess guessStretch(const double* terms, int32_t count, double start_guess) {
  StretchGuess g = {binadeOf(start_guess), false, 0, 0, 0};
  if (g.binade.exponent == kNoBinade) return g;
  const double per_unit = g.binade.negative ? -powerOfTwo(52 - g.binade.exponent) : powerOfTwo(52 - g.binade.exponent);
  int64_t steps = 0, lowest = INT64_MAX, highest = INT64_MIN;
  bool exact = true;
  // Eight terms at a time: their steps in lanes, then the running partial
  // sums, whose reach is checked once a group.
  for (int32_t first = 0; first < count; first += 8) {
    const int32_t lanes = count - first < 8 ? count - first : 8;
    int64_t step[8];
    for (int32_t k = 0; k < lanes; ++k) {
      const double q = terms[first + k] * per_unit;  // exact unless far below the unit, where the step is 0 either way
      const bool small = q < kLargestStep && q > -kLargestStep;  // false for NaN
      const double r = small ? (q + kRoundingShift) - kRoundingShift : 0.0;
      const double off = q - r;
      exact = exact && small && off != 0.5 && off != -0.5;
      step[k] = static_cast<int64_t>(r);
    }
    for (int32_t k = 0; k < lanes; ++k) {
      steps += step[k];
      lowest = steps < lowest ? steps : lowest;
      highest = steps > highest ? steps : highest;
    }
    // Within 2^54 before a group, within 2^55 after it: far from int64's end.
    if (steps > kFarthestReach || steps < -kFarthestReach) return g;
  }
  g.valid = exact;
  g.steps = steps;
  g.lowest = count > 0 ? lowest : 0;
  g.highest = count > 0 ? highest : 0;
  return g;
}

// The running sum from `sum` over the stretch summed ahead, when sum lies
// in the guessed binade and every running value stays at least one unit
// inside it: then `end` has the bits of runningSum(sum, terms, count) and
// the answer is true. False, with end untouched, otherwise.
inline bool endOfStretch(double sum, const StretchGuess& g, double& end) {
  const Binade b = binadeOf(sum);
  if (!g.valid || b.exponent == kNoBinade || b.exponent != g.binade.exponent || b.negative != g.binade.negative) {
    return false;
  }
  const double unit = powerOfTwo(b.exponent - 52);
  const int64_t k = static_cast<int64_t>((b.negative ? -sum : sum) / unit);  // exact: a whole number below 2^53
  constexpr int64_t kLow = (int64_t{1} << 52) + 1, kHigh = (int64_t{1} << 53) - 1;
  if (k + g.lowest < kLow || k + g.highest > kHigh) return false;
  const double magnitude = static_cast<double>(k + g.steps) * unit;
  end = b.negative ? -magnitude : magnitude;
  return true;
}

// The same, or the stretch added term by term: always runningSum's bits.
// Taken says which.
inline double finishStretch(double sum, const StretchGuess& g, const double* terms, int32_t count,
                            bool* taken = nullptr) {
  double end;
  const bool ahead = endOfStretch(sum, g, end);
  if (taken) *taken = ahead;
  return ahead ? end : runningSum(sum, terms, count);
}

}  // namespace kernel
