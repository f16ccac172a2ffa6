// ln x rounded to the nearest double (ties to even) for every double x,
// from IEEE +, -, * and / of our own: no C library, fused multiply-add or
// x87 state changes a bit. Why the result is right: rounded/rounded_log.md.
#pragma once

#include <cstdint>

namespace rounded {

// The C library's special values: ln(+-0) = -Inf, ln(x) = NaN for x < 0
// and for a NaN, ln(+Inf) = +Inf, ln(1) = +0. Subnormal x are exact
// arguments like any other.
double roundedLog(double x);

namespace log_detail {

// ln x = hi + lo within kRelativeError |hi|, for positive finite x != 1
// ("The fast path").
struct LogPair {
  double hi, lo;  // hi = RN(hi + lo)
};
constexpr double kRelativeError = 0x1p-75;
LogPair approximateLog(double x);

// The fast path alone, for the same x: true with the correctly rounded
// result, false when its error bound leaves the rounding open.
bool fastLog(double x, double& result);

// The careful path, for the same x: fixed point at 192, 384, ... up to
// kTopPrecision bits, as many as the rounding needs.
constexpr int64_t kTopPrecision = 3072;
double carefulLog(double x);

// The careful path with its ladder ending at top_precision bits, so that
// the tests can reach its end (fixed_point::unreachedEnd).
double carefulLogUpTo(double x, int64_t top_precision);

}  // namespace log_detail
}  // namespace rounded
