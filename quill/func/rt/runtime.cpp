#include "quill/func/rt/runtime.hpp"

#include "quill/func/rt/escape.hpp"
#include "quill/func/rt/sandbox.hpp"
#include "util/misc/fatal.hpp"
#include "util/text/unicode.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>

namespace tarn::quill {

// Chunk names: fixed texts naming the engine's own source position.
#define QUILL_STR2(x) #x
#define QUILL_STR(x) QUILL_STR2(x)
#define QUILL_CHUNK_NAME "=quill/func/rt/runtime.cpp:" QUILL_STR(__LINE__)

namespace {

// The escaping prelude: the global `__escape`. A string goes through `escape_string` (below),
// handed to the chunk as its argument so that it is no global; numbers and booleans give tostring, nil the
// empty string; any other value raises a run-time error, since a string method is called on it. The global
// is then `escape_value` (below) around this function: the same answers in one C call, where the Lua form
// made two besides its own (a page escapes a thousand values).
constexpr std::string_view kPrelude = R"lua(
local escape_string, escape_value = ...
local type, tostring = type, tostring
function __escape(raw)
  local t = type(raw)
  if t == "string" then
    return escape_string(raw)
  elseif t == "number" or t == "boolean" then
    return tostring(raw)
  elseif t == "nil" then
    return ""
  end
  return raw:gsub("&", "&amp;")
end
__escape = escape_value(__escape)
)lua";

// The string case of `__escape` (escape.hpp), and as second result the count of apostrophes, which the
// chain of replacements it stands for reports from its last step. A string with none of the five
// characters is returned as it is.
int escape_string(lua_State* L) {
  std::size_t len = 0;
  const char* s = luaL_checklstring(L, 1, &len);
  std::string_view text(s, len);
  std::size_t extra = html_escape_growth(text);
  if (extra == 0) {
    lua_settop(L, 1);
    lua_pushinteger(L, 0);
    return 2;
  }
  lua_Integer apostrophes = 0;
  for (char c : text) apostrophes += c == '\'' ? 1 : 0;
  luaL_Buffer b;
  write_html_escaped(text, luaL_buffinitsize(L, &b, len + extra));
  luaL_pushresultsize(&b, len + extra);
  lua_pushinteger(L, apostrophes);
  return 2;
}

// `__escape` of the prelude, in C: strings, numbers, booleans and nil as the Lua form answers them
// (`tostring` is luaL_tolstring, and no template can give a number or a boolean a metatable); anything else
// goes to the Lua form (upvalue 1), so that its error, or what a metatable's `gsub` gives, stays its own.
int escape_value_call(lua_State* L) {
  switch (lua_type(L, 1)) {
    case LUA_TSTRING: lua_settop(L, 1); return escape_string(L);
    case LUA_TNUMBER:
    case LUA_TBOOLEAN: luaL_tolstring(L, 1, nullptr); return 1;
    case LUA_TNIL:
    case LUA_TNONE: lua_pushliteral(L, ""); return 1;
    default:
      lua_settop(L, 1);
      lua_pushvalue(L, lua_upvalueindex(1));
      lua_insert(L, 1);
      lua_call(L, 1, LUA_MULTRET);
      return lua_gettop(L);
  }
}

int escape_value(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_pushcclosure(L, escape_value_call, 1);
  return 1;
}

// The metatable of ctx, evaluated anew for every render: a table constructor whose only entry is `__add`
// (`context_add`, below, handed to the chunk as its argument so that it is no global).
constexpr std::string_view kContextMeta = R"lua(local add = ...
return { __add = add })lua";

