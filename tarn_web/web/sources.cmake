# The web front: the router and the route table, the decoders, the error response, the static files, the
# not-found page, the home page, and the sessions, sign-in and checks in front of the account and admin pages.
target_sources(tarn_web_web PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/not_found.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sess_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/return_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cross_origin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sign_in_layers.cpp)
if(TARGET tarn_web_tests)
  target_sources(tarn_web_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/decode_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/error_response_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/index_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sess_store_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/request_checks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/account_templates_test.cpp)
endif()

# The HTTP server under routers made by the test; the route table, the static files and the sign-in and
# account pages on the real program.
if(TARGET tarn_web_program_tests)
  target_sources(tarn_web_program_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/server_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/routes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/statics_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/account_program_test.cpp)
endif()
tarn_browser_test(BrowserAccount.SignUpSignOutSignInPasswordChange
  SCRIPT ${PROJECT_SOURCE_DIR}/tests/browser/account.test.mjs
  ARGS $<TARGET_FILE:tarn_web> ${PROJECT_SOURCE_DIR}/templates/default)
