// Doubles in lanes: the fast path of roundedPow written once, for one lane
// (the scalar roundedPow) and for several at a time (BinPower's pair
// weights), where the compiler turns each operation into vector
// instructions. A lane gets exactly the operations of the scalar code, each
// rounded on its own, so every lane count gives the same bits.
#pragma once

#include <cstdint>
#include <cstring>

#define POW_INLINE inline __attribute__((always_inline))

namespace binpower {

template <int L>
struct Lanes {
  double v[L];
};

template <int L>
struct LaneBits {
  uint64_t v[L];
};

#define POW_LANE_OP(op)                                                   \
  template <int L>                                                        \
  POW_INLINE Lanes<L> operator op(const Lanes<L>& a, const Lanes<L>& b) { \
    Lanes<L> r;                                                           \
    for (int i = 0; i < L; ++i) r.v[i] = a.v[i] op b.v[i];                \
    return r;                                                             \
  }                                                                       \
  template <int L>                                                        \
  POW_INLINE Lanes<L> operator op(const Lanes<L>& a, double b) {          \
    Lanes<L> r;                                                           \
    for (int i = 0; i < L; ++i) r.v[i] = a.v[i] op b;                     \
    return r;                                                             \
  }                                                                       \
  template <int L>                                                        \
  POW_INLINE Lanes<L> operator op(double a, const Lanes<L>& b) {          \
    Lanes<L> r;                                                           \
    for (int i = 0; i < L; ++i) r.v[i] = a op b.v[i];                     \
    return r;                                                             \
  }
POW_LANE_OP(+)
POW_LANE_OP(-)
POW_LANE_OP(*)
#undef POW_LANE_OP

template <int L>
POW_INLINE Lanes<L> broadcast(double x) {
  Lanes<L> r;
  for (int i = 0; i < L; ++i) r.v[i] = x;
  return r;
}

template <int L>
POW_INLINE Lanes<L> magnitude(const Lanes<L>& a) {
  Lanes<L> r;
  for (int i = 0; i < L; ++i) r.v[i] = a.v[i] < 0 ? -a.v[i] : a.v[i];
  return r;
}

template <int L>
POW_INLINE LaneBits<L> bitsOf(const Lanes<L>& a) {
  LaneBits<L> r;
  std::memcpy(r.v, a.v, sizeof r.v);
  return r;
}

template <int L>
POW_INLINE Lanes<L> fromBits(const LaneBits<L>& a) {
  Lanes<L> r;
  std::memcpy(r.v, a.v, sizeof r.v);
  return r;
}

// Sums and products kept exactly as hi + lo, from rounded +, -, * alone:
// Knuth's two-sum, Dekker's fast two-sum, and his product with Veltkamp's
// split (no fused multiply-add).
template <int L>
struct LanePair {
  Lanes<L> hi, lo;  // hi = RN(hi + lo)
};

// a + b exactly, for any a, b without overflow.
template <int L>
POW_INLINE LanePair<L> twoSum(const Lanes<L>& a, const Lanes<L>& b) {
  const Lanes<L> s = a + b;
  const Lanes<L> bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a + b exactly, when a = 0 or the exponent of a is at least that of b.
template <int L>
POW_INLINE LanePair<L> fastTwoSum(const Lanes<L>& a, const Lanes<L>& b) {
  const Lanes<L> s = a + b;
  return {s, b - (s - a)};
}

// a = hi + lo, each of at most 26 significant bits; |a| < 2^995.
template <int L>
POW_INLINE LanePair<L> split(const Lanes<L>& a) {
  const Lanes<L> c = 134217729.0 * a;  // 2^27 + 1
  const Lanes<L> hi = c - (c - a);
  return {hi, a - hi};
}

// a * b exactly, when |a|, |b| < 2^995 and a * b is zero or at least 2^-969
// in magnitude (no partial product underflows).
template <int L>
POW_INLINE LanePair<L> twoProduct(const Lanes<L>& a, const Lanes<L>& b) {
  const Lanes<L> p = a * b;
  const LanePair<L> x = split(a), y = split(b);
  return {p, (((x.hi * y.hi - p) + x.hi * y.lo) + x.lo * y.hi) + x.lo * y.lo};
}

}  // namespace binpower
