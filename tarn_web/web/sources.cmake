# The web front: the HTTP server and its connections, the router and the route table, the decoders, the
# static files and the not-found page.
target_sources(tarn_web_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http/connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/date.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/not_found.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sign_in_layers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statics.cpp
  ${PROJECT_SOURCE_DIR}/tarn_web/func/error_response.cpp)
if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/decode_test.cpp
    ${PROJECT_SOURCE_DIR}/tarn_web/func/tests/error_response_test.cpp)
endif()
