# Source lists of the modules, shared by the Octave build, the unit tests and
# the MATLAB build.
set(HOSTBINDING_SOURCES
  hostbinding/mex_function.cpp
  hostbinding/host_call.cpp
  hostbinding/input_checks.cpp)

set(CUBESAMPLE_SOURCES
  cubesample/cubesample_entry.cpp
  cubesample/sample_points.cpp)

set(COEFSCATTER_SOURCES
  coefscatter/coefscatter_entry.cpp
  coefscatter/scatter_range.cpp)

set(BINPOWER_SOURCES
  binpower/binpower_entry.cpp
  binpower/binned_power.cpp)
