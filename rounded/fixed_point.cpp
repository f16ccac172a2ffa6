#include "rounded/fixed_point.h"

#if defined(ROUNDED_TRAP_UNREACHED)
#include <cstdio>
#include <cstdlib>
#endif

namespace rounded {
namespace fixed_point {

// ln 2 = 2 atanh(1/3) = sum over j of 2 / ((2j + 1) 3^(2j+1)).
void logTwo(int64_t precision, Approximation& out) {
  BigNatural term, part;
  setSmall(term, 2);
  shiftLeft(term, precision);
  divideSmall(term, 3);
  out.value = term;
  int64_t terms = 0;
  for (uint32_t j = 1;; ++j) {
    divideSmall(term, 9);
    if (isZero(term)) break;
    part = term;
    divideSmall(part, 2 * j + 1);
    add(out.value, part);
    ++terms;
  }
  // Each term floors at most 1.375 units below its value, the first 1, and
  // the terms left out sum to less than 1.27 units.
  out.error = (1.0 + 1.375 * static_cast<double>(terms) + 1.27) * kUp;
}

void unreachedEnd(const char* where) {
#if defined(ROUNDED_TRAP_UNREACHED)
  std::fprintf(stderr, "rounded: %s reached the end of its precisions\n", where);
  std::abort();
#else
  (void)where;
#endif
}

}  // namespace fixed_point
}  // namespace rounded
