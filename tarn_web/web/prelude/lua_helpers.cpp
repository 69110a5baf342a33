/*
 * Implements the template helpers. Each Lua function checks its one argument with `text_arg` or
 * `integer_arg`, calls the same pure function the C++ callers use, and pushes one result. The two
 * escapes share writer templates, so a template's call builds into a Lua buffer while `url_enc`
 * and `js_str` build a std::string. `register_lua_helpers` walks the `helpers` table to set the
 * globals, and the Lua `to_datetime` asks the installable offset source at each call.
 */
#include "tarn_web/web/prelude/lua_helpers.hpp"

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include <atomic>
#include <chrono>

#include "tarn_lib/db/vod/request.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/reply.hpp"
#include "util/text/unicode.hpp"
#include "util/text/uri.hpp"

namespace tarn::web {
namespace {

// Null means no source is installed, and `lua_to_datetime` then asks `local_utc_offset`; the
// release store in `set_utc_offset_source` pairs with the acquire load there.
std::atomic<UtcOffsetSource> offset_source{nullptr};

// The instants from the start of the year -9999 to the end of the year 9999, UTC, in seconds.
constexpr std::int64_t min_seconds = -377'705'116'800;
constexpr std::int64_t max_seconds = 253'402'300'799;

// A path-and-query text split as a request target reads, or nothing when it does not read.
struct UriParts {
  std::string path;
  std::string query;
};

std::optional<UriParts> read_request_target(std::string_view text) {
  // The empty text, and a text of 65535 bytes or more, read as nothing, so the callers fall back
  // to splitting at the first "?".
  if (text.empty() || text.size() >= 65535) return std::nullopt;
  if (text.front() == '/') {
    auto origin = boost::urls::parse_origin_form(text);
    if (!origin) return std::nullopt;
    // The path and query are kept in their encoded form; percent escapes are not decoded.
    return UriParts{std::string(origin->encoded_path()), std::string(origin->encoded_query())};
  }
  if (auto absolute = text::read_absolute_uri(text); absolute && absolute->authority) {
    std::string path(absolute->path);
    return UriParts{path.empty() ? "/" : path, std::string(absolute->query.value_or(""))};
  }
  // A text that is only an authority gives an empty path and an empty query.
  if (text::read_uri_authority(text)) return UriParts{};
  return std::nullopt;
}

// --- the two escapes ---------------------------------------------------------------------------------------
// Each writes its pieces through `put`: a std::string for the callers in C++, the render's Lua buffer for a
// template, so that what a template asks for is built under the render's memory cap (js_str may write six
// bytes for one).

template <class Put>
void write_url_enc(std::string_view text, Put&& put) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // Unreserved characters go out in runs: an id or a channel code is one piece.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) continue;
    // For example, "a b" puts "a", then "%20" (0x20 >> 4 is 2 and 0x20 & 15 is 0), then "b" from
    // the final flush.
    if (i > run) put(text.substr(run, i - run));
    const char encoded[3] = {'%', hex[c >> 4], hex[c & 15]};
    put(std::string_view(encoded, 3));
    run = i + 1;
  }
  if (run < text.size()) put(text.substr(run));
}

template <class Put>
void write_js_str(std::string_view text, Put&& put) {
  static constexpr char hex[] = "0123456789ABCDEF";
  auto unicode_escape = [&](unsigned char c) {
    const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
    put(std::string_view(escaped, 6));
  };
  put("\"");
  // Characters that need no escape go out in runs.
  std::size_t run = 0;
  auto flush = [&](std::size_t end) {
    if (end > run) put(text.substr(run, end - run));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    switch (c) {
      case '\\': escape = "\\\\"; break;
      case '"': escape = "\\\""; break;
      case '\'': escape = "\\'"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      default: break;
    }
    if (escape != nullptr) {
      flush(i);
      put(escape);
      run = i + 1;
    } else if (c == '<' || c == '>' || c == '&' || c < 0x20 || c == 0x7f) {
      flush(i);
      unicode_escape(c);
      run = i + 1;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a line inside older script engines' string literals.
      flush(i);
      // This branch matches only the three-byte UTF-8 forms E2 80 A8 and E2 80 A9; the bound check
      // keeps both following reads inside the text.
      put(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      // Skipping the two continuation bytes makes the next run start after the whole character.
      i += 2;
      run = i + 1;
    }
  }
  flush(text.size());
  put("\"");
}

// --- argument rules ---------------------------------------------------------------------------------------

std::string_view text_arg(lua_State* L) {
  int type = lua_type(L, 1);
  // luaL_typeerror and luaL_argerror raise a Lua error and do not return. A number is accepted,
  // and lua_tolstring converts it to a string in place on the stack, so the view stays valid while
  // argument 1 remains there.
  if (type != LUA_TSTRING && type != LUA_TNUMBER) luaL_typeerror(L, 1, "string");
  std::size_t len = 0;
  const char* s = lua_tolstring(L, 1, &len);
  std::string_view text(s, len);
  if (!text::is_valid_utf8(text)) luaL_argerror(L, 1, "invalid utf-8");
  return text;
}

std::int64_t integer_arg(lua_State* L) {
  if (lua_type(L, 1) != LUA_TNUMBER) luaL_typeerror(L, 1, "integer");
  if (lua_isinteger(L, 1)) return lua_tointeger(L, 1);
  lua_Number n = lua_tonumber(L, 1);
  // Also false for NaN.
  if (!(n >= -9223372036854775808.0 && n < 9223372036854775808.0)) {
    luaL_argerror(L, 1, "number has no integer representation");
  }
  return static_cast<std::int64_t>(n);
}

void push_text(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); }

