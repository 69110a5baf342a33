# The admin video pages: the video list with its hide and show, the video record page with its merge form,
# and the channel page.
target_sources(tarn_web_web PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/detail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel.cpp)
if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/index_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/detail_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/channel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/templates_test.cpp)
endif()
