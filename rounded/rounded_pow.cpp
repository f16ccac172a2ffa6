#include "rounded/rounded_pow.h"

#include <limits>

#include "kernel/code_path.h"

namespace rounded {
namespace pow_detail {

bool fastPow(uint32_t n, double y, double& result) {
  // Fused multiply-add where the whole target has it: the same bits.
  const FastLanes<1> a = approximateLanes<1, kernel::kBaselineHasFma>(&n, y);
  bool decided;
  roundsToHi(a, relativeErrorBound(y), &decided);
  if (decided) {
    result = a.hi[0] * a.scale[0];  // exact: the result is normal
    return true;
  }
  // t within 2^-40 of y ln n: beyond ln(2^1024) = 709.78 the result
  // overflows, below ln(2^-1075) = -745.13 it is nearer 0 than 2^-1074.
  if (a.log[0] >= 710.0) {
    result = std::numeric_limits<double>::infinity();
    return true;
  }
  if (a.log[0] <= -746.0) {
    result = 0.0;
    return true;
  }
  return false;
}

}  // namespace pow_detail

double roundedPow(uint32_t n, double y) {
  if (y != y) return n == 1 ? 1.0 : std::numeric_limits<double>::quiet_NaN();
  if (y == 0 || n == 1) return 1.0;
  if (n == 0) return y > 0 ? 0.0 : std::numeric_limits<double>::infinity();
  // n >= 2: 2^1100 overflows, 2^-1100 is below half the least subnormal, and
  // |y ln n| < 2^-65 leaves n^y inside the half-gaps around 1.
  if (y >= 1100) return std::numeric_limits<double>::infinity();
  if (y <= -1100) return 0.0;
  if (!pow_detail::fastExponent(y)) return 1.0;
  const double x = static_cast<double>(n);
  // One correctly rounded operation each.
  if (y == 1) return x;
  if (y == 2) return x * x;
  if (y == 0.5) return __builtin_sqrt(x);
  double result;
  if (pow_detail::fastPow(n, y, result)) return result;
  return pow_detail::carefulPow(n, y);
}

}  // namespace rounded
