# The log database: the worker, the logger that writes to it, and its requests.
target_sources(tarn_web_db PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/schema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request.cpp)
if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/log_worker_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/log_db_test.cpp)
endif()
