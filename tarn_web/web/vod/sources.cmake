# The public video pages (detail, play, search) and the channel helpers the admin pages share.
target_sources(tarn_web_web PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/detail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/major.cpp
  ${CMAKE_CURRENT_LIST_DIR}/play.cpp
  ${CMAKE_CURRENT_LIST_DIR}/play_decision.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view.cpp)

# A catalogue filled by the real crawler from two loopback sites, for the page tests, the browser tests and
# the page benchmarks.
if(TARN_TESTS OR TARN_BENCH)
  tarn_library(tarn_web_vod_fixtures SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/catalogue.cpp
    DEPS tarn_web_web tarn_lib_testing)
endif()

if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/channel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/group_pages_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/major_db_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/major_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/play_decision_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/search_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/view_test.cpp)

  # The pages of the real program on a crawled catalogue.
  tarn_test(tarn_web_pages_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/pages_program_test.cpp
    DEPS tarn_web_testing tarn_web_vod_fixtures)
  target_compile_definitions(tarn_web_pages_tests PRIVATE TARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()

# The public pages of the real program in a real browser (tests/browser/pages.test.mjs).
if(TARGET tarn_web_tests)
  add_executable(make_pages_catalogue ${CMAKE_CURRENT_LIST_DIR}/testing/make_pages_catalogue.cpp)
  target_link_libraries(make_pages_catalogue PRIVATE tarn_web_vod_fixtures)
  tarn_target(make_pages_catalogue)
  tarn_browser_test(BrowserPages.PublicPagesOfTheProgram
    SCRIPT ${PROJECT_SOURCE_DIR}/tests/browser/pages.test.mjs
    ARGS $<TARGET_FILE:make_pages_catalogue> $<TARGET_FILE:tarn_web> ${PROJECT_SOURCE_DIR}/templates/default)
endif()
