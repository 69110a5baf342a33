# The program: its main routine and console, the opening of the databases at start, the web-server task, the
# limit of open files and the log clean-up; and the `tarn_web` executable.
target_sources(tarn_web_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/databases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_cleanup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_server.cpp)

add_executable(tarn_web ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tarn_web PRIVATE tarn_web_core)
tarn_target(tarn_web)
# The release program allocates through jemalloc: less CPU per page than glibc's allocator, and memory given
# back after a burst (allocator.cpp); measured in bench/README.md. Sanitizer builds keep their allocator.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT TARN_SANITIZE)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
  target_sources(tarn_web PRIVATE ${CMAKE_CURRENT_LIST_DIR}/allocator.cpp)
  target_link_libraries(tarn_web PRIVATE PkgConfig::JEMALLOC)
endif()

if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/port_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/console_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/log_cleanup_test.cpp)
  # The real program: its start, its console, its stop.
  target_sources(tarn_web_program_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/program_test.cpp)
endif()

# The first run of the whole program in a browser, against the test resource site as a process of its own.
tarn_browser_test(BrowserJourney.FirstRun
  SCRIPT ${PROJECT_SOURCE_DIR}/tests/browser/journey.test.mjs
  ARGS $<TARGET_FILE:tarn_web> $<TARGET_FILE:tarn_site_server> ${PROJECT_SOURCE_DIR}/templates/default)
