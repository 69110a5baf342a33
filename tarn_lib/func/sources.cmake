list(APPEND tarn_lib_sources ${CMAKE_CURRENT_SOURCE_DIR}/func/title.cpp)
list(APPEND tarn_lib_test_sources ${CMAKE_CURRENT_SOURCE_DIR}/func/tests/title_test.cpp)
list(APPEND tarn_lib_sources ${CMAKE_CURRENT_SOURCE_DIR}/func/convert.cpp)
list(APPEND tarn_lib_test_sources ${CMAKE_CURRENT_SOURCE_DIR}/func/tests/convert_test.cpp)
