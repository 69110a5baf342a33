/*
 * Turns page data into Lua values. `push_back` and `set` change a null Value into an Array or
 * Object on first use. `push_value` switches on the variant index in Storage order (nil, boolean,
 * integer, number, string, Array, Object) and recurses into tables, building them with raw sets so
 * that no metamethod runs.
 */
#include "quill/func/rt/value.hpp"

#include <lua.hpp>

namespace tarn::quill {

Value& Value::push_back(Value item) {
  if (is_null()) v_ = Array{};
  auto& a = std::get<Array>(v_);
  a.push_back(std::move(item));
  return a.back();
}

Value& Value::set(std::string key, Value item) {
  if (is_null()) v_ = Object{};
  auto& o = std::get<Object>(v_);
  o.emplace_back(std::move(key), std::move(item));
  return o.back().second;
}

// The cases follow the order of Storage's alternatives, so reordering the variant breaks this
// mapping; Array and Object both fall to the default, "table".
std::string_view Value::lua_type_name() const {
  switch (v_.index()) {
    case 0: return "nil";
    case 1: return "boolean";
    case 2: return "integer";
    case 3: return "number";
    case 4: return "string";
    default: return "table";
  }
}

namespace {

// lua_createtable takes int size hints, so larger sizes are cut to INT_MAX (3000000000 gives
// 2147483647); the hint only presizes the table and does not limit how many entries are set.
int clamp_size(std::size_t n) { return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n); }

}  // namespace

void push_value(lua_State* L, const Value& v) {
  // Each level of nesting holds up to three slots (the table, a key, a value) before recursing; a
  // tree deep enough to exhaust the stack raises this error instead of overflowing.
  luaL_checkstack(L, 3, "page data nested too deep");
  const auto& s = v.get();
  switch (s.index()) {
    case 0: lua_pushnil(L); return;
    case 1: lua_pushboolean(L, std::get<bool>(s) ? 1 : 0); return;
    case 2: lua_pushinteger(L, static_cast<lua_Integer>(std::get<std::int64_t>(s))); return;
    case 3: lua_pushnumber(L, static_cast<lua_Number>(std::get<double>(s))); return;
    case 4: {
      const auto& str = std::get<std::string>(s);
      lua_pushlstring(L, str.data(), str.size());
      return;
    }
    case 5: {
      const auto& a = std::get<Value::Array>(s);
      lua_createtable(L, clamp_size(a.size()), 0);
      lua_Integer i = 0;
      for (const auto& item : a) {
        push_value(L, item);
        // The index counts every element, nulls included, so a null pushes nil at its position and
        // leaves a hole rather than shifting later elements down.
        lua_rawseti(L, -2, ++i);
      }
      return;
    }
    default: {
      const auto& o = std::get<Value::Object>(s);
      lua_createtable(L, 0, clamp_size(o.size()));
      for (const auto& [key, item] : o) {
        lua_pushlstring(L, key.data(), key.size());
        push_value(L, item);
        // A raw set with a nil value adds no entry, so a null entry is absent; a repeated key
        // overwrites the earlier one.
        lua_rawset(L, -3);
      }
      return;
    }
  }
}

}  // namespace tarn::quill
