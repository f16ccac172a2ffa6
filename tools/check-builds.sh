#!/usr/bin/env bash
# Builds the kernels, modules and unit tests with g++ and clang at -O0, -O3
# and -O3 -march=native, for arm64 with the cross g++ under qemu-user, and
# for 64-bit Windows with MinGW-w64 under wine, and runs the unit tests of
# each: every one compares its outputs with the committed golden bits. Some
# builds run their tests again in another setting: g++ -O3 with glibc's
# FMA code turned off, Windows with the calling thread's x87 at 53-bit
# precision (as an MSVC-built host such as MATLAB leaves it).
# Usage: tools/check-builds.sh [BUILD_ROOT]   (JOBS=n: n jobs at a time, default every core)
# GCC_O3_BUILD=dir: a g++ -O3 build that make test has built and tested
# (its Release build: -O3 and NDEBUG, which no module source reads) stands
# for gcc-O3, whose tests then run only in its extra setting.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-matrix}
jobs=${JOBS:-$(nproc)}
mkdir -p "$root"

# roundedPow's and roundedLog's comparisons with MPFR on a tenth of their
# cases in each build (make test runs them whole).
export CUBETOOLS_MPFR_SHARE=10
# And a tenth of the longest exhaustive comparisons (tests/reference/test_share.h).
export CUBETOOLS_TEST_SHARE=10

# Wine keeps its state beside the builds; no dialogs, no debug output.
export WINEPREFIX="$(realpath -m "$root")/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One wine server for the whole matrix, and the prefix's services started
# under it here, with no output to hold: a server left to end on its own
# (3 s after its last client) can drop a test that starts as it goes
# ("recvmsg: Connection reset by peer"), and services that a test starts
# keep its output open until the server ends, so the test seems to run on.
# A new prefix also takes wine a while to set up: once here, before any
# test has a time limit to meet.
if command -v wineboot >/dev/null; then
  wineserver -p 2>/dev/null || true
  trap 'wineserver -k 2>/dev/null || true' EXIT
  wineboot --init </dev/null >/dev/null 2>&1 || true
fi

# The host binding with 32-bit extents is tested by make test's builds with
# both compilers; here only where the target differs (arm64, Windows).
linux="-DCUBETOOLS_MWSIZE32_TESTS=OFF"

# name|compiler|flags|CMake options|settings of the extra test runs (;-separated)
builds=(
  "gcc-O0|g++|-O0|$linux|"
  "gcc-O3|g++|-O3|$linux|GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2"
  "gcc-native|g++|-O3 -march=native|$linux|"
  "clang-O0|clang++|-O0|$linux|"
  "clang-O3|clang++|-O3|$linux|"
  "clang-native|clang++|-O3 -march=native|$linux|"
  "arm64-gcc-O2|aarch64-linux-gnu-g++|-O2|-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCUBETOOLS_GTEST_SOURCE=/usr/src/googletest|"
  "windows-gcc-O2|x86_64-w64-mingw32-g++-posix|-O2|-DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DCUBETOOLS_GTEST_SOURCE=/usr/src/googletest|CUBETOOLS_X87_PRECISION=53"
)

failed=()
for b in "${builds[@]}"; do
  IFS='|' read -r name cxx flags extra runs <<<"$b"
  dir="$root/$name"
  modules=OFF
  # The arm64 modules are compiled (nothing here can load them); Windows
  # modules would need the host's import libraries.
  [[ $name == arm64* ]] && modules=ON
  echo "== $name: $cxx $flags"
  if [[ $name == gcc-O3 && -n ${GCC_O3_BUILD:-} ]]; then
    dir=$GCC_O3_BUILD
    echo "   make test's build, $dir: its tests passed there"
    IFS=';' read -ra settings <<<"$runs"
    for setting in "${settings[@]}"; do
      echo "   again with $setting"
      if env "$setting" ctest --test-dir "$dir" -j "$jobs" --output-on-failure -E '^octave\.|^python\.|^modules\.' \
           >"$root/$name.log" 2>&1; then
        echo "   $(grep -E 'tests passed' "$root/$name.log" | tail -1)"
      else
        failed+=("$name with $setting")
        echo "   FAILED: see $root/$name.log"
        tail -n 30 "$root/$name.log"
      fi
    done
    continue
  fi
  # shellcheck disable=SC2086
  if cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
       -DCUBETOOLS_OCTAVE_MODULES=$modules -DCUBETOOLS_MATLAB_MODULES=OFF $extra >"$dir.log" 2>&1 &&
     cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1 &&
     ctest --test-dir "$dir" -j "$jobs" --output-on-failure >>"$dir.log" 2>&1; then
    echo "   $(grep -E 'tests passed' "$dir.log" | tail -1)"
    IFS=';' read -ra settings <<<"$runs"
    for setting in "${settings[@]}"; do
      echo "   again with $setting"
      if env "$setting" ctest --test-dir "$dir" -j "$jobs" --output-on-failure >>"$dir.log" 2>&1; then
        echo "   $(grep -E 'tests passed' "$dir.log" | tail -1)"
      else
        failed+=("$name with $setting")
        echo "   FAILED: see $dir.log"
        tail -n 30 "$dir.log"
      fi
    done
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
