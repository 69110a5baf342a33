// TemplateRuntime: one page render's template set, compiled-code cache and Lua state.
//
// Use, once per page render, on one thread, without waiting in between:
//   auto rt = TemplateRuntime::create();                         // default limits
//   rt->register_function("to_datetime", &lua_to_datetime);      // helpers, optional
//   add_template(*rt, TemplateSource::named(normalize_template_path("base.html"), base_text));  // built-ins
//   auto compiled = compile_template(*rt, TemplateSource::path(normalize_template_path(file)));
//   auto html = rt->render(*compiled, page_data);                // page_data: a Value (value.hpp)
// Every step returns std::expected<…, TemplateError>; TemplateError::text() is the text for AppError::Quill.
//
// The Lua state holds the base library, `table` and `string` (no coroutine, io, os, utf8, math, package,
// debug) and the global `__escape`, sandboxed: no `dofile`, `loadfile` or `string.dump`, `load` of text chunks
// only, `print` to the log (target quill::func::rt::sandbox, debug level), no `__gc` metamethods. Each runtime
// has its RenderLimits (limits.hpp): a memory cap, a deadline counted from `create` (past it the render fails
// with a run-time error "… the render ran past its time limit of N ms"), and a bound on the code a compile
// writes. Every Lua call the engine makes that can raise (creating the state, opening the libraries, pushing
// data, registering functions, loading and running) runs inside a protected call: an out-of-memory error
// becomes TemplateError::Lua "memory error: …" and never ends the process; a run-time error carries its
// traceback.
//
// Not thread-safe: a runtime belongs to one task; renders on separate runtimes share nothing.
#pragma once

#include "quill/func/error.hpp"
#include "quill/func/rt/limits.hpp"
#include "quill/func/rt/path.hpp"
#include "quill/func/rt/value.hpp"
#include "quill/func/tpl.hpp"

#include <lua.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tarn::quill {

namespace detail {
struct Sandbox;
}

// The argument of `add_template` and `compile_template`.
struct TemplateSource {
  // A template file: reused when registered under `path`, otherwise read and registered. Normalised by the
  // caller.
  struct Path {
    TemplatePath path;
  };
  // A template given in memory: always tokenized and registered under `path` (normalised by the caller),
  // replacing a template registered there before. Use share_static_text for texts of static storage.
  struct Named {
    TemplatePath path;
    SharedText text;
  };
  // A template without a name: registered under normalize_template_path("") (the working folder).
  struct Anonymous {
    SharedText text;
  };

  std::variant<Path, Named, Anonymous> value;

  static TemplateSource path(TemplatePath p) { return {Path{std::move(p)}}; }
  static TemplateSource named(TemplatePath p, SharedText text) { return {Named{std::move(p), std::move(text)}}; }
  static TemplateSource named(TemplatePath p, std::string text) {
    return {Named{std::move(p), share_text(std::move(text))}};
  }
  static TemplateSource anonymous(SharedText text) { return {Anonymous{std::move(text)}}; }
  static TemplateSource anonymous(std::string text) { return {Anonymous{share_text(std::move(text))}}; }
};

// The Lua source of one render function. `code` defines a local function named `name`
// ("render_" + hex hash of the root path) taking ctx; run alone it returns nothing.
struct CompiledTemplate {
  std::shared_ptr<const std::string> code;
  std::shared_ptr<const std::string> name;
};

// A chain: the requested template's path first, then its parent, …, the root last.
using TemplateChain = std::vector<TemplatePath>;

class TemplateRuntime {
 public:
  // A fresh sandboxed Lua state with the base, table and string libraries and the
  // `__escape` prelude; both maps empty; the render's clock starts. Errors: TemplateError::Lua.
  static std::expected<TemplateRuntime, TemplateError> create(const RenderLimits& limits = RenderLimits::defaults());

  TemplateRuntime(TemplateRuntime&&) noexcept;
  TemplateRuntime& operator=(TemplateRuntime&&) noexcept;
  TemplateRuntime(const TemplateRuntime&) = delete;
  TemplateRuntime& operator=(const TemplateRuntime&) = delete;
  ~TemplateRuntime();  // closes the Lua state

