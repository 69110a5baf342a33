list(APPEND tarn_lib_crawl_sources ${CMAKE_CURRENT_SOURCE_DIR}/func/proxy.cpp ${CMAKE_CURRENT_SOURCE_DIR}/func/http_client.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/func/web_url.cpp ${CMAKE_CURRENT_SOURCE_DIR}/func/collection.cpp)
list(APPEND tarn_lib_test_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/func/tests/proxy_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/func/tests/collection_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/func/tests/http_client_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/func/tests/web_url_test.cpp)
list(APPEND tarn_lib_crawl_sources ${CMAKE_CURRENT_SOURCE_DIR}/func/crawl.cpp)
list(APPEND tarn_lib_test_sources ${CMAKE_CURRENT_SOURCE_DIR}/func/tests/crawl_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/func/tests/crawl_pages_test.cpp)
# Test support: the test site server and the made-up resource site it can play.
list(APPEND tarn_lib_testing_sources ${CMAKE_CURRENT_SOURCE_DIR}/func/tests/site_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/func/tests/resource_site.cpp)
