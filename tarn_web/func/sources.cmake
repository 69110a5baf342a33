# The error types of the web code and the error response.
target_sources(tarn_web_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_response.cpp)
if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/error_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/error_response_test.cpp)
endif()
