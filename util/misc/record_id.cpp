/*
 * Parses, prints and makes RecordIds. parse strips a braced wrapper or a "urn:uuid:" prefix and
 * hands the rest to parse_groups, which takes 32 hex digits or five hyphen-separated groups and
 * reports the first problem as a UuidError whose positions count from 1 across the stripped
 * prefix. make_record_id writes the milliseconds, fixed version and variant bits and a CRC of the
 * first 14 bytes over a random array; new_record_id draws that array from libsodium, initialised
 * once by random_bytes.
 */
#include "util/misc/record_id.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "util/misc/fatal.hpp"
#include "util/misc/time.hpp"
#include "util/text/unicode.hpp"

namespace tarn {
namespace {

// -1 marks any character that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks whole UTF-8 characters up to byte_pos, so the index counts characters, then decodes the
// character starting there for the message. Example: "12g" fails at byte 2, giving index 3, or 12
// after "urn:uuid:" with offset 9.
UuidError char_error(std::string_view s, std::size_t byte_pos, std::size_t offset) {
  // Positions are counted in characters from 1, after the optional prefix.
  std::size_t pos = 0;
  std::size_t index = 0;
  while (pos < byte_pos) {
    text::decode_utf8(s, pos);
    ++index;
  }
  std::string found;
  std::size_t p = byte_pos;
  text::append_utf8(found, text::decode_utf8(s, p));
  return {.kind = UuidError::Kind::Char, .found = found, .index = index + 1 + offset};
}

bool valid_char(char c) { return hex_value(c) >= 0 || c == '-'; }

std::expected<RecordId, UuidError> parse_groups(std::string_view s, std::size_t offset) {
  RecordId id;
  // Simple form: 32 hex digits.
  if (s.find('-') == std::string_view::npos) {
    for (std::size_t i = 0; i < s.size(); ++i)
      if (hex_value(s[i]) < 0) return std::unexpected(char_error(s, i, offset));
    if (s.size() != 32) return std::unexpected(UuidError{.kind = UuidError::Kind::SimpleLength, .index = s.size()});
    for (std::size_t i = 0; i < 16; ++i)
      id.bytes[i] = static_cast<std::uint8_t>(hex_value(s[2 * i]) * 16 + hex_value(s[2 * i + 1]));
    return id;
  }
  // The character check runs before the group checks, so a bad character wins over a wrong count
  // or length.
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!valid_char(s[i])) return std::unexpected(char_error(s, i, offset));
  static constexpr std::size_t lengths[5] = {8, 4, 4, 4, 12};
  std::size_t groups = 1;
  for (char c : s) groups += c == '-';
  // Example: "a-b-c" has two hyphens, so groups is 3 and the error reports 3.
  if (groups != 5) return std::unexpected(UuidError{.kind = UuidError::Kind::GroupCount, .index = groups});
  std::string digits;
  std::size_t group = 0;
  std::size_t start = 0;
  // i == s.size() acts as a hyphen after the last group, so the fifth group is checked and copied
  // too; with all five lengths right, digits holds exactly 32 hex digits.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '-') {
      if (i - start != lengths[group])
        return std::unexpected(UuidError{
            .kind = UuidError::Kind::GroupLength, .group = group, .expected = lengths[group], .length = i - start});
      digits.append(s.substr(start, i - start));
      ++group;
      start = i + 1;
    }
  }
  for (std::size_t i = 0; i < 16; ++i)
    id.bytes[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
  return id;
}

}  // namespace

std::string UuidError::text() const {
  switch (kind) {
    case Kind::Char:
      return fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{}` at {}",
          found, index);
    case Kind::GroupCount: return fmt::format("invalid group count: expected 5, found {}", index);
    case Kind::GroupLength:
      return fmt::format("invalid group length in group {}: expected {}, found {}", group, expected, length);
    case Kind::SimpleLength:
      return fmt::format("invalid length: expected length 32 for simple format, found {}", index);
    // Other, the default kind, gets the generic message below.
    case Kind::Other: break;
  }
  return "failed to parse a UUID";
}

std::string UuidError::debug() const { return fmt::format("Error({:?})", text()); }

std::string RecordId::text() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 groups, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0xF];
  }
  return out;
}

std::expected<RecordId, UuidError> RecordId::parse(std::string_view s) {
  // The braced form "{...}" and the "urn:uuid:" prefix wrap the hyphenated form.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
    auto inner = s.substr(1, 36);
    if (inner.find_first_of("{}") == std::string_view::npos) return parse_groups(inner, 1);
  }
  constexpr std::string_view prefix = "urn:uuid:";
  std::size_t offset = 0;
  if (s.starts_with(prefix)) {
    s.remove_prefix(prefix.size());
    offset = prefix.size();
  }
  // An empty text, or the prefix alone, is reported as the simple form with length 0.
  if (s.empty()) return std::unexpected(UuidError{.kind = UuidError::Kind::SimpleLength, .index = 0});
  return parse_groups(s, offset);
}

std::expected<RecordId, UuidError> RecordId::from_bytes(std::span<const std::uint8_t> b) {
  // A wrong length gives the default UuidError, kind Other, whose text is the generic message.
  if (b.size() != 16) return std::unexpected(UuidError{});
  RecordId id;
  std::copy(b.begin(), b.end(), id.bytes.begin());
  return id;
}

std::uint16_t crc16_dnp(std::span<const std::uint8_t> data) {
  // 0xA6BC is 0x3D65 bit-reversed: the reflected form of the polynomial.
  std::uint16_t crc = 0;
  for (std::uint8_t byte : data) {
    crc ^= byte;
    // Starting from 0, each byte is folded in least significant bit first with the reflected
    // polynomial; the result is inverted at the end.
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA6BC) : crc >> 1;
  }
  return static_cast<std::uint16_t>(crc ^ 0xFFFF);
}

void random_bytes(std::span<std::uint8_t> out) {
  // The function-local static runs sodium_init once, thread-safely, before the first draw; failure
  // is a fatal report.
  static const bool ready = [] {
    if (sodium_init() < 0) fatal("the secure random generator could not be initialised");
    return true;
  }();
  (void)ready;
  randombytes_buf(out.data(), out.size());
}

RecordId new_record_id(std::int64_t millis) {
  std::array<std::uint8_t, 16> random;
  random_bytes(random);
  return make_record_id(millis, random);
}

RecordId make_record_id(std::int64_t millis, const std::array<std::uint8_t, 16>& random) {
  RecordId id{random};
  auto ms = static_cast<std::uint64_t>(millis);
  // Bytes 0-5 take the low 48 bits of millis, most significant byte first.
  for (int i = 0; i < 6; ++i) id.bytes[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  // Byte 6 becomes exactly 0x80, dropping its random low bits; byte 8 keeps its low six random
  // bits under the top bits 10.
  id.bytes[6] = 0x80;
  id.bytes[8] = static_cast<std::uint8_t>(0x80 | (id.bytes[8] & 0x3F));
  // The CRC covers bytes 0-13 after the fixed bits are set and goes high byte first into bytes
  // 14-15, replacing their random bytes.
  std::uint16_t crc = crc16_dnp(std::span(id.bytes).first(14));
  id.bytes[14] = static_cast<std::uint8_t>(crc >> 8);
  id.bytes[15] = static_cast<std::uint8_t>(crc & 0xFF);
  return id;
}

std::string new_record_id_text() { return new_record_id(now_millis()).text(); }

}  // namespace tarn
