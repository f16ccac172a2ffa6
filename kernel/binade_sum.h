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

#include "kernel/code_path.h"

#if KERNEL_HAS_VECTOR_PATHS
#include <immintrin.h>
#endif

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
// steps = the sum of the terms' steps rne(+-t / u) (sign: the binade's),
// and bounds on its running partial sums after each term, lowest <= every
// partial sum <= highest: their least and greatest, or the sums of the
// falling and of the rising steps. Valid is false when a term has no
// exact step: a tie, |t / u| of 2^51 or more, an infinity or a NaN, or no
// guess at all.
struct StretchGuess {
  Binade binade;
  bool valid;
  int64_t steps, lowest, highest;
};

// 1.5 * 2^52: adding and subtracting it rounds |q| <= 2^51 to a whole
// number, ties to even; q - that is then exact, and the sum's low bits
// hold the whole number.
constexpr double kRoundingShift = 6755399441055744.0;
constexpr double kLargestStep = 2251799813685248.0;  // 2^51
constexpr int64_t kFarthestReach = int64_t{1} << 54;  // beyond it no binade holds the sum

// The unit's inverse, signed as the binade: q = t * that is t's step
// before rounding.
inline double perUnit(Binade b) {
  return b.negative ? -powerOfTwo(52 - b.exponent) : powerOfTwo(52 - b.exponent);
}

