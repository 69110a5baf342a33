# The HTTP server and its connections.
target_sources(tarn_web_http PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/date.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timeouts.cpp)
if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/date_test.cpp)
endif()
