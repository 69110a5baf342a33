# Test support for every module's tests: the real program in a temporary folder, and an HTTP client.
if(TARN_TESTS)
  tarn_library(tarn_web_testing
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/program.cpp ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp)
  target_compile_definitions(tarn_web_testing PRIVATE TARN_WEB_PROGRAM="$<TARGET_FILE:tarn_web>")
  add_dependencies(tarn_web_testing tarn_web)
endif()
