// How much of each comparison with MPFR a run takes. CUBETOOLS_MPFR_SHARE=d
// runs a d-th of each family (a d-th of the random arguments, a d-fold
// stride): the build matrix repeats the families in eight builds, where the
// full count would take most of a two-core CI run. CUBETOOLS_MPFR_TIMES=t
// runs t times the random arguments, for a longer check by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace mpfrshare {

inline long fromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  const long v = text ? std::strtol(text, nullptr, 10) : 1;
  return v > 1 ? v : 1;
}

inline std::size_t share(std::size_t count) {
  return count * static_cast<std::size_t>(fromEnvironment("CUBETOOLS_MPFR_TIMES")) /
         static_cast<std::size_t>(fromEnvironment("CUBETOOLS_MPFR_SHARE"));
}

inline uint32_t stride() { return static_cast<uint32_t>(fromEnvironment("CUBETOOLS_MPFR_SHARE")); }

}  // namespace mpfrshare