// `__add` of ctx: ctx + t is a new table holding every entry of ctx and then every entry of t (t's entry
// wins for a key of both; nested tables are shared, not copied), with the metatable of the left operand
// (none for a plain table on the left). Both operands must be tables, anything else raises a run-time error.
// The metatable of ctx is reachable (getmetatable), so a `__gc` added to it is refused here as setmetatable
// refuses it.
int context_add(lua_State* L) {
  detail::check_deadline(L);  // its loops are as long as the tables, and an addition is one instruction
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TTABLE);
  int count = 0;
  for (int i = 1; i <= 2; ++i) {
    lua_pushnil(L);
    while (lua_next(L, i) != 0) {
      if (count < 0x7fffffff) ++count;
      lua_pop(L, 1);
    }
  }
  lua_createtable(L, 0, count);  // index 3
  for (int i = 1; i <= 2; ++i) {
    lua_pushnil(L);
    while (lua_next(L, i) != 0) {
      lua_pushvalue(L, -2);  // key, value, key
      lua_insert(L, -2);     // key, key, value
      lua_rawset(L, 3);      // key
    }
  }
  if (lua_getmetatable(L, 1)) {
    detail::refuse_finalizer(L, -1);
    lua_setmetatable(L, 3);
  }
  return 1;
}

// The message handler of every protected call: a run-time error gets its traceback (as lua.c does).
int message_handler(lua_State* L) {
  const char* msg = lua_tostring(L, 1);
  if (msg == nullptr) {
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
    msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  }
  luaL_traceback(L, L, msg, 1);
  return 1;
}

struct ProtectedCall {
  void (*fn)(lua_State*, void*);
  void* arg;
  bool bad_alloc = false;
};

int protected_trampoline(lua_State* L) {
  auto* call = static_cast<ProtectedCall*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  bool failed = false;
  const char* what = nullptr;
  std::string what_copy;
  try {
    call->fn(L, call->arg);
  } catch (const std::bad_alloc&) {
    call->bad_alloc = true;
    failed = true;
  } catch (const std::exception& e) {
    failed = true;
    what = e.what();
    try {
      what_copy = what;
      what = what_copy.c_str();
    } catch (...) {
      what = "C++ exception";
    }
  }
  if (failed) {
    if (call->bad_alloc) return luaL_error(L, "not enough memory");
    return luaL_error(L, "%s", what);
  }
  return 0;
}

// The text of the error object on top of the stack (pcall status `status`), popped. Reads a string in place
// only, so it cannot raise.
TemplateError error_from_status(lua_State* L, int status) {
  std::string message;
  if (lua_type(L, -1) == LUA_TSTRING) {
    std::size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    message.assign(s, len);
  } else {
    message = fmt::format("(error object is a {} value)", luaL_typename(L, -1));
  }
  lua_pop(L, 1);
  TemplateError::Lua::Kind kind = TemplateError::Lua::Kind::Runtime;
  if (status == LUA_ERRSYNTAX) kind = TemplateError::Lua::Kind::Syntax;
  if (status == LUA_ERRMEM) kind = TemplateError::Lua::Kind::Memory;
  return TemplateError::Lua{kind, std::move(message)};
}

// Runs fn(L, arg) protected, with the traceback handler; under the deadline's watch when `watched` (what may
// run template code).
std::expected<void, TemplateError> run_protected(lua_State* L, void (*fn)(lua_State*, void*), void* arg, bool watched) {
  int base = lua_gettop(L);
  if (!lua_checkstack(L, 3))
    return std::unexpected(TemplateError::Lua{TemplateError::Lua::Kind::Memory, "stack overflow"});
  ProtectedCall call{fn, arg};
  lua_pushcfunction(L, message_handler);  // light C functions and light userdata: no allocation
  lua_pushcfunction(L, protected_trampoline);
  lua_pushlightuserdata(L, &call);
  int status = LUA_OK;
  if (watched) {
    detail::DeadlineWatch watch(L, detail::sandbox_of(L));
    status = lua_pcall(L, 1, 0, base + 1);
  } else {
    status = lua_pcall(L, 1, 0, base + 1);
  }
  std::expected<void, TemplateError> result;
  if (status != LUA_OK) {
    if (call.bad_alloc) {
      lua_pop(L, 1);
      result = std::unexpected(TemplateError::Lua{TemplateError::Lua::Kind::Memory, "not enough memory"});
    } else {
      result = std::unexpected(error_from_status(L, status));
    }
    // Past the deadline every instruction raises, so what reaches here may be a later error (one raised in a
    // message handler, "error in error handling", or out of memory): the render failed for its time.
    if (const detail::Sandbox& sandbox = detail::sandbox_of(L); sandbox.timed_out) {
      std::string message = sandbox.time_limit_message();
      if (result.error().text().find(message) == std::string::npos) {
        result = std::unexpected(TemplateError::Lua{TemplateError::Lua::Kind::Runtime, std::move(message)});
      }
    }
  }
  lua_settop(L, base);
  return result;
}

