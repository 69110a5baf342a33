// The functions the system lends to templates, set as globals of each render's Lua state by
// `register_lua_helpers`, in this order: `count_vod`, `get_uri_path`, `get_uri_query`, `to_datetime`,
// `url_enc`, `js_str`. Each takes one argument (more are ignored) and returns one value.
//
//   count_vod(window ms)   the live video records updated within the window (all below 1); 0 on any failure
//   get_uri_path(text)     the path of a path-and-query text
//   get_uri_query(text)    its query, without the "?"
//   to_datetime(ms)        "YYYY-MM-DD HH:MM:SS" in the local offset of the current moment, or ""
//   url_enc(text)          every byte but A-Z a-z 0-9 - . _ ~ percent-encoded (upper-case hex): for a value
//                          inside a link
//   js_str(text)           a complete JavaScript string literal, quotes included, that no value can end and
//                          that cannot end a script element: for a value inside a script
//
// Arguments: a text is a Lua string of valid UTF-8 or a number (taken as its text); an integer is a Lua
// integer or a float in [-2^63, 2^63), cut toward zero. Anything else (nil, a boolean, a table, a digit
// string for an integer) raises a Lua error naming argument 1, which fails the render.
//
// Thread contract: the Lua functions run on the thread of the render; `count_vod` blocks it on the video
// worker, so renders run on the blocking pool. The pure functions below are safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quill/quill.hpp"
#include "tarn_web/func/error.hpp"

namespace tarn::web {

// Sets the six globals. A function that cannot be created or set: AppError::Lua with the Lua error's text.
AppResult<void> register_lua_helpers(quill::TemplateRuntime& rt);

std::string get_uri_path(std::string_view text);
std::string get_uri_query(std::string_view text);
// `offset_seconds`: the local offset from UTC; none gives +08:00.
std::string to_datetime(std::int64_t millis, std::optional<std::int32_t> offset_seconds);
std::string url_enc(std::string_view text);
std::string js_str(std::string_view text);

// Where `to_datetime` (the Lua function) takes the offset of the current moment from, asked at every call:
// the operating system's time-zone setting unless a test installs its own (nullptr restores it).
using UtcOffsetSource = std::optional<std::int32_t> (*)();
void set_utc_offset_source(UtcOffsetSource source);

}  // namespace tarn::web
