// Arithmetic that rounds every step on its own whatever the compiler's
// contraction setting: each result passes through memory, so no multiply can
// fuse with the add that follows it.
#pragma once

namespace reference {

inline double rounded(double x) {
  volatile double v = x;
  return v;
}
inline double mul(double a, double b) { return rounded(a * b); }
inline double add(double a, double b) { return rounded(a + b); }
inline double sub(double a, double b) { return rounded(a - b); }
inline double quo(double a, double b) { return rounded(a / b); }

}  // namespace reference
