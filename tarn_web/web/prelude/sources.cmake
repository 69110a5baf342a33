# Page rendering: Com, the Lua helpers, the page data records and the two render helpers.
target_sources(tarn_web_web PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/com.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lua_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render.cpp)

# Fixture page data for the tests, the browser tests and the render benchmark.
if(TARN_TESTS OR TARN_BENCH)
  tarn_library(tarn_web_page_fixtures SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/page_fixtures.cpp
    DEPS tarn_web_web)
endif()

if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/com_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/lua_helpers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/page_data_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/render_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/theme_test.cpp)
  target_link_libraries(tarn_web_tests PRIVATE tarn_web_page_fixtures)

  # The default theme in a real browser: the pages rendered with the fixture data by this tool, served by
  # the test's own loopback server (tests/browser).
  add_executable(render_theme_pages ${CMAKE_CURRENT_LIST_DIR}/testing/render_theme_pages.cpp)
  target_link_libraries(render_theme_pages PRIVATE tarn_web_page_fixtures)
  tarn_target(render_theme_pages)
  tarn_browser_test(BrowserTheme.DefaultThemePages
    SCRIPT ${PROJECT_SOURCE_DIR}/tests/browser/theme.test.mjs
    ARGS $<TARGET_FILE:render_theme_pages> ${PROJECT_SOURCE_DIR}/templates/default)
endif()
