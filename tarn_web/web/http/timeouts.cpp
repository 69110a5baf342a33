#include "tarn_web/web/http/timeouts.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace tarn::web {
namespace {

// An hour: longer than any test waits, short enough that a limit set by mistake still ends.
constexpr std::uint64_t longest_ms = 3'600'000;

// The milliseconds `variable` sets, `fallback` when it is unset.
std::expected<std::chrono::milliseconds, std::string> milliseconds_setting(const char* variable,
                                                                           std::chrono::milliseconds fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return fallback;
  std::string_view text(value);
  std::uint64_t ms = 0;
  auto parsed = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || ms < 1 || ms > longest_ms)
    return std::unexpected(fmt::format("{} must be a whole number of milliseconds from 1 to {}", variable, longest_ms));
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::expected<RequestTimeouts, std::string> RequestTimeouts::from_environment() {
  RequestTimeouts timeouts;
  auto request = milliseconds_setting("TARN_TEST_REQUEST_TIMEOUT_MS", timeouts.request);
  if (!request) return std::unexpected(std::move(request.error()));
  timeouts.request = *request;
  auto grace = milliseconds_setting("TARN_TEST_BODY_GRACE_MS", timeouts.body_grace);
  if (!grace) return std::unexpected(std::move(grace.error()));
  timeouts.body_grace = *grace;
  return timeouts;
}

}  // namespace tarn::web
