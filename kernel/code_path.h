// Vector code paths of the fast kernels, chosen once per call for the
// processor at hand. Every path gives the same bits: lanes only spread the
// same separately rounded operations across points.
#pragma once

#include <vector>

namespace kernel {

enum class CodePath { Baseline, Avx2, Avx512 };

inline bool supports(CodePath path) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  switch (path) {
    case CodePath::Baseline: return true;
    case CodePath::Avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case CodePath::Avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  }
  return false;
#else
  return path == CodePath::Baseline;
#endif
}

// AVX-512 is slower than AVX2 on the machines measured (512-bit division
// and the lower clock it brings): it is selectable, not chosen.
inline CodePath bestCodePath() {
  if (supports(CodePath::Avx2)) return CodePath::Avx2;
  return CodePath::Baseline;
}

// Whether eight-lane vectors run at full speed: on AMD's processors with
// AVX-512 (Zen 4 on) 512-bit work keeps the clock of the rest; on the Intel
// ones measured it lowers it.
inline bool wideVectorsAtFullSpeed() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return supports(CodePath::Avx512) && __builtin_cpu_is("amd");
#else
  return false;
#endif
}

// The path of the kernels with an eight-lane form (the image's row sampler
// of BinPower, WarpPower and MutualInfo, 1.3 times as fast on one thread of
// an AMD EPYC with AVX-512, and the running sum's guess; the other kernels
// gain nothing there): AVX-512 where such vectors run at full speed, else
// bestCodePath().
inline CodePath widestCodePath() { return wideVectorsAtFullSpeed() ? CodePath::Avx512 : bestCodePath(); }

inline std::vector<CodePath> supportedCodePaths() {
  std::vector<CodePath> paths;
  for (CodePath p : {CodePath::Baseline, CodePath::Avx2, CodePath::Avx512}) {
    if (supports(p)) paths.push_back(p);
  }
  return paths;
}

inline const char* codePathName(CodePath path) {
  switch (path) {
    case CodePath::Baseline: return "baseline";
    case CodePath::Avx2: return "avx2";
    case CodePath::Avx512: return "avx512";
  }
  return "?";
}

}  // namespace kernel

// A function compiled for one path: on x86-64 the target attribute selects
// its instruction set; the kernels it inlines stay plain functions, so no
// out-of-line copy ever carries a wider instruction set than the baseline.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KERNEL_TARGET_AVX2 __attribute__((target("avx2,fma")))
#define KERNEL_TARGET_AVX512 __attribute__((target("avx2,fma,avx512f,avx512dq")))
#define KERNEL_HAS_VECTOR_PATHS 1
#else
#define KERNEL_HAS_VECTOR_PATHS 0
#endif
// The vector paths have fused multiply-add; the baseline has it where the
// whole target does (arm64, or an x86-64 build for a newer processor).
#if defined(__FP_FAST_FMA)
namespace kernel { constexpr bool kBaselineHasFma = true; }
#else
namespace kernel { constexpr bool kBaselineHasFma = false; }
#endif
#define KERNEL_ALWAYS_INLINE inline __attribute__((always_inline))
