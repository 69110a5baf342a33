// RecordId: 16 bytes laid out like a version-8 UUID (48-bit Unix milliseconds, version and variant bits,
// random bits, CRC-16/DNP of bytes 0-13 in bytes 14-15), stored as a BLOB, shown as lower-case hyphenated
// text. Values are plain data; making ids is safe from any thread (each thread has its own generator).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tarn {

// Why a text did not parse as an id; `text()` is the parser's message.
struct UuidError {
  enum class Kind { Char, GroupCount, GroupLength, SimpleLength, Other };
  Kind kind = Kind::Other;
  std::string found{};       // Char: the character found
  std::size_t index = 0;     // Char: its position (from 1); GroupCount: the count; SimpleLength: the length
  std::size_t group = 0;     // GroupLength: the group, from 0
  std::size_t expected = 0;  // GroupLength: the length expected
  std::size_t length = 0;    // GroupLength: the length found
  std::string text() const;
  std::string debug() const;
  bool operator==(const UuidError&) const = default;
};

struct RecordId {
  std::array<std::uint8_t, 16> bytes{};

  std::string text() const;
  static std::expected<RecordId, UuidError> parse(std::string_view s);
  // The id of a 16-byte BLOB; any other length is no id.
  static std::expected<RecordId, UuidError> from_bytes(std::span<const std::uint8_t> b);

  auto operator<=>(const RecordId&) const = default;
};

// CRC-16/DNP (poly 0x3D65, reflected, final XOR 0xFFFF); check value of "123456789" is 0xEA82.
std::uint16_t crc16_dnp(std::span<const std::uint8_t> data);

RecordId new_record_id(std::int64_t millis);
// The id of `millis` whose random bits are taken from `random` (bytes 6 and 8 keep their fixed bits, bytes
// 14-15 are overwritten by the CRC): `new_record_id` with the generator's bytes given.
RecordId make_record_id(std::int64_t millis, const std::array<std::uint8_t, 16>& random);
std::string new_record_id_text();

// Fills `out` from the secure generator (libsodium), safe from any thread.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace tarn

template <>
struct std::hash<tarn::RecordId> {
  std::size_t operator()(const tarn::RecordId& id) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(id.bytes.data()), 16));
  }
};
