# MEX modules for MATLAB, when CMake finds it: the same sources, flags and
# link options as the Octave modules, into build/matlab.
find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
if(NOT Matlab_FOUND)
  return()
endif()
message(STATUS "MATLAB found: building its modules into ${PROJECT_BINARY_DIR}/matlab")
function(add_matlab_module name)
  matlab_add_mex(NAME ${name}_matlab MODULE SRC ${ARGN} OUTPUT_NAME ${name} R2017b)
  target_include_directories(${name}_matlab PRIVATE ${PROJECT_SOURCE_DIR})
  use_numeric_flags(${name}_matlab)
  set_target_properties(${name}_matlab PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/matlab)
  target_link_options(${name}_matlab PRIVATE ${CUBETOOLS_MODULE_LINK_OPTIONS})
endfunction()
add_matlab_module(CubeSample ${HOSTBINDING_SOURCES} ${CUBESAMPLE_SOURCES})
add_matlab_module(CoefScatter ${HOSTBINDING_SOURCES} ${COEFSCATTER_SOURCES})
add_matlab_module(BinPower ${HOSTBINDING_SOURCES} ${BINPOWER_SOURCES})
add_matlab_module(WarpPower ${HOSTBINDING_SOURCES} ${WARPPOWER_SOURCES})
add_matlab_module(MutualInfo ${HOSTBINDING_SOURCES} ${MUTUALINFO_SOURCES})
add_matlab_module(CubePrefilter ${HOSTBINDING_SOURCES} ${PREFILTER_SOURCES})
add_matlab_module(CubeHalve ${HOSTBINDING_SOURCES} ${HALVE_SOURCES})
add_matlab_module(WarpField ${HOSTBINDING_SOURCES} ${WARPFIELD_SOURCES})
