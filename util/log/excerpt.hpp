// How a log line quotes an outside input (a search keyword, a name as typed, a site's title or address,
// anything a remote site sent): at most its first 200 bytes, cut at a character boundary, then "…". Without
// the cap one request could put megabytes into every line it logs, on the console and in the log database.
// Pure; safe from any thread.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::log {

inline constexpr std::size_t excerpt_bytes = 200;

// An outside input as a log argument: `TARN_TRACE(target, "User `{}` signed in", log::excerpt(name))`.
// Formats (also with "{:?}") as the text itself when it has at most 200 bytes; otherwise as its longest head
// of at most 200 bytes that does not split a UTF-8 sequence, followed by "…".
struct Excerpt {
  std::string_view text;
};

inline Excerpt excerpt(std::string_view text) { return {text}; }

// Each text of a list of outside inputs as an excerpt, for `fmt::join` ("[{:?}]" quotes each one).
std::vector<Excerpt> excerpts(std::span<const std::string> texts);

// The part of `text` an excerpt shows: all of it, or the head that is followed by "…".
std::string_view excerpt_head(std::string_view text);

}  // namespace tarn::log

template <>
struct fmt::formatter<tarn::log::Excerpt> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(tarn::log::Excerpt excerpt, fmt::format_context& ctx) const;
};