// One term at a time: the steps' least and greatest partial sums.
inline StretchGuess scanStretch(const double* terms, int32_t count, StretchGuess g) {
  const double per_unit = perUnit(g.binade);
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

#if KERNEL_HAS_VECTOR_PATHS
// Four terms at a time in vectors, with no scan: each lane sums its rising
// and its falling steps apart (every partial sum lies between the falls'
// total and the rises'), and marks a term without an exact step.
typedef double StepDoubles __attribute__((vector_size(32)));
typedef int64_t StepInts __attribute__((vector_size(32)));

KERNEL_ALWAYS_INLINE int64_t laneTotal(const StepInts& v) { return (v[0] + v[1]) + (v[2] + v[3]); }

KERNEL_TARGET_AVX2 inline StretchGuess boundStretchAvx2(const double* terms, int32_t count, StretchGuess g) {
  const double per_unit = perUnit(g.binade);
  const StepDoubles shift = {kRoundingShift, kRoundingShift, kRoundingShift, kRoundingShift};
  StepInts rise = {0, 0, 0, 0}, fall = rise, inexact = rise;
  // The reach is checked every 64 groups: past a check each lane holds at
  // most 2^54 a side and grows by less than 64 2^51 = 2^57 before the next,
  // so no total comes near 2^63.
  for (int32_t first = 0; first < count; first += 4) {
    StepDoubles q = {0.0, 0.0, 0.0, 0.0};
    if (count - first >= 4) {
      std::memcpy(&q, terms + first, sizeof q);
    } else {
      for (int32_t k = 0; k < count - first; ++k) q[k] = terms[first + k];
    }
    q = q * per_unit;  // exact unless far below the unit, where the step is 0 either way
    const StepInts small = (q < kLargestStep) & (q > -kLargestStep);  // not for NaN
    const StepDoubles shifted = reinterpret_cast<StepDoubles>(reinterpret_cast<StepInts>(q) & small) + shift;
    const StepDoubles r = shifted - shift;
    const StepDoubles off = q - r;
    inexact |= ~small | (off == 0.5) | (off == -0.5);
    const StepInts step = reinterpret_cast<StepInts>(shifted) - reinterpret_cast<StepInts>(shift);
    rise += step & (r > 0.0);
    fall += step & (r < 0.0);
    const bool checked = (first / 4) % 64 == 63 || first + 4 >= count;
    if (checked && (laneTotal(rise) > kFarthestReach || laneTotal(fall) < -kFarthestReach)) return g;
  }
  g.valid = ((inexact[0] | inexact[1]) | (inexact[2] | inexact[3])) == 0;
  g.lowest = laneTotal(fall);
  g.highest = laneTotal(rise);
  g.steps = g.lowest + g.highest;
  return g;
}

// The same eight terms at a time, in AVX-512's masks (GCC 12 spells the
// vector comparisons of eight doubles lane by lane).
KERNEL_TARGET_AVX512 inline StretchGuess boundStretchAvx512(const double* terms, int32_t count, StretchGuess g) {
  const __m512d per_unit = _mm512_set1_pd(perUnit(g.binade));
  const __m512d shift = _mm512_set1_pd(kRoundingShift);
  const __m512d largest = _mm512_set1_pd(kLargestStep), least = _mm512_set1_pd(-kLargestStep);
  const __m512d half = _mm512_set1_pd(0.5), minus_half = _mm512_set1_pd(-0.5), zero = _mm512_setzero_pd();
  __m512i rise = _mm512_setzero_si512(), fall = _mm512_setzero_si512();
  __mmask8 inexact = 0;
  for (int32_t first = 0; first < count; first += 8) {
    const __mmask8 lanes = count - first >= 8 ? 0xff : static_cast<__mmask8>((1u << (count - first)) - 1);
    const __m512d q = _mm512_mul_pd(_mm512_maskz_loadu_pd(lanes, terms + first), per_unit);  // 0 past the end
    const __mmask8 small = _mm512_cmp_pd_mask(q, largest, _CMP_LT_OQ) & _mm512_cmp_pd_mask(q, least, _CMP_GT_OQ);
    const __m512d shifted = _mm512_add_pd(_mm512_maskz_mov_pd(small, q), shift);
    const __m512d r = _mm512_sub_pd(shifted, shift);
    const __m512d off = _mm512_sub_pd(q, r);
    inexact |= static_cast<__mmask8>(~small) | _mm512_cmp_pd_mask(off, half, _CMP_EQ_OQ) |
               _mm512_cmp_pd_mask(off, minus_half, _CMP_EQ_OQ);
    const __m512i step = _mm512_sub_epi64(_mm512_castpd_si512(shifted), _mm512_castpd_si512(shift));
    rise = _mm512_mask_add_epi64(rise, _mm512_cmp_pd_mask(r, zero, _CMP_GT_OQ), rise, step);
    fall = _mm512_mask_add_epi64(fall, _mm512_cmp_pd_mask(r, zero, _CMP_LT_OQ), fall, step);
    const bool checked = (first / 8) % 64 == 63 || first + 8 >= count;
    if (checked && (_mm512_reduce_add_epi64(rise) > kFarthestReach || _mm512_reduce_add_epi64(fall) < -kFarthestReach)) {
      return g;
    }
  }
  g.valid = inexact == 0;
  g.lowest = _mm512_reduce_add_epi64(fall);
  g.highest = _mm512_reduce_add_epi64(rise);
  g.steps = g.lowest + g.highest;
  return g;
}
#endif

// The stretch's steps under the binade of start_guess. Either way of
// bounding the partial sums gives the running sum's bits (kernel/binade_sum.md);
// the vectors' is the faster.
inline StretchGuess guessStretch(const double* terms, int32_t count, double start_guess,
                                 CodePath path = widestCodePath()) {
  const StretchGuess g = {binadeOf(start_guess), false, 0, 0, 0};
  if (g.binade.exponent == kNoBinade) return g;
#if KERNEL_HAS_VECTOR_PATHS
  if (path == CodePath::Avx512 && supports(CodePath::Avx512)) return boundStretchAvx512(terms, count, g);
  if (path != CodePath::Baseline && supports(CodePath::Avx2)) return boundStretchAvx2(terms, count, g);
#endif
  (void)path;
  return scanStretch(terms, count, g);
}

// The running sum from `sum` over the stretch summed ahead, when sum lies
// in the guessed binade and every running value stays at least one unit
// inside it, by the guess's bounds: then `end` has the bits of runningSum(sum, terms, count) and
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
