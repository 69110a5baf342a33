/*
 * Encodes bytes as Z85 text, five characters per big-endian four-byte group, with a short last
 * group padded and its leading characters replaced by '#'.
 */
#include "util/misc/z85.hpp"

#include <string_view>

namespace tarn {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

void append_group(std::string& out, std::uint32_t value) {
  char digits[5];
  for (int i = 4; i >= 0; --i) {
    digits[i] = kAlphabet[value % 85];
    value /= 85;
  }
  out.append(digits, 5);
}

}  // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 5 bytes reserve 10 characters.
  out.reserve((bytes.size() + 3) / 4 * 5);
  std::size_t pos = 0;
  for (; pos + 4 <= bytes.size(); pos += 4) {
    append_group(out, std::uint32_t{bytes[pos]} << 24 | std::uint32_t{bytes[pos + 1]} << 16 |
                          std::uint32_t{bytes[pos + 2]} << 8 | std::uint32_t{bytes[pos + 3]});
  }
  const std::size_t rest = bytes.size() - pos;
  if (rest == 0) return out;
  std::uint32_t value = 0;
  for (; pos < bytes.size(); ++pos) value = value << 8 | bytes[pos];
  const std::size_t start = out.size();
  append_group(out, value);
  // Bytes 0x01 0x02 give value 258 = 3·85 + 3, so "00033" here; its first two characters become
  // '#', giving "##033".
  out.replace(start, 4 - rest, 4 - rest, '#');
  return out;
}

}  // namespace tarn
