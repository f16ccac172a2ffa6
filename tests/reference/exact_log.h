// ln x correctly rounded, for the references: MPFR's log at 53 bits where
// the build has MPFR (no result of log is subnormal or overflows, so the
// default exponent range gives the double's rounding). Builds without it
// (the cross builds) take the module's own roundedLog, which the golden
// bits, made with MPFR, still check.
#pragma once

#if CUBETOOLS_HAVE_MPFR
#include <mpfr.h>
#else
#include "rounded/rounded_log.h"
#endif

namespace reference {

#if CUBETOOLS_HAVE_MPFR
inline double exactLog(double x) {
  struct Numbers {
    mpfr_t argument, result;
    Numbers() {
      mpfr_init2(argument, 53);
      mpfr_init2(result, 53);
    }
    ~Numbers() { mpfr_clears(argument, result, static_cast<mpfr_ptr>(nullptr)); }
  };
  thread_local Numbers v;
  mpfr_set_d(v.argument, x, MPFR_RNDN);
  mpfr_log(v.result, v.argument, MPFR_RNDN);
  return mpfr_get_d(v.result, MPFR_RNDN);
}
#else
inline double exactLog(double x) { return rounded::roundedLog(x); }
#endif

}  // namespace reference