// Calls the registered C function (upvalue 1), once the deadline is checked (a helper may wait, as one that
// asks a database worker does), and turns an escaping std::exception into a Lua error.
int guarded_function(lua_State* L) {
  detail::check_deadline(L);
  auto fn = reinterpret_cast<lua_CFunction>(lua_touserdata(L, lua_upvalueindex(1)));
  bool bad_alloc = false;
  std::string what;
  try {
    return fn(L);
  } catch (const std::bad_alloc&) {
    bad_alloc = true;
  } catch (const std::exception& e) {
    try {
      what = e.what();
    } catch (...) {
      bad_alloc = true;
    }
  }
  if (bad_alloc) return luaL_error(L, "not enough memory");
  return luaL_error(L, "%s", what.c_str());
}

int panic_handler(lua_State* L) {
  const char* msg = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(error object is not a string)";
  tarn::fatal(fmt::format("unprotected error in a quill Lua state: {}", msg));
}

// A lua_Reader over several texts read one after the other.
struct ChunkPieces {
  std::string_view pieces[3];
  std::size_t next = 0;

  static const char* read(lua_State*, void* data, std::size_t* size) {
    auto* self = static_cast<ChunkPieces*>(data);
    while (self->next < std::size(self->pieces)) {
      std::string_view piece = self->pieces[self->next++];
      if (!piece.empty()) {
        *size = piece.size();
        return piece.data();
      }
    }
    *size = 0;
    return nullptr;
  }
};

void push_and_check(lua_State* L, void (*push)(lua_State*, void*), void* arg) {
  int before = lua_gettop(L);
  push(L, arg);
  if (lua_gettop(L) != before + 1) luaL_error(L, "the page data pusher must push exactly one value");
}

}  // namespace

TemplateRuntime::TemplateRuntime(lua_State* L, std::unique_ptr<detail::Sandbox> sandbox)
    : sandbox_(std::move(sandbox)), lua_(L) {}

TemplateRuntime::TemplateRuntime(TemplateRuntime&& other) noexcept
    : registered(std::move(other.registered)),
      compiled(std::move(other.compiled)),
      sandbox_(std::move(other.sandbox_)),
      lua_(std::exchange(other.lua_, nullptr)) {}

TemplateRuntime& TemplateRuntime::operator=(TemplateRuntime&& other) noexcept {
  if (this != &other) {
    if (lua_) lua_close(lua_);
    registered = std::move(other.registered);
    compiled = std::move(other.compiled);
    sandbox_ = std::move(other.sandbox_);
    lua_ = std::exchange(other.lua_, nullptr);
  }
  return *this;
}

TemplateRuntime::~TemplateRuntime() {
  if (lua_) lua_close(lua_);
}

const RenderLimits& TemplateRuntime::limits() const { return sandbox_->limits; }

void TemplateRuntime::set_memory_limit(std::size_t bytes) { sandbox_->memory_limit = bytes; }

std::size_t TemplateRuntime::memory_used() const { return sandbox_->memory_used; }

std::expected<TemplateRuntime, TemplateError> TemplateRuntime::create(const RenderLimits& limits) {
  auto sandbox = std::make_unique<detail::Sandbox>(limits);
  lua_State* L = detail::new_sandboxed_state(*sandbox);
  if (L == nullptr) {
    return std::unexpected(TemplateError::Lua{TemplateError::Lua::Kind::Memory, "not enough memory"});
  }
  lua_atpanic(L, panic_handler);
  TemplateRuntime rt(L, std::move(sandbox));
  // The libraries and the prelude, the engine's own code: no watch needed.
  auto open = [](lua_State* L, void*) {
    detail::open_sandboxed_libraries(L);
    int status = luaL_loadbufferx(L, kPrelude.data(), kPrelude.size(), QUILL_CHUNK_NAME, "t");
    if (status != LUA_OK) lua_error(L);  // cannot be a syntax error; a memory error stays one
    lua_pushcfunction(L, escape_string);
    lua_pushcfunction(L, escape_value);
    lua_call(L, 2, 0);
  };
  auto opened = run_protected(L, open, nullptr, false);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return rt;
}

