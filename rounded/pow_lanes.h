// Doubles in lanes: the fast path of roundedPow written once, for one lane
// (the scalar roundedPow) and for several at a time (BinPower's pair
// weights). A lane vector is the compiler's own vector type, so operations
// stay in registers and the target's vector width decides how many
// instructions one takes. A lane gets exactly the operations of the scalar
// code, each rounded on its own, so every lane count gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "rounded/separate_rounding.h"

#define POW_INLINE inline __attribute__((always_inline))

// Lane vectors wider than the baseline's registers only ever live inside
// functions that are inlined into code compiled for them, so no call passes
// one and the calling-convention warnings do not apply. (GCC reports them at
// the end of the file, so they stay off to its end.)
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace rounded {

// L doubles (L = 1, 2, 4, 8), and L 64-bit patterns of the same size.
template <int L>
struct LaneTypes {
  typedef double Real __attribute__((vector_size(8 * L)));
  typedef uint64_t Bits __attribute__((vector_size(8 * L)));
};
template <int L>
using Lanes = typename LaneTypes<L>::Real;
template <int L>
using LaneBits = typename LaneTypes<L>::Bits;

// Vectors are built whole from their elements, never an element at a time
// (which some compilers do through memory, stalling the loads after).
template <int L, std::size_t... I>
POW_INLINE Lanes<L> broadcastEach(double x, std::index_sequence<I...>) {
  return Lanes<L>{((void)I, x)...};
}

template <int L>
POW_INLINE Lanes<L> broadcast(double x) {
  return broadcastEach<L>(x, std::make_index_sequence<L>());
}

// table[index[i] * stride] in lane i.
template <int L, std::size_t... I>
POW_INLINE Lanes<L> gatherEach(const double* table, const uint64_t* index, int stride, std::index_sequence<I...>) {
  return Lanes<L>{table[index[I] * stride]...};
}

template <int L>
POW_INLINE Lanes<L> gather(const double* table, const uint64_t* index, int stride) {
  return gatherEach<L>(table, index, stride, std::make_index_sequence<L>());
}

// The whole numbers v[0 .. L) in lanes.
template <int L, std::size_t... I>
POW_INLINE LaneBits<L> widenEach(const uint32_t* v, std::index_sequence<I...>) {
  return LaneBits<L>{static_cast<uint64_t>(v[I])...};
}

template <int L>
POW_INLINE LaneBits<L> widen(const uint32_t* v) {
  return widenEach<L>(v, std::make_index_sequence<L>());
}

template <int L>
POW_INLINE LaneBits<L> bitsOf(const Lanes<L>& a) {
  return (LaneBits<L>)a;
}

template <int L>
POW_INLINE Lanes<L> fromBits(const LaneBits<L>& a) {
  return (Lanes<L>)a;
}

// All ones in the lanes where a < b, else zero.
template <int L>
POW_INLINE LaneBits<L> lessThan(const Lanes<L>& a, const Lanes<L>& b) {
  return (LaneBits<L>)(a < b);
}

template <int L>
POW_INLINE Lanes<L> magnitude(const Lanes<L>& a) {
  return fromBits<L>(bitsOf<L>(a) & ~(uint64_t{1} << 63));
}

// a clamped to [lo, hi] lane by lane.
template <int L>
POW_INLINE Lanes<L> clamp(const Lanes<L>& a, double lo, double hi) {
  const Lanes<L> low = broadcast<L>(lo), high = broadcast<L>(hi);
  const LaneBits<L> below = lessThan<L>(a, low), above = lessThan<L>(high, a);
  return fromBits<L>((bitsOf<L>(a) & ~(below | above)) | (bitsOf<L>(low) & below) | (bitsOf<L>(high) & above));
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
// in magnitude (no partial product underflows). With kFused the error term
// comes from one fused multiply-add instead (for code compiled for a
// processor that has it): it is exact either way, so the bits are the same.
template <int L, bool kFused>
POW_INLINE LanePair<L> twoProduct(const Lanes<L>& a, const Lanes<L>& b) {
  const Lanes<L> p = a * b;
  if (kFused) {
    Lanes<L> e;
    for (int i = 0; i < L; ++i) e[i] = __builtin_fma(a[i], b[i], -p[i]);
    return {p, e};
  }
  const LanePair<L> x = split<L>(a), y = split<L>(b);
  return {p, (((x.hi * y.hi - p) + x.hi * y.lo) + x.lo * y.hi) + x.lo * y.lo};
}

}  // namespace rounded
