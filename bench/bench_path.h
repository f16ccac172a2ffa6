// The code path a benchmark measures: the module's own choice (`chosen`),
// or the one named by BENCH_PATH (baseline, avx2 or avx512), to set paths
// side by side.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/code_path.h"

namespace bench {

inline kernel::CodePath benchCodePath(kernel::CodePath chosen = kernel::bestCodePath()) {
  const char* name = std::getenv("BENCH_PATH");
  if (!name) return chosen;
  for (kernel::CodePath p : kernel::supportedCodePaths()) {
    if (std::string(name) == kernel::codePathName(p)) return p;
  }
  std::fprintf(stderr, "BENCH_PATH=%s is not a code path of this processor\n", name);
  std::exit(2);
}

}  // namespace bench