  // `TemplateRuntime::render`: pushes `data` as ctx (it must be an Array or Object), gives ctx
  // the metatable with `__add`, loads `code` + "return " + `name`, calls the function with ctx and returns
  // its result (a string, or a number as text) checked for UTF-8. Errors: TemplateError::Lua.
  std::expected<std::string, TemplateError> render(const CompiledTemplate& compiled, const Value& data);

  // The same, with ctx pushed by `push(L)` instead of from a Value: `push` must push exactly one value
  // (a table, else the conversion error); it runs inside the protected call and may raise Lua errors.
  template <class F>
  requires std::is_invocable_v<F&, lua_State*> std::expected<std::string, TemplateError> render_with(
      const CompiledTemplate& compiled, F&& push) {
    return render_impl(
        compiled, [](lua_State* L, void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(L); },
        static_cast<void*>(std::addressof(push)));
  }

  // Sets the global `name` to the C function `fn` (the helper functions of the page renderer are registered this
  // way, after `create` and before compiling). The function is called through a guard that turns a
  // std::exception escaping from it into a Lua error (std::bad_alloc into a memory error); Lua errors it
  // raises (luaL_error, luaL_argerror, …) unwind C++ objects properly, since Lua is built as C++.
  // Errors: TemplateError::Lua (out of memory).
  std::expected<void, TemplateError> register_function(const std::string& name, lua_CFunction fn);

  // Runs `fn(L)` inside a protected Lua call on this runtime's state, with an empty stack, under the watch of
  // the render's deadline (as a render runs); whatever `fn` leaves on the stack is dropped. A Lua error raised in it
  // becomes TemplateError::Lua (a run-time error with its traceback, a memory error); a std::exception escaping from it
  // likewise.
  template <class F>
  requires std::is_invocable_v<F&, lua_State*> std::expected<void, TemplateError> protect(F&& fn) {
    return protect_impl([](lua_State* L, void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(L); },
                        static_cast<void*>(std::addressof(fn)));
  }

  // The Lua state (`TemplateRuntime::lua`). Call what can raise only inside `protect`.
  lua_State* lua() const { return lua_; }

  // The limits this runtime was created with.
  const RenderLimits& limits() const;

  // Changes the memory cap of the Lua state (0 = none; the renders of the site keep the one of their limits),
  // and the bytes it holds now.
  void set_memory_limit(std::size_t bytes);
  std::size_t memory_used() const;

  // `TemplateRuntime::registered`: every template registered in this runtime.
  std::unordered_map<TemplatePath, SharedTemplate> registered;
  // `TemplateRuntime::compiled`: the compiled-code cache, keyed by root path.
  std::unordered_map<TemplatePath, CompiledTemplate> compiled;

 private:
  TemplateRuntime(lua_State* L, std::unique_ptr<detail::Sandbox> sandbox);

  std::expected<void, TemplateError> protect_impl(void (*fn)(lua_State*, void*), void* arg);
  std::expected<std::string, TemplateError> render_impl(const CompiledTemplate& compiled,
                                                        void (*push)(lua_State*, void*), void* arg);

  std::unique_ptr<detail::Sandbox> sandbox_;  // memory cap, deadline; its address is the allocator's data
  lua_State* lua_ = nullptr;
};

// `insert_template`: registers `tpl` under `path`, returning the template it replaced, if any.
SharedTemplate insert_template(TemplateRuntime& rt, TemplatePath path, SharedTemplate tpl);

// `add_template`: registers the requested template, then follows its extend chain to the root,
// registering each parent not yet known from disk (a parent is first looked up against the working folder,
// then against the child's folder). Errors: Io, Parse, CircularExtending.
std::expected<TemplateChain, TemplateError> add_template(TemplateRuntime& rt, TemplateSource source);

// `drop_template_chain`: releases a chain.
inline void drop_template_chain(TemplateChain chain) { (void)chain; }

}  // namespace tarn::quill
