/*
 * Turns urlencoded text into UTF-8 key/value pairs and decimal or boolean field values, and builds
 * the plain-text rejections that the decoding wrappers answer with. The `decode_value` overloads
 * read one field's text and report failure as returned text; an empty optional means success.
 */
#include "tarn_web/web/decode.hpp"

#include <fmt/format.h>

#include <limits>

#include "tarn_lib/error.hpp"
#include "util/text/unicode.hpp"

namespace tarn::web {
namespace {

// Appended once for each ill-formed run in `to_utf8_lossy`.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_as_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_as_blank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // Example: "%2B" gives 2*16+11 = 43, a literal "+" rather than a blank; the i += 2 skips
      // both digits.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Each maximal ill-formed subsequence becomes one U+FFFD, as the Unicode standard recommends.
std::string to_utf8_lossy(std::string text) {
  if (text::is_valid_utf8(text)) return text;
  std::string out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    // The second byte's range narrows after E0, ED, F0 and F4, so overlong forms, surrogates and
    // code points above U+10FFFF are rejected.
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
      need = 1;
    else if (c == 0xE0)
      need = 2, low = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
      need = 2;
    else if (c == 0xED)
      need = 2, high = 0x9F;
    else if (c == 0xF0)
      need = 3, low = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
      need = 3;
    else if (c == 0xF4)
      need = 3, high = 0x8F;
    // A lead byte outside every case leaves `need` at 0, so that byte alone becomes one
    // replacement.
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n) {
      auto b = static_cast<unsigned char>(text[j]);
      bool ok = got == 0 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++got;
      ++j;
    }
    // Example: "E2 82 41" has need 2 but got 1, so "E2 82" becomes one replacement and the scan
    // resumes at "41".
    if (need > 0 && got == need)
      out.append(text, i, need + 1);
    else
      out += replacement;
    // j stops at the first byte that did not fit, so that byte starts the next step rather than
    // being swallowed.
    i = j;
  }
  return out;
}

template <class T>
std::optional<std::string> read_unsigned(std::string_view text, T& out) {
  if (text.empty()) return lib::parse_int_text(lib::ParseIntError::Empty);
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return lib::parse_int_text(lib::ParseIntError::InvalidDigit);
  T value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return lib::parse_int_text(lib::ParseIntError::InvalidDigit);
    T digit = static_cast<T>(c - '0');
    // Checked before multiplying so the value never wraps. For uint16_t, 6553 followed by digit 5
    // gives 65535, while digit 6 gives (65535-6)/10 = 6552 < 6553, which is an overflow.
    if (value > (std::numeric_limits<T>::max() - digit) / 10)
      return lib::parse_int_text(lib::ParseIntError::PosOverflow);
    value = static_cast<T>(value * 10 + digit);
  }
  // `out` is written only on success, so a failed read leaves it as it was.
  out = value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_unsigned(std::string_view text, std::uint16_t& out) {
  return read_unsigned(text, out);
}

FormPairs parse_urlencoded(std::string_view text) {
  FormPairs pairs;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Key and value are each repaired after percent-decoding, so an escape such as "%FF" becomes a
    // replacement rather than an invalid byte.
    pairs.emplace_back(to_utf8_lossy(percent_decode(key, true)), to_utf8_lossy(percent_decode(value, true)));
  }
  return pairs;
}

namespace decode_detail {

std::optional<std::string> decode_value(std::string_view text, std::string& out) {
  out.assign(text);
  return std::nullopt;
}
std::optional<std::string> decode_value(std::string_view text, std::uint16_t& out) { return read_unsigned(text, out); }
std::optional<std::string> decode_value(std::string_view text, std::uint32_t& out) { return read_unsigned(text, out); }
std::optional<std::string> decode_value(std::string_view text, std::uint64_t& out) { return read_unsigned(text, out); }

std::optional<std::string> decode_value(std::string_view text, bool& out) {
  // Only the exact lower-case words are accepted; "True", "1" or "" fail.
  if (text == "true")
    out = true;
  else if (text == "false")
    out = false;
  else
    return std::string("provided string was not `true` or `false`");
  return std::nullopt;
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }
std::string field_failure(std::string_view name, std::string_view message) {
  return fmt::format("{}: {}", name, message);
}

}  // namespace decode_detail

Response query_rejection(std::string_view message) {
  return text_response(http::status::bad_request, fmt::format("Failed to deserialize query string: {}", message));
}

Response form_content_type_rejection() {
  return text_response(http::status::unsupported_media_type,
                       "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
}

Response form_body_rejection(const BodyError& error) {
  // Only a too-large body gets 413; every other read failure is a 400 with its own message.
  if (error.kind == BodyError::Kind::TooLarge)
    return text_response(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
  return text_response(http::status::bad_request, fmt::format("Failed to buffer the request body: {}", error.message));
}

Response form_decode_rejection(std::string_view message) {
  return text_response(http::status::unprocessable_entity, fmt::format("Failed to deserialize form body: {}", message));
}

bool has_form_content_type(const Request& request) {
  // A prefix test, so parameters such as "; charset=UTF-8" after the type still match.
  return request.header(http::field::content_type).starts_with("application/x-www-form-urlencoded");
}

}  // namespace tarn::web
