# The built-in templates: real HTML files here, compiled into the program as constants of
# "tarn_web/web/templates/builtin.hpp" (namespace tarn::web::builtin; "vod/channel.html" becomes
# `builtin::vod_channel_html`). To add one, put the file here and add its path to this list.
set(tarn_builtin_templates
  admin_base.html
  account_base.html
  back_to_top.html
  copy_id.html
  auth.html
  account.html
  site.html
  user.html
  log.html
  vod/channel.html
  vod/index.html
  rsrc/index.html
  rsrc/detail.html
  rsrc/site.html
)

set(builtin_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/tarn_web/web/templates)
set(builtin_files)
foreach(name IN LISTS tarn_builtin_templates)
  list(APPEND builtin_files ${CMAKE_CURRENT_LIST_DIR}/${name})
endforeach()
add_custom_command(
  OUTPUT ${builtin_dir}/builtin.hpp ${builtin_dir}/builtin.cpp
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR} "-DNAMES=${tarn_builtin_templates}"
          -DOUT_HPP=${builtin_dir}/builtin.hpp -DOUT_CPP=${builtin_dir}/builtin.cpp
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_templates.cmake
  DEPENDS ${builtin_files} ${PROJECT_SOURCE_DIR}/cmake/embed_templates.cmake ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the built-in templates"
  VERBATIM)
target_sources(tarn_web_web PRIVATE ${builtin_dir}/builtin.cpp ${builtin_dir}/builtin.hpp)
target_include_directories(tarn_web_web PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
