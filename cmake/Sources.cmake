# Source lists and link options of the modules, shared by the CMake build,
# the unit tests, the Octave package and the MATLAB build script (which read
# this file, so keep each list in this plain form: file names, and whole
# lists named as ${NAME} of a list set above them).
set(HOSTBINDING_SOURCES
  hostbinding/mex_function.cpp
  hostbinding/host_call.cpp
  hostbinding/input_checks.cpp
  hostbinding/thread_request.cpp)

set(CUBESAMPLE_SOURCES
  cubesample/cubesample_entry.cpp
  cubesample/sample_points.cpp
  kernel/work_team.cpp)

set(COEFSCATTER_SOURCES
  coefscatter/coefscatter_entry.cpp
  coefscatter/scatter_range.cpp
  coefscatter/scatter_threads.cpp
  coefscatter/scatter_stencils.cpp
  kernel/work_team.cpp)

# The correctly rounded functions that modules share (rounded/).
set(ROUNDED_SOURCES
  rounded/rounded_pow.cpp
  rounded/pow_careful.cpp
  rounded/rounded_log.cpp
  rounded/log_careful.cpp
  rounded/fixed_point.cpp
  rounded/big_natural.cpp)

set(BINPOWER_SOURCES
  binpower/binpower_entry.cpp
  binpower/binned_power.cpp
  ${ROUNDED_SOURCES}
  kernel/work_team.cpp)

set(MUTUALINFO_SOURCES
  mutualinfo/mutualinfo_entry.cpp
  mutualinfo/mutual_info.cpp
  mutualinfo/histogram_measure.cpp
  ${ROUNDED_SOURCES}
  kernel/work_team.cpp)

set(WARPPOWER_SOURCES
  warppower/warppower_entry.cpp
  warppower/warp_power.cpp
  cubesample/sample_points.cpp
  coefscatter/scatter_stencils.cpp
  binpower/binned_power.cpp
  ${ROUNDED_SOURCES}
  kernel/work_team.cpp)

set(PREFILTER_SOURCES
  prefilter/prefilter_entry.cpp
  prefilter/spline_prefilter.cpp
  kernel/work_team.cpp)

set(HALVE_SOURCES
  halve/halve_entry.cpp
  halve/volume_halving.cpp
  kernel/work_team.cpp)

set(WARPFIELD_SOURCES
  warpfield/warpfield_entry.cpp
  warpfield/warp_field.cpp
  cubesample/sample_points.cpp
  kernel/work_team.cpp)

# A module needs nothing at run time but libc and libm: MATLAB ships its own
# libstdc++, and Octave loads modules with global symbol scope, so only
# mexFunction is exported and our own references bind inside the module.
set(MODULE_LINK_OPTIONS
  -pthread
  -static-libstdc++
  -static-libgcc
  -Wl,-Bsymbolic
  -Wl,--exclude-libs,ALL
  -Wl,-z,relro)

# On Windows (MinGW-w64) a DLL exports what __declspec(dllexport) marks, the
# PE linker has no -z relro, and winpthread is linked in, so that a module
# needs no DLL of the compiler's.
set(MODULE_LINK_OPTIONS_WINDOWS
  -static
  -Wl,--exclude-libs,ALL)

# nifti_gz, the gzip streams of nifti_read and nifti_write, and what it links.
set(NIFTI_GZ_SOURCES
  nifti/nifti_gz.cpp)

set(NIFTI_GZ_LIBRARIES
  -lz)
