// The string library's pattern functions (`find`, `match`, `gmatch`, `gsub`) with a step budget.
//
// The library's matcher backtracks inside C, where no instruction hook fires: a pattern such as
// string.rep("a*", 20) .. "b" against 5000 "a"s takes polynomial time. This matcher follows Lua 5.4's pattern
// language and results exactly (captures, position captures, back references, %b, %f, anchors, the empty
// match rules of gmatch and gsub, every error text) and counts its steps, so that the render's deadline stops
// it. A plain find uses memmem, which is linear where the library's search is not.
#include "quill/func/rt/sandbox.hpp"

#include <cctype>
#include <cstring>
#include <new>
#include <string_view>

namespace tarn::quill::detail {

namespace {

constexpr int kMaxCaptures = 32;     // the library's limit on captures
constexpr int kMaxMatchDepth = 200;  // the library's limit on nested matching calls
constexpr char kEscape = '%';
constexpr std::string_view kSpecials = "^$*+?.([%-";
constexpr std::ptrdiff_t kCaptureUnfinished = -1;
constexpr std::ptrdiff_t kCapturePosition = -2;

int uchar(char c) { return static_cast<unsigned char>(c); }

bool match_class(int c, int cl) {
  bool res;
  switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'g': res = std::isgraph(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = c == 0; break;  // deprecated, still understood
    default: return cl == c;
  }
  return std::isupper(cl) ? !res : res;
}

// A set "[...]" from its "[" at `p` to its "]" at `end`.
bool match_bracket_class(int c, const char* p, const char* end) {
  bool found = true;
  if (*(p + 1) == '^') {
    found = false;
    ++p;
  }
  while (++p < end) {
    if (*p == kEscape) {
      ++p;
      if (match_class(c, uchar(*p))) return found;
    } else if (*(p + 1) == '-' && p + 2 < end) {
      p += 2;
      if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return found;
    } else if (uchar(*p) == c) {
      return found;
    }
  }
  return !found;
}

// Position arguments: negative counts from the end, 0 and positions before the start are 1.
std::size_t relative_position(lua_Integer pos, std::size_t len) {
  if (pos > 0) return static_cast<std::size_t>(pos);
  if (pos == 0) return 1;
  if (pos < -static_cast<lua_Integer>(len)) return 1;
  return len + static_cast<std::size_t>(pos) + 1;
}

// One matching of a subject against a pattern. Subject and pattern are Lua strings, so the byte just past
// either end is a NUL that may be read, as the library reads it.
struct Matcher {
  struct Capture {
    const char* init;
    std::ptrdiff_t len;  // or kCaptureUnfinished, kCapturePosition
  };

  const char* src_init;
  const char* src_end;
  const char* p_end;
  lua_State* L;
  StepBudget budget;
  int depth_left;
  int level;
  Capture capture[kMaxCaptures];

  Matcher(lua_State* state, const char* s, std::size_t ls, const char* p, std::size_t lp)
      : src_init(s),
        src_end(s + ls),
        p_end(p + lp),
        L(state),
        budget(sandbox_of(state)),
        depth_left(kMaxMatchDepth),
        level(0) {}

  // Every call into the matcher goes through here, with no captures and its whole depth allowance: an error
  // raised inside `match` leaves both where the recursion was, and a gmatch iterator keeps its matcher across
  // calls, so a spent count would let the next call recurse without bound. The step budget is the render's
  // and carries on.
  const char* match_anew(const char* s, const char* p) {
    level = 0;
    depth_left = kMaxMatchDepth;
    return match(s, p);
  }

  int check_capture(int l) {
    l -= '1';
    if (l < 0 || l >= level || capture[l].len == kCaptureUnfinished) {
      return luaL_error(L, "invalid capture index %%%d", l + 1);
    }
    return l;
  }

  int capture_to_close() {
    for (int l = level - 1; l >= 0; --l) {
      if (capture[l].len == kCaptureUnfinished) return l;
    }
    return luaL_error(L, "invalid pattern capture");
  }

