// Fixed point for the careful paths of roundedPow and roundedLog: a natural
// number v stands for v / 2^precision, with a bound on its error carried
// along as a count of units 2^-precision. Every bound is a double rounded
// up by the factor kUp after every step.
#pragma once

#include <cstdint>

#include "rounded/big_natural.h"

namespace rounded {
namespace fixed_point {

constexpr double kUp = 1.0 + 0x1p-40;

struct Approximation {
  BigNatural value;
  double error;  // in units of 2^-precision
};

// ln 2, at most `error` units below its value.
void logTwo(int64_t precision, Approximation& out);

// The end of a careful path that no input is known to reach (each note
// says why). Builds for the tests define ROUNDED_TRAP_UNREACHED, and there
// reaching it stops the program with a message, so that no test passes
// over it; elsewhere the caller goes on with the result its note names,
// the same bits as always.
void unreachedEnd(const char* where);

}  // namespace fixed_point
}  // namespace rounded
