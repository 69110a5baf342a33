# Our own targets: warnings on and fatal, the repository root as the include root ("util/misc/time.hpp").
# g++ 12 takes a designated initializer that leaves members at their defaults for a forgotten field; that is
# how page data and test tables are written here, so that one warning stays off.
function(tarn_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers -Werror)
endfunction()

# One row of the layer table (cmake/layers.cmake): the layers a layer's library is built on. Its folders and
# the TESTING mark are read by scripts/check-layers.
function(tarn_layer name)
  cmake_parse_arguments(ARG "TESTING" "" "DIRS;BELOW" ${ARGN})
  set_property(GLOBAL PROPERTY TARN_LAYER_${name} ${ARG_BELOW})
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

# A library; a layer's library is linked to the layers below it from the table, and DEPS adds the libraries
# from outside the project (or, for test support, the project libraries it uses).
function(tarn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  get_property(below GLOBAL PROPERTY TARN_LAYER_${name})
  target_link_libraries(${name} PUBLIC ${below} ${ARG_DEPS})
  tarn_target(${name})
endfunction()

# One test executable per module; each test case is its own CTest entry, so a failure names it.
function(tarn_test name)
  if(NOT TARN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  tarn_target(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TARN_LOG=off")
endfunction()

# A browser test: a Node script (tests/browser) run by CTest, driving Debian's chromium headless. Its
# screenshots and other artefacts go to artefacts/browser/<test name>/ in the build folder
# (build/ci/artefacts/browser/<test name>/ for ./scripts/test), passed as TARN_ARTEFACT_DIR.
function(tarn_browser_test name)
  if(NOT TARN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SCRIPT" "ARGS" ${ARGN})
  find_program(TARN_NODE node REQUIRED)
  add_test(NAME ${name} COMMAND ${TARN_NODE} ${ARG_SCRIPT} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "TARN_ARTEFACT_DIR=${PROJECT_BINARY_DIR}/artefacts/browser/${name};TARN_LOG=off"
    TIMEOUT 900)
endfunction()
