# The admin resource pages: the resource sites page with its crawl control, and the crawled items page; and
# the crawler registries and scheduler.
target_sources(tarn_web_web PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/site.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crawl_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crawled.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crawler.cpp)
if(TARGET tarn_web_tests)
  # The crawler's tests run the real crawler against the test site server.
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/site_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/crawled_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/crawler_test.cpp)
  target_link_libraries(tarn_web_tests PRIVATE tarn_lib_testing)

  # The catalogue pages on the real program against loopback resource sites, and in a browser.
  target_sources(tarn_web_program_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/catalogue_program_test.cpp)
  target_link_libraries(tarn_web_program_tests PRIVATE tarn_web_vod_fixtures)
endif()
tarn_browser_test(BrowserCatalogue.HostileTextOnEveryAdminAndPublicPage
  SCRIPT ${PROJECT_SOURCE_DIR}/tests/browser/catalogue.test.mjs
  ARGS $<TARGET_FILE:tarn_web> ${PROJECT_SOURCE_DIR}/templates/default)
