/*
 * Reads one environment variable as a whole count of milliseconds and checks it against a range,
 * giving nullopt when unset and a message when out of form or range.
 */
#include "util/misc/test_setting.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tarn {

std::expected<std::optional<std::chrono::milliseconds>, std::string> milliseconds_test_setting(
    const char* variable, std::chrono::milliseconds least) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  std::uint64_t ms = 0;
  auto parsed = std::from_chars(text.data(), text.data() + text.size(), ms);
  const auto lowest = static_cast<std::uint64_t>(least.count());
  const auto highest = static_cast<std::uint64_t>(longest_test_setting.count());
  // from_chars takes no sign or space for an unsigned count, so "-5", "" and "10ms" all fail here,
  // by error code or by unread text.
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || ms < lowest || ms > highest)
    return std::unexpected(
        fmt::format("{} must be a whole number of milliseconds from {} to {}", variable, lowest, highest));
  return std::chrono::milliseconds(ms);
}

}  // namespace tarn
