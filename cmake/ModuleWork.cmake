# The modules' work on plain arrays (every source but the entries and the
# host binding) is compiled once a build, for every module, test, fuzzer and
# benchmark: its largest sources take most of a build's time.
#   cubetools_work   what the modules and benchmarks link
#   module_work      the same objects for the tests, whose careful paths
#                    stop the test at an unreached end (rounded/fixed_point.h)
# Both static: a module takes only the objects it calls.
find_package(Threads REQUIRED)

set(WORK_SOURCES ${CUBESAMPLE_SOURCES} ${COEFSCATTER_SOURCES} ${BINPOWER_SOURCES} ${WARPPOWER_SOURCES} ${MUTUALINFO_SOURCES}
    ${PREFILTER_SOURCES} ${HALVE_SOURCES} ${WARPFIELD_SOURCES})
list(FILTER WORK_SOURCES EXCLUDE REGEX "_entry\\.cpp$")
list(REMOVE_DUPLICATES WORK_SOURCES)
set(UNREACHED_SOURCE rounded/fixed_point.cpp)
list(REMOVE_ITEM WORK_SOURCES ${UNREACHED_SOURCE})
list(TRANSFORM WORK_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)

function(use_work_flags target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC Threads::Threads)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  use_numeric_flags(${target})
  # The fuzzers see the work's branches too.
  if(CUBETOOLS_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

add_library(work_objects OBJECT EXCLUDE_FROM_ALL ${WORK_SOURCES})
use_work_flags(work_objects)

add_library(cubetools_work STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:work_objects>
            ${PROJECT_SOURCE_DIR}/${UNREACHED_SOURCE})
use_work_flags(cubetools_work)

add_library(module_work STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:work_objects>
            ${PROJECT_SOURCE_DIR}/${UNREACHED_SOURCE})
use_work_flags(module_work)
target_compile_definitions(module_work PRIVATE ROUNDED_TRAP_UNREACHED)
