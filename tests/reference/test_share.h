// How much of the longest exhaustive comparisons a run takes.
// CUBETOOLS_TEST_SHARE=d keeps every d-th of their cases: the build matrix
// and the sanitizer builds repeat them in nine builds, where they took most
// of a two-core CI run's test time; make test's own build runs them whole.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace testshare {

inline int64_t stride() {
  const char* text = std::getenv("CUBETOOLS_TEST_SHARE");
  const long v = text ? std::strtol(text, nullptr, 10) : 1;
  return v > 1 ? v : 1;
}

// Whether the case-th case (counted from 0) runs: the first always does.
inline bool takes(int64_t case_index) { return case_index % stride() == 0; }

}  // namespace testshare
