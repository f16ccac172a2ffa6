// n^y correctly rounded, for the references: MPFR's pow at 53 bits with the
// double's exponent range and subnormals, where the build has MPFR. Builds
// without it (the cross builds) take the module's own roundedPow, which the
// golden bits, made with MPFR, still check.
#pragma once

#include <cstdint>

#if CUBETOOLS_HAVE_MPFR
#include <mpfr.h>
#else
#include "rounded/rounded_pow.h"
#endif

namespace reference {

#if CUBETOOLS_HAVE_MPFR
inline double exactPow(uint32_t n, double y) {
  struct Numbers {
    mpfr_t base, exponent, result;
    Numbers() {
      mpfr_init2(base, 64);
      mpfr_init2(exponent, 53);
      mpfr_init2(result, 53);
    }
    ~Numbers() { mpfr_clears(base, exponent, result, static_cast<mpfr_ptr>(nullptr)); }
  };
  thread_local Numbers v;
  const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
  mpfr_set_emin(-1073);  // MPFR's significands lie in [1/2, 1): 2^-1074 = 0.5 2^-1073
  mpfr_set_emax(1024);
  mpfr_set_ui(v.base, n, MPFR_RNDN);
  mpfr_set_d(v.exponent, y, MPFR_RNDN);
  const int inexact = mpfr_pow(v.result, v.base, v.exponent, MPFR_RNDN);
  mpfr_subnormalize(v.result, inexact, MPFR_RNDN);
  const double r = mpfr_get_d(v.result, MPFR_RNDN);
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return r;
}
constexpr bool kExactPowIsMpfr = true;
#else
inline double exactPow(uint32_t n, double y) { return rounded::roundedPow(n, y); }
constexpr bool kExactPowIsMpfr = false;
#endif

}  // namespace reference
