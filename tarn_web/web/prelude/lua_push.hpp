// The one conversion of page data into Lua: `push_lua` puts any page record on a Lua stack as a table.
//
//   record (described with BOOST_DESCRIBE_STRUCT)  → a table keyed by the field names, created with room for
//                                                    that many entries, fields stored in declaration order
//   std::vector<T>                                 → a sequence 1..n, created with room for n array entries
//   std::map<std::string, T>                       → a table keyed by the texts
//   std::string                                    → a string, byte for byte
//   bool                                           → a boolean
//   integers                                       → an integer; an unsigned 64-bit value above INT64_MAX
//                                                    becomes a float
//
// Page data holds no optional value and no floating-point number, so there is nothing else to convert.
// `push_lua` allocates in the Lua state and may raise a Lua error (out of memory): call it inside
// `TemplateRuntime::protect` or `render_with`, on the thread that owns the state.
#pragma once

#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>
#include <lua.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace tarn::web {

template <class T>
struct LuaPusher;

template <class T>
void push_lua(lua_State* L, const T& value) {
  LuaPusher<T>::push(L, value);
}

namespace detail {

inline int table_room(std::size_t n) { return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n); }

template <class T>
concept DescribedRecord = boost::describe::has_describe_members<T>::value;

}  // namespace detail

template <>
struct LuaPusher<std::string> {
  static void push(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); }
};

template <>
struct LuaPusher<bool> {
  static void push(lua_State* L, bool b) { lua_pushboolean(L, b ? 1 : 0); }
};

template <std::integral I>
requires(!std::same_as<I, bool>) struct LuaPusher<I> {
  static void push(lua_State* L, I i) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (i > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        lua_pushnumber(L, static_cast<lua_Number>(i));
        return;
      }
    }
    lua_pushinteger(L, static_cast<lua_Integer>(i));
  }
};

template <class T>
struct LuaPusher<std::vector<T>> {
  static void push(lua_State* L, const std::vector<T>& list) {
    luaL_checkstack(L, 2, "page data nested too deep");
    lua_createtable(L, detail::table_room(list.size()), 0);
    lua_Integer index = 0;
    for (const auto& item : list) {
      push_lua(L, item);
      lua_rawseti(L, -2, ++index);
    }
  }
};

template <class T>
struct LuaPusher<std::map<std::string, T>> {
  static void push(lua_State* L, const std::map<std::string, T>& map) {
    luaL_checkstack(L, 3, "page data nested too deep");
    lua_createtable(L, 0, detail::table_room(map.size()));
    for (const auto& entry : map) {
      push_lua(L, entry.first);
      push_lua(L, entry.second);
      lua_rawset(L, -3);
    }
  }
};

template <detail::DescribedRecord T>
struct LuaPusher<T> {
  static void push(lua_State* L, const T& record) {
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    luaL_checkstack(L, 3, "page data nested too deep");
    lua_createtable(L, 0, static_cast<int>(boost::mp11::mp_size<Members>::value));
    boost::mp11::mp_for_each<Members>([&](auto member) {
      lua_pushstring(L, member.name);
      push_lua(L, record.*member.pointer);
      lua_rawset(L, -3);
    });
  }
};

}  // namespace tarn::web
