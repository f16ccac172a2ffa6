#!/usr/bin/env bash
# Builds the kernels, modules and unit tests with g++ and clang at -O0, -O3
# and -O3 -march=native, and for arm64 with the cross g++ under qemu-user,
# and runs the unit tests of each: every one compares its outputs with the
# committed golden bits.
# Usage: tools/check-builds.sh [BUILD_ROOT]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-matrix}
jobs=$(nproc)
mkdir -p "$root"

builds=(
  "gcc-O0|g++|-O0|"
  "gcc-O3|g++|-O3|"
  "gcc-native|g++|-O3 -march=native|"
  "clang-O0|clang++|-O0|"
  "clang-O3|clang++|-O3|"
  "clang-native|clang++|-O3 -march=native|"
  "arm64-gcc-O2|aarch64-linux-gnu-g++|-O2|-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCUBETOOLS_GTEST_SOURCE=/usr/src/googletest"
)

failed=()
for b in "${builds[@]}"; do
  IFS='|' read -r name cxx flags extra <<<"$b"
  dir="$root/$name"
  modules=OFF
  # The arm64 modules are compiled (nothing here can load them).
  [[ $name == arm64* ]] && modules=ON
  echo "== $name: $cxx $flags"
  # shellcheck disable=SC2086
  if cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
       -DCUBETOOLS_OCTAVE_MODULES=$modules -DCUBETOOLS_MATLAB_MODULES=OFF $extra >"$dir.log" 2>&1 &&
     cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1 &&
     ctest --test-dir "$dir" -j "$jobs" --output-on-failure >>"$dir.log" 2>&1; then
    echo "   $(grep -E 'tests passed' "$dir.log" | tail -1)"
  else
    failed+=("$name")
    echo "   FAILED: see $dir.log"
    tail -n 30 "$dir.log"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "builds that failed: ${failed[*]}"
  exit 1
fi
echo "every build matches the golden bits"
