// Writes tests/rounded/log_hard_cases.h: arguments whose logarithm lies
// nearest the midpoint between two doubles, found by running roundedLog's
// fast path over many arguments (it declines exactly those within its error
// bound of a midpoint) and measuring each declined one with MPFR. Run by
// hand; its output is committed.
//   g++ -O2 -std=c++17 -ffp-contract=off -DCUBETOOLS_FP_CONTRACT_OFF -I. tools/find_log_hard_cases.cpp \
//     rounded/rounded_log.cpp rounded/log_careful.cpp rounded/fixed_point.cpp rounded/big_natural.cpp -lmpfr -lgmp -o find && ./find 300000000 > tests/rounded/log_hard_cases.h
#include <mpfr.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rounded/rounded_log.h"

namespace {

uint64_t next(uint64_t& state) {  // splitmix64
  uint64_t z = (state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

struct Hard {
  double x;
  double distance;  // |ln x - midpoint| / ulp(ln x), the nearest midpoint
};

// How far ln x lies from the nearest midpoint, in units of the result's
// last place.
double midpointDistance(double x) {
  mpfr_t v, w;
  mpfr_inits2(400, v, w, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(v, x, MPFR_RNDN);
  mpfr_log(v, v, MPFR_RNDN);
  const long exponent = mpfr_get_exp(v);  // |v| in [2^(exponent-1), 2^exponent)
  mpfr_mul_2si(w, v, 53 - exponent, MPFR_RNDN);  // in units of the last place
  mpfr_frac(w, w, MPFR_RNDN);
  mpfr_abs(w, w, MPFR_RNDN);
  mpfr_sub_d(w, w, 0.5, MPFR_RNDN);
  const double d = mpfr_get_d(w, MPFR_RNDN);
  mpfr_clears(v, w, static_cast<mpfr_ptr>(nullptr));
  return d < 0 ? -d : d;
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 100000000;
  uint64_t state = 20261219;
  std::vector<Hard> hard;
  for (long i = 0; i < count; ++i) {
    const uint64_t pick = next(state);
    double x;
    if (i % 2 == 0) {
      const uint64_t bits = pick & 0x7fefffffffffffffu;  // positive, finite
      std::memcpy(&x, &bits, sizeof x);
    } else {
      x = 0.5 + static_cast<double>(pick >> 11) * 0x1p-53 * 1.5;  // [0.5, 2)
    }
    double r;
    if (x == 0 || x == 1 || rounded::log_detail::fastLog(x, r)) continue;
    hard.push_back({x, midpointDistance(x)});
  }
  std::sort(hard.begin(), hard.end(), [](const Hard& a, const Hard& b) { return a.distance < b.distance; });
  std::printf(
      "// Arguments whose logarithm lies nearest a midpoint between two doubles,\n"
      "// written by tools/find_log_hard_cases.cpp (%ld arguments searched, the\n"
      "// %zu that roundedLog's fast path declined); do not edit. Each with its\n"
      "// distance from the midpoint in units of the result's last place.\n"
      "#pragma once\n\nnamespace logcases {\n\n"
      "struct HardCase {\n  double x, distance;\n};\n\n"
      "constexpr HardCase kHardCases[] = {\n",
      count, hard.size());
  for (const Hard& h : hard) std::printf("    {%a, %.3g},\n", h.x, h.distance);
  std::printf("};\n\n}  // namespace logcases\n");
  return 0;
}