  // The end of the single-character class at `p`.
  const char* class_end(const char* p) {
    switch (*p++) {
      case kEscape:
        if (p == p_end) luaL_error(L, "malformed pattern (ends with '%%')");
        return p + 1;
      case '[':
        if (*p == '^') ++p;
        do {  // the first character is never the closing bracket
          if (p == p_end) luaL_error(L, "malformed pattern (missing ']')");
          if (*(p++) == kEscape && p < p_end) ++p;
        } while (*p != ']');
        return p + 1;
      default: return p;
    }
  }

  bool single_match(const char* s, const char* p, const char* ep) const {
    if (s >= src_end) return false;
    int c = uchar(*s);
    switch (*p) {
      case '.': return true;
      case kEscape: return match_class(c, uchar(*(p + 1)));
      case '[': return match_bracket_class(c, p, ep - 1);
      default: return uchar(*p) == c;
    }
  }

  const char* match_balance(const char* s, const char* p) {
    if (p >= p_end - 1) luaL_error(L, "malformed pattern (missing arguments to '%%b')");
    if (*s != *p) return nullptr;
    char open = *p, close = *(p + 1);
    int depth = 1;
    while (++s < src_end) {
      budget.step(L);
      if (*s == close) {
        if (--depth == 0) return s + 1;
      } else if (*s == open) {
        ++depth;
      }
    }
    return nullptr;
  }

  const char* max_expand(const char* s, const char* p, const char* ep) {
    std::ptrdiff_t i = 0;
    while (single_match(s + i, p, ep)) {
      budget.step(L);
      ++i;
    }
    for (; i >= 0; --i) {  // the longest first
      if (const char* res = match(s + i, ep + 1)) return res;
    }
    return nullptr;
  }

  const char* min_expand(const char* s, const char* p, const char* ep) {
    for (;;) {
      if (const char* res = match(s, ep + 1)) return res;
      if (!single_match(s, p, ep)) return nullptr;
      ++s;
    }
  }

  const char* start_capture(const char* s, const char* p, std::ptrdiff_t what) {
    if (level >= kMaxCaptures) luaL_error(L, "too many captures");
    capture[level].init = s;
    capture[level].len = what;
    ++level;
    const char* res = match(s, p);
    if (res == nullptr) --level;
    return res;
  }

  const char* end_capture(const char* s, const char* p) {
    int l = capture_to_close();
    capture[l].len = s - capture[l].init;
    const char* res = match(s, p);
    if (res == nullptr) capture[l].len = kCaptureUnfinished;
    return res;
  }

  const char* match_capture(const char* s, int l) {
    l = check_capture(l);
    auto len = static_cast<std::size_t>(capture[l].len);
    if (static_cast<std::size_t>(src_end - s) >= len && std::memcmp(capture[l].init, s, len) == 0) return s + len;
    return nullptr;
  }

  // The end of the match of pattern `p` at `s`, or nullptr.
  const char* match(const char* s, const char* p) {
    if (depth_left-- == 0) luaL_error(L, "pattern too complex");
    budget.step(L);
    while (p != p_end) {  // each `continue` is a tail call
      switch (*p) {
        case '(':
          s = *(p + 1) == ')' ? start_capture(s, p + 2, kCapturePosition) : start_capture(s, p + 1, kCaptureUnfinished);
          break;
        case ')': s = end_capture(s, p + 1); break;
        case '$':
          if (p + 1 != p_end) goto single;
          s = s == src_end ? s : nullptr;
          break;
        case kEscape:
          switch (*(p + 1)) {
            case 'b':
              s = match_balance(s, p + 2);
              if (s != nullptr) {
                p += 4;
                continue;
              }
              break;
            case 'f': {
              p += 2;
              if (*p != '[') luaL_error(L, "missing '[' after '%%f' in pattern");
              const char* ep = class_end(p);
              int previous = s == src_init ? '\0' : uchar(*(s - 1));
              if (!match_bracket_class(previous, p, ep - 1) && match_bracket_class(uchar(*s), p, ep - 1)) {
                p = ep;
                continue;
              }
              s = nullptr;
              break;
            }
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
              s = match_capture(s, uchar(*(p + 1)));
              if (s != nullptr) {
                p += 2;
                continue;
              }
              break;
            default: goto single;
          }
          break;
        default:
        single : {
          const char* ep = class_end(p);
          if (!single_match(s, p, ep)) {
            if (*ep == '*' || *ep == '?' || *ep == '-') {  // accepts the empty match
              p = ep + 1;
              continue;
            }
            s = nullptr;
            break;
          }
          switch (*ep) {
            case '?':
              if (const char* res = match(s + 1, ep + 1)) {
                s = res;
                break;
              }
              p = ep + 1;
              continue;
            case '+': s = max_expand(s + 1, p, ep); break;
            case '*': s = max_expand(s, p, ep); break;
            case '-': s = min_expand(s, p, ep); break;
            default:
              ++s;
              p = ep;
              continue;
          }
          break;
        }
      }
      break;
    }
    ++depth_left;
    return s;
  }

