#!/usr/bin/env bash
# Writes the Octave package tarball, cubetools-<version>.tar.gz, into OUTDIR
# (default build/). Its src/Makefile builds the modules with $(MKOCTFILE),
# with the source lists and flags of the CMake build.
# Usage: tools/make-package.sh [OUTDIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
version=$(awk '/^Version:/ { print $2 }' "$root/package/DESCRIPTION")
name=cubetools-$version
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg="$stage/$name"
mkdir -p "$pkg/src"

cp "$root/package/DESCRIPTION" "$root/package/INDEX" "$root/package/post_install.m" "$root/COPYING" "$pkg/"
for dir in hostbinding kernel rounded cubesample coefscatter binpower warppower mutualinfo prefilter halve warpfield; do
  mkdir -p "$pkg/src/$dir"
  cp "$root/$dir"/*.h "$root/$dir"/*.cpp "$pkg/src/$dir/" 2>/dev/null || true
done
cp "$root/cubesample/CubeSample.m" "$root/coefscatter/CoefScatter.m" "$root/binpower/BinPower.m" "$pkg/src/"
cp "$root/warppower/WarpPower.m" "$root/mutualinfo/MutualInfo.m" "$pkg/src/"
cp "$root/prefilter/CubePrefilter.m" "$root/halve/CubeHalve.m" "$root/warpfield/WarpField.m" "$pkg/src/"
# The image formats' readers and writers, the shared safe writer, and their
# zlib helper (built with the modules).
mkdir -p "$pkg/inst" "$pkg/src/nifti"
for dir in nifti dicom metaimage nrrd images safewrite; do
  cp "$root/$dir"/*.m "$pkg/inst/"
done
# dicom_read runs on Octave's dicom package (loaded when it is called).
cp "$root/nifti/nifti_gz.cpp" "$pkg/src/nifti/"
cp "$root/nifti/help/nifti_gz.m" "$pkg/src/"
# The registration toolbox: its functions, and its helpers as the package's
# private functions.
mkdir -p "$pkg/inst/private"
cp "$root/registration"/*.m "$pkg/inst/"
cp "$root/registration/private"/*.m "$pkg/inst/private/"

# The values of set(NAME ...) in a CMake file, on one line, with each
# ${OTHER} in them replaced by that list's values.
cmake_list() {
  awk -v name="$2" '
    function values(list,    start, rest, words, n, i, out) {
      start = index(text, "set(" list " ")
      if (start == 0) start = index(text, "set(" list ")")
      rest = substr(text, start + length("set(" list))
      n = split(substr(rest, 1, index(rest, ")") - 1), words, " ")
      out = ""
      for (i = 1; i <= n; ++i) {
        if (words[i] ~ /^\$\{[A-Za-z0-9_]+\}$/) words[i] = values(substr(words[i], 3, length(words[i]) - 3))
        out = out " " words[i]
      }
      return out
    }
    { text = text " " $0 }
    END { print values(name) }' "$1" | xargs
}

{
  echo "# Generated from the CMake build's source lists and flags."
  echo "MKOCTFILE ?= mkoctfile"
  echo "MODULE_CXXFLAGS := -std=c++17 -O2 -fvisibility=hidden $(cmake_list "$root/cmake/NumericFlags.cmake" NUMERIC_COMPILE_OPTIONS)"
  echo "MODULE_LDFLAGS := $(cmake_list "$root/cmake/Sources.cmake" MODULE_LINK_OPTIONS)"
  echo "NIFTI_GZ_LIBRARIES := $(cmake_list "$root/cmake/Sources.cmake" NIFTI_GZ_LIBRARIES)"
  for list in HOSTBINDING CUBESAMPLE COEFSCATTER BINPOWER WARPPOWER MUTUALINFO PREFILTER HALVE WARPFIELD NIFTI_GZ; do
    echo "${list}_SOURCES := $(cmake_list "$root/cmake/Sources.cmake" ${list}_SOURCES)"
  done
  cat <<'RULES'

all: CubeSample.mex CoefScatter.mex BinPower.mex WarpPower.mex MutualInfo.mex CubePrefilter.mex CubeHalve.mex WarpField.mex nifti_gz.mex

# Each source is compiled once, whichever modules share it.
objects = $(patsubst %.cpp,%.o,$(HOSTBINDING_SOURCES) $(1))
CubeSample.mex: $(call objects,$(CUBESAMPLE_SOURCES))
CoefScatter.mex: $(call objects,$(COEFSCATTER_SOURCES))
BinPower.mex: $(call objects,$(BINPOWER_SOURCES))
WarpPower.mex: $(call objects,$(WARPPOWER_SOURCES))
MutualInfo.mex: $(call objects,$(MUTUALINFO_SOURCES))
CubePrefilter.mex: $(call objects,$(PREFILTER_SOURCES))
CubeHalve.mex: $(call objects,$(HALVE_SOURCES))
WarpField.mex: $(call objects,$(WARPFIELD_SOURCES))

%.o: %.cpp
	CXXFLAGS="$(MODULE_CXXFLAGS)" $(MKOCTFILE) --mex -c -I. -o $@ $<

%.mex:
	$(MKOCTFILE) --mex -o $@ $^ $(MODULE_LDFLAGS)

nifti_gz.mex: $(NIFTI_GZ_SOURCES)
	CXXFLAGS="$(MODULE_CXXFLAGS)" $(MKOCTFILE) --mex -o $@ $^ $(MODULE_LDFLAGS) $(NIFTI_GZ_LIBRARIES)

clean:
	rm -f *.mex */*.o

.PHONY: all clean
RULES
} > "$pkg/src/Makefile"

tar -C "$stage" -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
