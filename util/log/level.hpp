// Log levels and level filters, with their names. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarn::log {

// The number is what the log database stores: 1 error … 5 trace; a larger number is more verbose.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The most verbose level let through; Off lets nothing through.
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline bool passes(Level level, LevelFilter filter) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// "off", "error", "warn", "info", "debug" or "trace", in any case.
std::optional<LevelFilter> parse_level_filter(std::string_view name);

}  // namespace tarn::log
