// Test support: renders a template text with the real engine and the real helpers, and runs a test case
// as a child process (for cases that need a fresh process: the process-wide web database handle and the
// site information cache, the time zone).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quill/quill.hpp"
#include "tarn_web/web/prelude/lua_helpers.hpp"
#include "tarn_web/web/prelude/render.hpp"

namespace tarn::web::testing {

// The text rendered as a nameless template with the helpers set, or the error's text.
inline AppResult<std::string> render_text(const std::string& text, const PageData& data = PageData(NotFoundPage{})) {
  auto rt = quill::TemplateRuntime::create();
  if (!rt) return std::unexpected(error_from_quill(rt.error()));
  if (auto set = register_lua_helpers(*rt); !set) return std::unexpected(set.error());
  auto compiled = quill::compile_template(*rt, quill::TemplateSource::anonymous(text));
  if (!compiled) return std::unexpected(error_from_quill(compiled.error()));
  auto html = rt->render_with(*compiled, [&](lua_State* L) { data.push(L); });
  if (!html) return std::unexpected(error_from_quill(html.error()));
  return std::move(*html);
}

inline std::string text_or_error(const AppResult<std::string>& r) { return r ? *r : "error: " + r.error().text(); }

// Ends a child test case: its worker threads live on, so it leaves without exit-time clean-up.
[[noreturn]] inline void end_child() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace tarn::web::testing
