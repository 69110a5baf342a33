# The web database: settings, accounts and password storage.
target_sources(tarn_web_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/password.cpp)
if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/password_test.cpp)
endif()
