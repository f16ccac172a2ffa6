// The rounded functions' bits hold only when every multiply and add is
// rounded on its own, in the order written: a compiler that fuses a
// multiply with an add (GCC's default -ffp-contract=fast, Clang's =on)
// turns Dekker's exact error terms into garbage, 1 to 100 units off, and
// nothing else would show it. No preprocessor macro tells the contraction
// mode, so the build passes -DCUBETOOLS_FP_CONTRACT_OFF beside
// -ffp-contract=off (cmake/NumericFlags.cmake, read by every build of the
// modules), and a file compiled without it does not compile.
#pragma once

#if !defined(CUBETOOLS_FP_CONTRACT_OFF) || defined(__FAST_MATH__)
#error "compile with -ffp-contract=off -DCUBETOOLS_FP_CONTRACT_OFF (cmake/NumericFlags.cmake), never -ffast-math"
#endif
