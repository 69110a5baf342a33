# The admin area: its shared paging, the link token of its state-changing links, and its pages; and the
# sign-in page.
target_sources(tarn_web_web PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stored_site_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/root.cpp
  ${CMAKE_CURRENT_LIST_DIR}/site.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp)
if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/paging_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/admin_templates_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/link_token_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/user_action_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/state_change_checks_test.cpp)
endif()

# The pages on the real program.
tarn_test(tarn_web_admin_program_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/admin_program_test.cpp
  DEPS tarn_web_testing tarn_web_core)


# The admin pages in headless chromium, on the real program reached under a name that is not localhost.
tarn_browser_test(BrowserAdmin.SiteSettingsUsersAndLog
  SCRIPT ${PROJECT_SOURCE_DIR}/tests/browser/admin.test.mjs
  ARGS $<TARGET_FILE:tarn_web> ${PROJECT_SOURCE_DIR}/templates/default)
