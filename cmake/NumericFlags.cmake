# Floating-point rules for every target that computes: each operation rounded
# on its own, in source order. GCC fuses multiply-adds by default and Clang
# within expressions; either changes the bits. The macro says so to the code
# (rounded/separate_rounding.h refuses to compile without it): keep the two
# together.
set(NUMERIC_COMPILE_OPTIONS
  -ffp-contract=off
  -DCUBETOOLS_FP_CONTRACT_OFF)

foreach(flags_var CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_RELEASE CMAKE_CXX_FLAGS_RELWITHDEBINFO CMAKE_CXX_FLAGS_DEBUG)
  if("${${flags_var}}" MATCHES "-ffast-math|-Ofast|-funsafe-math-optimizations|-fassociative-math|-ffp-contract=fast|-ffp-contract=on")
    message(FATAL_ERROR "${flags_var} reorders or fuses floating-point work: ${${flags_var}}")
  endif()
endforeach()

function(use_numeric_flags target)
  target_compile_options(${target} PRIVATE ${NUMERIC_COMPILE_OPTIONS})
endfunction()
