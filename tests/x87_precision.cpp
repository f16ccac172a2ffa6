// With CUBETOOLS_X87_PRECISION=53 the test executable's calling thread runs
// with the x87 at 53-bit precision, the state an MSVC-built host such as
// MATLAB leaves it in on Windows; threads that the modules start keep the
// runtime's own default. Nothing of ours may change its bits either way.
#include "x87_precision.h"

#include <cstdlib>
#include <cstring>

namespace x87 {

bool requested53() {
  const char* v = std::getenv("CUBETOOLS_X87_PRECISION");
  return v != nullptr && std::strcmp(v, "53") == 0;
}

int precisionBits() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  unsigned short word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  switch ((word >> 8) & 3) {
    case 0: return 24;
    case 2: return 53;
    case 3: return 64;
  }
  return 0;
#else
  return 0;  // no x87
#endif
}

namespace {

struct SetAtStart {
  SetAtStart() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    if (!requested53()) return;
    unsigned short word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    word = static_cast<unsigned short>((word & ~0x300u) | 0x200u);
    __asm__ volatile("fldcw %0" : : "m"(word));
#endif
  }
} const kSetAtStart;

}  // namespace
}  // namespace x87
