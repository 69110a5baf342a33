// The compiler from templates to Lua render functions.
//
// `compile_template` registers the requested template with its extend chain (add_template), merges the
// blocks of the chain (a descendant's block replaces the block of the same name above it; text outside a
// descendant's blocks is dropped), writes one Lua statement per remaining token, compiles every included
// template (PATH taken against the folder of the template holding the include tag) and places its function
// inside the including function, and caches the result in `TemplateRuntime::compiled` under the root path.
//
// The code of a template with includes:
//   local function render_<hash>(ctx)
//   local __escape = __escape
//   local __T_ = {}
//   local __P_ = {}
//   __P_.render_<hash of the partial> = function(ctx) … end     (each included template, in first-include order)
//   …the statements; an include is  __T_[#__T_ + 1] = __P_.render_<hash>(ctx)  or  (ctx + ARGS)
//   return table.concat(__T_)
//   end
// (without includes there is no __P_ line). The partials are fields of one local table, so any number of them
// stays clear of Lua's limit of 200 locals per function. The code is bounded by the runtime's
// limits().code_bytes (each include copies its partial into the includer, so a few layers of templates that
// include each other twice reach any size): past it the compile fails with TemplateError::CodeTooLarge. The
// work is linear in the templates and the code written.
//
// Deliberate choices:
//  1. A text's long-string level is chosen by testing the text followed by "]", so a text ending in "]"
//     (or "]" and "=" signs) cannot close its bracket early.
//  2. A text holding a carriage return is written as a quoted Lua string with escapes (Lua would turn CR,
//     CR LF and LF CR inside a long string into LF).
//  3. An include cycle fails with TemplateError::CircularIncluding naming the template included again.
//  4. A block search that ends at the end block of the wanted block with other blocks still open takes the
//     entries found (instead of UnclosedDelimiter).
#pragma once

#include "quill/func/rt/runtime.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarn::quill {

// Errors: Io, Parse, CircularExtending (add_template); UnexpectedClosingDelimiter, UnclosedDelimiter (the
// block merge); CircularIncluding; CodeTooLarge; any of these from an included template's compile.
std::expected<CompiledTemplate, TemplateError> compile_template(TemplateRuntime& rt, TemplateSource source);

// The stable 64-bit hash (FNV-1a of the path text) behind the function name.
std::uint64_t template_path_hash(const TemplatePath& root);
// "render_" + the lowercase hexadecimal digits of template_path_hash, no leading zeros.
std::string render_function_name(const TemplatePath& root);

// The long-string level for `text`, read as if a "]" followed it so that a text ending in "]" keeps its
// bracket: 0 when the text followed by "]" holds neither "[[" nor "]]", else the smallest L >= 1 for which the
// text holds no "[" L× "=" "[" and the text followed by "]" holds no "]" L× "=" "]".
std::size_t long_string_level(std::string_view text);
// Appends `text` as a Lua string literal: a long string of that level (with an extra line feed when the text
// begins with one), or, when the text holds a carriage return, a quoted string with escapes (a long string
// would read the carriage return as a line break).
void append_lua_text_literal(std::string& out, std::string_view text);

}  // namespace tarn::quill
