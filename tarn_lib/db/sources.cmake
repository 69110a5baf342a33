list(APPEND tarn_lib_base_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/error.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/sqlite.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/open.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/readers.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/worker.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/traits.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/json_column.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/page_writes.cpp)
list(APPEND tarn_lib_test_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/db/tests/worker_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/tests/page_writes_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/tests/traits_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/tests/sqlite_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/search/tests/readers_test.cpp)
list(APPEND tarn_lib_base_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/db/json/value.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/json/raw.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/json/stream.cpp)
list(APPEND tarn_lib_test_sources ${CMAKE_CURRENT_SOURCE_DIR}/db/json/tests/record_test.cpp)
list(APPEND tarn_lib_db_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/db/rsrc/home_url.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/rsrc/worker.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/rsrc/crawled_requests.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/rsrc/schema.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/rsrc/request.cpp)
list(APPEND tarn_lib_test_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/db/rsrc/tests/site_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/rsrc/tests/crawled_test.cpp)
list(APPEND tarn_lib_db_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/schema.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/statements.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/store.cpp)
list(APPEND tarn_lib_test_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/tests/detail_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/tests/statements_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/tests/store_test.cpp)
list(APPEND tarn_lib_db_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/db/search/search.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/record_cache.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/major.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/worker.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/request.cpp)
list(APPEND tarn_lib_test_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/db/search/tests/search_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/tests/upgrade_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/tests/latest_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/tests/worker_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/tests/major_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/db/vod/tests/record_cache_test.cpp)
