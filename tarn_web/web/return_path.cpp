/*
 * Checks the return path used after sign-in and sign-out, and encodes it for a header.
 * local_return_path falls back to "/" for a value that is absent, does not start with "/", starts
 * with "//" or "/\", or holds a control byte; location_value then percent-encodes blanks and
 * non-ASCII bytes.
 */
#include "tarn_web/web/return_path.hpp"

#include <fmt/format.h>

namespace tarn::web {
namespace {

bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C1 (U+0080 to U+009F) in UTF-8: 0xC2 followed by 0x80 to 0x9F.
    if (c == 0xC2 && i + 1 < s.size()) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::string local_return_path(const std::optional<std::string>& next) {
  if (!next || !next->starts_with('/')) return "/";
  // "/a" passes, "//host" and "/\host" give "/", and a lone "/" passes because its size is 1.
  if (next->size() > 1 && ((*next)[1] == '/' || (*next)[1] == '\\')) return "/";
  if (has_control_character(*next)) return "/";
  return *next;
}

std::string location_value(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    // "%" is copied as is, so "a b" becomes "a%20b" and an already encoded "%20" stays "%20"; byte
    // 0xC3 becomes "%C3".
    if (c == ' ' || c >= 0x80) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace tarn::web
