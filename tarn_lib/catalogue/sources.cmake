# The catalogue's records (a crawled item, a resource site, a video record) with their JSON and row forms,
# and its rules: the conversion of a crawled item and the forms of a title.
list(APPEND tarn_lib_catalogue_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/crawled.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/site.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/detail.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/title.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/convert.cpp)
list(APPEND tarn_lib_test_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/tests/title_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/tests/convert_test.cpp)
