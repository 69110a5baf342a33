# The public video pages (detail, play, search) and the channel helpers the admin pages share.
target_sources(tarn_web_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/major.cpp
  ${CMAKE_CURRENT_LIST_DIR}/play_decision.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view.cpp)
if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/channel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/major_db_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/major_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/play_decision_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/search_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/view_test.cpp)
endif()
