// `table.insert`, `table.remove` and `table.move` with a step budget.
//
// The library's forms shift or copy elements in C, for a count that a template chooses (the range of
// `move`, or the length a `__len` metamethod answers), with no instruction for the hook to count:
// table.move({}, 1, 1e18, 2) runs for ever. These forms behave as the library's (metamethods, argument checks
// and error texts included) and count their steps, so that the render's deadline stops them.
#include "quill/func/rt/sandbox.hpp"

namespace tarn::quill::detail {

namespace {

constexpr int kRead = 1;
constexpr int kWrite = 2;
constexpr int kLength = 4;

// A table, or a value whose metatable has the metamethods `what` needs; otherwise the "table expected" error.
void check_table(lua_State* L, int arg, int what) {
  if (lua_type(L, arg) == LUA_TTABLE) return;
  int n = 1;  // values to pop: the metatable and each field looked at
  auto has = [&](const char* key) {
    lua_pushstring(L, key);
    ++n;
    return lua_rawget(L, -n) != LUA_TNIL;
  };
  if (lua_getmetatable(L, arg) && (!(what & kRead) || has("__index")) && (!(what & kWrite) || has("__newindex")) &&
      (!(what & kLength) || has("__len"))) {
    lua_pop(L, n);
  } else {
    luaL_checktype(L, arg, LUA_TTABLE);
  }
}

lua_Integer length(lua_State* L, int arg, int what) {
  check_table(L, arg, what | kLength);
  return luaL_len(L, arg);
}

}  // namespace

int table_insert(lua_State* L) {
  lua_Integer e = length(L, 1, kRead | kWrite);
  e = static_cast<lua_Integer>(static_cast<lua_Unsigned>(e) + 1u);  // the first empty slot
  lua_Integer pos;
  switch (lua_gettop(L)) {
    case 2: pos = e; break;
    case 3: {
      pos = luaL_checkinteger(L, 2);
      luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(e), 2, "position out of bounds");
      StepBudget budget(sandbox_of(L));
      for (lua_Integer i = e; i > pos; --i) {
        budget.step(L);
        lua_geti(L, 1, i - 1);
        lua_seti(L, 1, i);
      }
      break;
    }
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
  }
  lua_seti(L, 1, pos);
  return 0;
}

int table_remove(lua_State* L) {
  lua_Integer size = length(L, 1, kRead | kWrite);
  lua_Integer pos = luaL_optinteger(L, 2, size);
  if (pos != size) {  // the library names argument 1 here
    luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 1,
                  "position out of bounds");
  }
  lua_geti(L, 1, pos);
  StepBudget budget(sandbox_of(L));
  for (; pos < size; ++pos) {
    budget.step(L);
    lua_geti(L, 1, pos + 1);
    lua_seti(L, 1, pos);
  }
  lua_pushnil(L);
  lua_seti(L, 1, pos);
  return 1;
}

int table_move(lua_State* L) {
  lua_Integer f = luaL_checkinteger(L, 2);
  lua_Integer e = luaL_checkinteger(L, 3);
  lua_Integer t = luaL_checkinteger(L, 4);
  int tt = !lua_isnoneornil(L, 5) ? 5 : 1;  // the destination table
  check_table(L, 1, kRead);
  check_table(L, tt, kWrite);
  if (e >= f) {
    luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
    lua_Integer n = e - f + 1;
    luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
    StepBudget budget(sandbox_of(L));
    // Forward unless the ranges overlap in one table with the destination after the source.
    if (t > e || t <= f || (tt != 1 && !lua_compare(L, 1, tt, LUA_OPEQ))) {
      for (lua_Integer i = 0; i < n; ++i) {
        budget.step(L);
        lua_geti(L, 1, f + i);
        lua_seti(L, tt, t + i);
      }
    } else {
      for (lua_Integer i = n - 1; i >= 0; --i) {
        budget.step(L);
        lua_geti(L, 1, f + i);
        lua_seti(L, tt, t + i);
      }
    }
  }
  lua_pushvalue(L, tt);
  return 1;
}

}  // namespace tarn::quill::detail