std::expected<void, TemplateError> TemplateRuntime::protect_impl(void (*fn)(lua_State*, void*), void* arg) {
  return run_protected(lua_, fn, arg, true);
}

std::expected<void, TemplateError> TemplateRuntime::register_function(const std::string& name, lua_CFunction fn) {
  struct Args {
    const std::string* name;
    lua_CFunction fn;
  } args{&name, fn};
  // The engine's own code only: no watch needed.
  auto set = [](lua_State* L, void* p) {
    auto* a = static_cast<Args*>(p);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(a->fn));
    lua_pushcclosure(L, guarded_function, 1);
    lua_setglobal(L, a->name->c_str());
  };
  return run_protected(lua_, set, &args, false);
}

std::expected<std::string, TemplateError> TemplateRuntime::render(const CompiledTemplate& compiled, const Value& data) {
  return render_with(compiled, [&](lua_State* L) { push_value(L, data); });
}

std::expected<std::string, TemplateError> TemplateRuntime::render_impl(const CompiledTemplate& compiled,
                                                                       void (*push)(lua_State*, void*), void* arg) {
  struct State {
    const CompiledTemplate* compiled;
    void (*push)(lua_State*, void*);
    void* arg;
    std::string out;
    std::optional<TemplateError> error;
  } st{&compiled, push, arg, {}, std::nullopt};

  auto body = [](lua_State* L, void* p) {
    auto& st = *static_cast<State*>(p);
    // 1. ctx.
    push_and_check(L, st.push, st.arg);
    if (lua_type(L, 1) != LUA_TTABLE) {
      std::string_view from = lua_type(L, 1) == LUA_TNUMBER && lua_isinteger(L, 1) ? "integer" : luaL_typename(L, 1);
      st.error = TemplateError::Lua::conversion(from, "Table");
      return;
    }
    // 2. Its metatable, made anew.
    int status = luaL_loadbufferx(L, kContextMeta.data(), kContextMeta.size(), QUILL_CHUNK_NAME, "t");
    if (status != LUA_OK) lua_error(L);
    lua_pushcfunction(L, context_add);
    lua_call(L, 1, 1);
    lua_setmetatable(L, 1);
    // 3. The render function: code + "return " + name, read as one chunk without joining the texts.
    ChunkPieces pieces{{*st.compiled->code, "return ", *st.compiled->name}};
    status = lua_load(L, &ChunkPieces::read, &pieces, QUILL_CHUNK_NAME, "t");
    if (status == LUA_ERRSYNTAX) {
      std::size_t mlen = 0;
      const char* msg = lua_tolstring(L, -1, &mlen);
      st.error = TemplateError::Lua{TemplateError::Lua::Kind::Syntax, std::string(msg, mlen)};
      return;
    }
    if (status != LUA_OK) lua_error(L);
    lua_call(L, 0, 1);
    // 4. Call it with ctx.
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    int type = lua_type(L, -1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
      st.error = TemplateError::Lua::conversion(luaL_typename(L, -1), "String", "expected string or number");
      return;
    }
    std::size_t olen = 0;
    const char* out = lua_tolstring(L, -1, &olen);  // a number becomes its text (may raise: memory)
    std::string_view text(out, olen);
    if (!text::is_valid_utf8(text)) {
      st.error = TemplateError::Lua::conversion("string", "String", "invalid utf-8");
      return;
    }
    st.out.assign(text);
  };

  auto ran = protect_impl(body, &st);
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (st.error) return std::unexpected(std::move(*st.error));
  return std::move(st.out);
}

}  // namespace tarn::quill
