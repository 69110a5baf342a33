# Page rendering: Com, the Lua helpers, the page data records and the two render helpers.
target_sources(tarn_web_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/com.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lua_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render.cpp)
if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/com_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/lua_helpers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/page_data_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/render_test.cpp)
  target_compile_definitions(tarn_web_tests PRIVATE TARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
