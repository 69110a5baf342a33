# The admin resource pages: the resource sites page with its crawl control, and the crawled items page.
target_sources(tarn_web_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/site.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crawl_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crawled.cpp)
if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/site_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/crawled_test.cpp)
endif()
