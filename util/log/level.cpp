/*
 * Maps levels to their printed names, and parses level-filter names in any letter case.
 */
#include "util/log/level.hpp"

#include "util/text/unicode.hpp"

namespace tarn::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // A value outside the enum is named as the most verbose level.
  return "TRACE";
}

std::optional<LevelFilter> parse_level_filter(std::string_view name) {
  // Lower-casing first lets "WARN" or "Warn" parse, while "warning" is still rejected.
  std::string lower = text::to_lower(name);
  if (lower == "off") return LevelFilter::Off;
  if (lower == "error") return LevelFilter::Error;
  if (lower == "warn") return LevelFilter::Warn;
  if (lower == "info") return LevelFilter::Info;
  if (lower == "debug") return LevelFilter::Debug;
  if (lower == "trace") return LevelFilter::Trace;
  return std::nullopt;
}

}  // namespace tarn::log
