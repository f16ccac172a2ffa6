# MEX modules for GNU Octave: <Name>.mex in build/octave, beside its help file.
# The host's mkoctfile only tells where its headers are; a cross build uses
# the same headers.
find_program(MKOCTFILE mkoctfile)
if(NOT MKOCTFILE)
  message(FATAL_ERROR "mkoctfile not found: install the Debian packages octave and octave-dev")
endif()
execute_process(COMMAND ${MKOCTFILE} -p OCTINCLUDEDIR
                OUTPUT_VARIABLE OCTAVE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE mkoctfile_result)
if(NOT mkoctfile_result EQUAL 0 OR NOT EXISTS "${OCTAVE_INCLUDE_DIR}/mex.h")
  message(FATAL_ERROR "no mex.h in '${OCTAVE_INCLUDE_DIR}': install the Debian package octave-dev")
endif()

set(OCTAVE_MODULE_DIR ${PROJECT_BINARY_DIR}/octave)

# The sources: the host binding and the module's; the work among them comes
# from cubetools_work, compiled once for all.
function(add_octave_module name help_file)
  set(own ${ARGN})
  list(FILTER own INCLUDE REGEX "^hostbinding/|_entry\\.cpp$")
  add_library(${name} MODULE ${own})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${OCTAVE_INCLUDE_DIR})
  target_link_libraries(${name} PRIVATE cubetools_work)
  use_numeric_flags(${name})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".mex"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${OCTAVE_MODULE_DIR})
  target_link_options(${name} PRIVATE ${CUBETOOLS_MODULE_LINK_OPTIONS})
  # Copied again whenever it changes: CMake re-runs when a copied file does.
  get_filename_component(help_name ${help_file} NAME)
  configure_file(${PROJECT_SOURCE_DIR}/${help_file} ${OCTAVE_MODULE_DIR}/${help_name} COPYONLY)
endfunction()
