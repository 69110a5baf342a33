# The error types of the web code.
target_sources(tarn_web_func PRIVATE ${CMAKE_CURRENT_LIST_DIR}/error.cpp)
if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/error_test.cpp)
endif()
