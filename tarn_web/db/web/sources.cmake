# The web database: settings, accounts and password storage.
target_sources(tarn_web_db PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/account.cpp
  ${CMAKE_CURRENT_LIST_DIR}/password.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setting_msg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/site_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_msg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/schema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request.cpp)
if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/password_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/setting_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/user_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/site_info_test.cpp)
endif()