  // Capture `i` (the whole match s..e when there are no captures and i is 0): pushes a position capture and
  // returns kCapturePosition, else sets `cap` and returns the length.
  std::ptrdiff_t get_capture(int i, const char* s, const char* e, const char** cap) {
    if (i >= level) {
      if (i != 0) luaL_error(L, "invalid capture index %%%d", i + 1);
      *cap = s;
      return e - s;
    }
    std::ptrdiff_t len = capture[i].len;
    *cap = capture[i].init;
    if (len == kCaptureUnfinished) {
      luaL_error(L, "unfinished capture");
    } else if (len == kCapturePosition) {
      lua_pushinteger(L, (capture[i].init - src_init) + 1);
    }
    return len;
  }

  void push_capture(int i, const char* s, const char* e) {
    const char* cap = nullptr;
    std::ptrdiff_t len = get_capture(i, s, e, &cap);
    if (len != kCapturePosition) lua_pushlstring(L, cap, static_cast<std::size_t>(len));
  }

  // Pushes every capture, or the whole match when there is none and `s` is given; returns their number.
  int push_captures(const char* s, const char* e) {
    int n = (level == 0 && s != nullptr) ? 1 : level;
    luaL_checkstack(L, n, "too many captures");
    for (int i = 0; i < n; ++i) push_capture(i, s, e);
    return n;
  }
};

int find_aux(lua_State* L, bool find) {
  std::size_t ls = 0, lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  std::size_t init = relative_position(luaL_optinteger(L, 3, 1), ls) - 1;
  if (init > ls) {
    luaL_pushfail(L);
    return 1;
  }
  if (find && (lua_toboolean(L, 4) || std::string_view(p, lp).find_first_of(kSpecials) == std::string_view::npos)) {
    if (const void* found = ::memmem(s + init, ls - init, p, lp)) {
      std::ptrdiff_t at = static_cast<const char*>(found) - s;
      lua_pushinteger(L, at + 1);
      lua_pushinteger(L, at + static_cast<lua_Integer>(lp));
      return 2;
    }
  } else {
    const char* s1 = s + init;
    bool anchor = *p == '^';
    if (anchor) {
      ++p;
      --lp;
    }
    Matcher m(L, s, ls, p, lp);
    do {
      if (const char* e = m.match_anew(s1, p)) {
        if (find) {
          lua_pushinteger(L, (s1 - s) + 1);
          lua_pushinteger(L, e - s);
          return m.push_captures(nullptr, nullptr) + 2;
        }
        return m.push_captures(s1, e);
      }
    } while (s1++ < m.src_end && !anchor);
  }
  luaL_pushfail(L);
  return 1;
}

// The state of a gmatch iterator, kept in a userdata beside the subject and pattern (its upvalues).
struct GMatch {
  const char* src;
  const char* p;
  const char* last_match;
  Matcher m;
};

int gmatch_step(lua_State* L) {
  auto* gm = static_cast<GMatch*>(lua_touserdata(L, lua_upvalueindex(3)));
  gm->m.L = L;
  for (const char* src = gm->src; src <= gm->m.src_end; ++src) {
    const char* e = gm->m.match_anew(src, gm->p);
    if (e != nullptr && e != gm->last_match) {
      gm->src = gm->last_match = e;
      return gm->m.push_captures(src, e);
    }
  }
  return 0;
}

// Appends the replacement text (argument 3) for the match s..e, with %0-%9 and %%.
void add_replacement_text(Matcher& m, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = m.L;
  std::size_t l = 0;
  const char* news = lua_tolstring(L, 3, &l);
  const char* p;
  while ((p = static_cast<const char*>(std::memchr(news, kEscape, l))) != nullptr) {
    luaL_addlstring(b, news, static_cast<std::size_t>(p - news));
    ++p;
    if (*p == kEscape) {
      luaL_addchar(b, *p);
    } else if (*p == '0') {
      luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
    } else if (std::isdigit(uchar(*p))) {
      const char* cap = nullptr;
      std::ptrdiff_t len = m.get_capture(*p - '1', s, e, &cap);
      if (len == kCapturePosition) {
        luaL_addvalue(b);
      } else {
        luaL_addlstring(b, cap, static_cast<std::size_t>(len));
      }
    } else {
      luaL_error(L, "invalid use of '%c' in replacement string", kEscape);
    }
    l -= static_cast<std::size_t>(p + 1 - news);
    news = p + 1;
  }
  luaL_addlstring(b, news, l);
}

// Appends the replacement of the match s..e; false when the original text was kept.
bool add_value(Matcher& m, luaL_Buffer* b, const char* s, const char* e, int repl_type) {
  lua_State* L = m.L;
  switch (repl_type) {
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      int n = m.push_captures(s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      m.push_capture(0, s, e);
      lua_gettable(L, 3);
      break;
    default: add_replacement_text(m, b, s, e); return true;
  }
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
    return false;
  }
  if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
  return true;
}

}  // namespace

int string_find(lua_State* L) { return find_aux(L, true); }

int string_match(lua_State* L) { return find_aux(L, false); }

int string_gmatch(lua_State* L) {
  std::size_t ls = 0, lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  std::size_t init = relative_position(luaL_optinteger(L, 3, 1), ls) - 1;
  lua_settop(L, 2);  // the subject and pattern stay alive as upvalues
  void* memory = lua_newuserdatauv(L, sizeof(GMatch), 0);
  if (init > ls) init = ls + 1;  // matches nothing, without pointing past the end
  new (memory) GMatch{s + init, p, nullptr, Matcher(L, s, ls, p, lp)};
  lua_pushcclosure(L, gmatch_step, 3);
  return 1;
}

int string_gsub(lua_State* L) {
  std::size_t srcl = 0, lp = 0;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checklstring(L, 2, &lp);
  const char* last_match = nullptr;
  int repl_type = lua_type(L, 3);
  lua_Integer max_s = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
  bool anchor = *p == '^';
  lua_Integer n = 0;
  bool changed = false;
  luaL_argexpected(
      L, repl_type == LUA_TNUMBER || repl_type == LUA_TSTRING || repl_type == LUA_TFUNCTION || repl_type == LUA_TTABLE,
      3, "string/function/table");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  if (anchor) {
    ++p;
    --lp;
  }
  Matcher m(L, src, srcl, p, lp);
  while (n < max_s) {
    const char* e = m.match_anew(src, p);
    if (e != nullptr && e != last_match) {
      ++n;
      changed = add_value(m, &b, src, e, repl_type) || changed;
      src = last_match = e;
    } else if (src < m.src_end) {
      luaL_addchar(&b, *src++);
    } else {
      break;
    }
    if (anchor) break;
  }
  if (!changed) {
    lua_pushvalue(L, 1);
  } else {
    luaL_addlstring(&b, src, static_cast<std::size_t>(m.src_end - src));
    luaL_pushresult(&b);
  }
  lua_pushinteger(L, n);
  return 2;
}

}  // namespace tarn::quill::detail
