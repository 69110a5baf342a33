# Turns the built-in template files into string constants of the program (run by the build, see
# tarn_web/web/templates/templates.cmake). Inputs: SOURCE_DIR, NAMES (template paths relative to it, ";"
# separated), OUT_HPP, OUT_CPP. Each file "a/b-c.html" becomes `const std::string a_b_c_html` in
# namespace tarn::web::builtin, byte for byte.
set(decls "")
set(defs "")
set(index 0)
foreach(name IN LISTS NAMES)
  string(MAKE_C_IDENTIFIER "${name}" ident)
  file(READ "${SOURCE_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # Line breaks every 32 bytes keep the generated file readable by compilers and editors alike.
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n" bytes "${bytes}")
  string(APPEND decls "// ${name}\nextern const std::string ${ident};\n")
  string(APPEND defs "constexpr char bytes_${index}[] = {\n${bytes}'\\0'};\n"
                     "}  // namespace\nconst std::string ${ident}(bytes_${index}, ${size});\nnamespace {\n")
  math(EXPR index "${index} + 1")
endforeach()

set(hpp "// Generated from tarn_web/web/templates at build time: the built-in templates as constants.\n#pragma once\n\n#include <string>\n\nnamespace tarn::web::builtin {\n\n${decls}\n}  // namespace tarn::web::builtin\n")
set(cpp "// Generated from tarn_web/web/templates at build time.\n#include \"tarn_web/web/templates/builtin.hpp\"\n\nnamespace tarn::web::builtin {\nnamespace {\n${defs}}  // namespace\n}  // namespace tarn::web::builtin\n")

# Rewritten only when changed, so an unchanged template does not rebuild its users.
foreach(pair "OUT_HPP;hpp" "OUT_CPP;cpp")
  list(GET pair 0 out_var)
  list(GET pair 1 text_var)
  set(old "")
  if(EXISTS "${${out_var}}")
    file(READ "${${out_var}}" old)
  endif()
  if(NOT old STREQUAL "${${text_var}}")
    file(WRITE "${${out_var}}" "${${text_var}}")
  endif()
endforeach()