// --- the Lua functions ------------------------------------------------------------------------------------

int lua_count_vod(lua_State* L) {
  std::int64_t window = integer_arg(L);
  // The lambda wraps the reply handle the request supplies into the count message; any failed
  // count reads as 0.
  auto count = lib::request_vod_count([&](lib::CountReply reply) {
    return lib::VodMsg::Count{window, std::move(reply)};
  });
  std::uint64_t n = count.value_or(0);
  // A count beyond lua_Integer's range is pushed as a float rather than wrapping to a negative
  // value.
  if (n > static_cast<std::uint64_t>(std::numeric_limits<lua_Integer>::max())) {
    lua_pushnumber(L, static_cast<lua_Number>(n));
  } else {
    lua_pushinteger(L, static_cast<lua_Integer>(n));
  }
  return 1;
}

int lua_get_uri_path(lua_State* L) {
  push_text(L, get_uri_path(text_arg(L)));
  return 1;
}

int lua_get_uri_query(lua_State* L) {
  push_text(L, get_uri_query(text_arg(L)));
  return 1;
}

int lua_to_datetime(lua_State* L) {
  std::int64_t millis = integer_arg(L);
  UtcOffsetSource source = offset_source.load(std::memory_order_acquire);
  push_text(L, to_datetime(millis, source ? source() : local_utc_offset()));
  return 1;
}

// The escape written straight into a Lua buffer (the argument stays on the stack below it).
template <class Write>
int push_escaped(lua_State* L, Write write) {
  // Argument 1 stays on the stack below the buffer, which keeps the view returned by text_arg
  // alive while the buffer grows.
  std::string_view text = text_arg(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  write(text, [&](std::string_view piece) { luaL_addlstring(&b, piece.data(), piece.size()); });
  luaL_pushresult(&b);
  return 1;
}

int lua_url_enc(lua_State* L) {
  return push_escaped(L, [](std::string_view text, auto&& put) { write_url_enc(text, put); });
}

int lua_js_str(lua_State* L) {
  return push_escaped(L, [](std::string_view text, auto&& put) { write_js_str(text, put); });
}

struct Helper {
  const char* name;
  lua_CFunction fn;
};

constexpr Helper helpers[] = {
    {"count_vod", lua_count_vod},     {"get_uri_path", lua_get_uri_path}, {"get_uri_query", lua_get_uri_query},
    {"to_datetime", lua_to_datetime}, {"url_enc", lua_url_enc},           {"js_str", lua_js_str},
};

}  // namespace

AppResult<void> register_lua_helpers(quill::TemplateRuntime& rt) {
  // Registration stops at the first failure; any helpers already set stay set.
  for (const auto& helper : helpers) {
    if (auto set = rt.register_function(helper.name, helper.fn); !set) {
      return std::unexpected(AppError(AppError::Lua{set.error().text()}));
    }
  }
  return {};
}

std::string get_uri_path(std::string_view text) {
  if (auto parts = read_request_target(text)) return std::move(parts->path);
  auto mark = text.find('?');
  // Fallback for a text that reads as no request target: the part before the first "?", or the
  // empty text when there is no "?".
  return mark == std::string_view::npos ? std::string() : std::string(text.substr(0, mark));
}

std::string get_uri_query(std::string_view text) {
  if (auto parts = read_request_target(text)) return std::move(parts->query);
  auto mark = text.find('?');
  // The same fallback for the query: everything after the first "?", or the empty text.
  return mark == std::string_view::npos ? std::string() : std::string(text.substr(mark + 1));
}

std::string to_datetime(std::int64_t millis, std::optional<std::int32_t> offset_seconds) {
  using namespace std::chrono;
  // For example, -1500 ms gives -1 s, not -2.
  std::int64_t seconds = millis / 1000;  // toward zero
  if (seconds < min_seconds || seconds > max_seconds) return {};
  // Without an offset, `fallback_utc_offset` is used.
  std::int64_t local = seconds + offset_seconds.value_or(fallback_utc_offset);
  // Floor division for negative instants: with local = -1, day = -((1 + 86399) / 86400) = -1 and
  // in_day = 86399, which is 23:59:59 of the day before.
  std::int64_t day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  std::int64_t in_day = local - day * 86400;
  year_month_day date{sys_days{days{day}}};
  int year = static_cast<int>(date.year());
  // The year is checked again because the offset can carry an instant at either edge past year
  // 9999 or below year -9999.
  if (!date.ok() || year < -9999 || year > 9999) return {};
  // Negative years get width 5 so that the sign is counted in the padding: -42 prints as "-0042".
  return fmt::format("{:0{}}-{:02}-{:02} {:02}:{:02}:{:02}", year, year < 0 ? 5 : 4,
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), in_day / 3600,
                     in_day / 60 % 60, in_day % 60);
}

std::string url_enc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  write_url_enc(text, [&](std::string_view piece) { out += piece; });
  return out;
}

std::string js_str(std::string_view text) {
  std::string out;
  // The two extra bytes are the quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  write_js_str(text, [&](std::string_view piece) { out += piece; });
  return out;
}

void set_utc_offset_source(UtcOffsetSource source) { offset_source.store(source, std::memory_order_release); }

}  // namespace tarn::web
