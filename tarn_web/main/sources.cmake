# The program: its main routine and console, the web-server task and the log clean-up; the `tarn_web`
# executable; and the harness that tests of every module use to drive the real program.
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

if(TARN_TESTS)
  # Test support for every module's tests: the real program in a temporary folder, and an HTTP client.
  add_library(tarn_web_testing STATIC
    ${PROJECT_SOURCE_DIR}/tarn_web/testing/program.cpp
    ${PROJECT_SOURCE_DIR}/tarn_web/testing/http_client.cpp)
  target_link_libraries(tarn_web_testing PUBLIC tarn_web_core)
  target_compile_definitions(tarn_web_testing PRIVATE TARN_WEB_PROGRAM="$<TARGET_FILE:tarn_web>")
  add_dependencies(tarn_web_testing tarn_web)
  tarn_target(tarn_web_testing)

  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/port_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/console_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/log_cleanup_test.cpp)

  # Tests that drive the real program.
  tarn_test(tarn_web_program_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/program_test.cpp
      ${PROJECT_SOURCE_DIR}/tarn_web/web/tests/routes_test.cpp
      ${PROJECT_SOURCE_DIR}/tarn_web/web/tests/statics_test.cpp
      ${PROJECT_SOURCE_DIR}/tarn_web/web/http/tests/server_test.cpp
    DEPS tarn_web_testing)

  # The first run of the whole program in a browser, against the test resource site as a process of its own.
  tarn_browser_test(BrowserJourney.FirstRun
    SCRIPT ${PROJECT_SOURCE_DIR}/tests/browser/journey.test.mjs
    ARGS $<TARGET_FILE:tarn_web> $<TARGET_FILE:tarn_site_server> ${PROJECT_SOURCE_DIR}/templates/default)
endif()
