# Our own targets: warnings on, the repository root as the include root ("util/misc/time.hpp").
function(tarn_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

function(tarn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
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
