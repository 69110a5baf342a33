# The account page (its tests are with the sign-in page's, in web/tests).
target_sources(tarn_web_web PRIVATE ${CMAKE_CURRENT_LIST_DIR}/account.cpp)
