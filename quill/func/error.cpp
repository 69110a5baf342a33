/*
 * Turns template errors into text. `TemplateError::Lua::conversion` builds a conversion message,
 * and `TemplateError::text` picks one wording per error variant. For parse errors, `text` quotes
 * the failing input with `debug_quote` and names the parse kind with `parse_kind_name`.
 */
#include "quill/func/error.hpp"

#include "util/misc/overload.hpp"
#include "util/text/unicode.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace tarn::quill {

TemplateError::Lua TemplateError::Lua::conversion(std::string_view from, std::string_view to, std::string_view reason) {
  std::string text = fmt::format("error converting Lua {} to {}", from, to);
  // The reason is added in parentheses only when it is non-empty, so an empty reason leaves just
  // the from/to phrase.
  if (!reason.empty()) text += fmt::format(" ({})", reason);
  return Lua{Kind::Conversion, std::move(text)};
}

std::string_view parse_kind_name(TemplateError::Parse::Kind kind) {
  switch (kind) {
    case TemplateError::Parse::Kind::Fail: return "Fail";
    case TemplateError::Parse::Kind::TakeTill1: return "TakeTill1";
  }
  // Reached only for a kind value outside the two listed enumerators.
  return "Fail";
}

std::string debug_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    // One scalar value, or one byte that is not part of a well-formed sequence (shown as U+FFFD).
    auto c0 = static_cast<unsigned char>(s[pos]);
    // The sequence length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx
    // gives 3, 11110xxx gives 4; continuation bytes and 0xF8 and above give 0.
    std::size_t n = c0 < 0x80 ? 1 : (c0 & 0xE0) == 0xC0 ? 2 : (c0 & 0xF0) == 0xE0 ? 3 : (c0 & 0xF8) == 0xF0 ? 4 : 0;
    char32_t c;
    if (n == 0 || pos + n > s.size() || !text::is_valid_utf8(s.substr(pos, n))) {
      c = U'\uFFFD';
      // Only one byte is consumed, so a three-byte lead cut off by the end of the string yields
      // one U+FFFD, and each trailing byte is then judged on its own.
      pos += 1;
    } else {
      // The loop relies on this call to move `pos` past the sequence it decodes.
      c = text::decode_utf8(s, pos);
    }
    switch (c) {
      // `continue` here restarts the while loop, so these characters skip the generic escape check
      // below.
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (text::needs_debug_escape(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      text::append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

std::string TemplateError::text() const {
  return std::visit(Overload{
                        [](const Lua& e) -> std::string {
                          switch (e.kind) {
                            case Lua::Kind::Syntax: return "syntax error: " + e.message;
                            case Lua::Kind::Runtime: return "runtime error: " + e.message;
                            case Lua::Kind::Memory: return "memory error: " + e.message;
                            case Lua::Kind::Conversion: break;
                          }
                          // Conversion messages already say what failed, so they are returned
                          // without a prefix.
                          return e.message;
                        },
                        [](const Io& e) { return fmt::format("Io Error: {} {}", e.error, e.path); },
                        [](const CircularExtending& e) { return "Circular extending: " + e.path; },
                        [](const CircularIncluding& e) { return "Circular including: " + e.path; },
                        [](const UnexpectedClosingDelimiter& e) {
                          return fmt::format("Unexpected closing delimiter: `{}` in `{}`", e.tag, e.path);
                        },
                        [](const UnclosedDelimiter& e) { return fmt::format("Unclosed delimiter: `{}`", e.path); },
                        [](const CodeTooLarge& e) {
                          return fmt::format("Compiled code too large: more than {} bytes of Lua for `{}`", e.limit,
                                             e.path);
                        },
                        [](const Parse& e) {
                          // Doubled braces print literal braces around the parse fields.
                          return fmt::format("Parsing Error: Error {{ input: {}, code: {} }}", debug_quote(e.input),
                                             parse_kind_name(e.kind));
                        },
                    },
                    value_);
}

}  // namespace tarn::quill
