// The filter deciding which log records pass, built from a directive text such as "tarn_lib=info,warn/crawl":
// comma-separated directives, each a level name alone (the level for targets no other directive names), a
// target prefix alone (every level for targets beginning with it) or "prefix=level"; the longest matching
// prefix decides. An optional "/regex" after the directives keeps only records whose message matches.
// Immutable once built: share it between threads freely.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/log/level.hpp"
#include "util/misc/regex_cache.hpp"

namespace tarn::log {

class Filter {
 public:
  // Malformed directives are skipped and described in `warnings()`. When no valid directive remains, error
  // records of every target pass and nothing else.
  explicit Filter(std::string_view directives);

  // From TARN_LOG ("tarn" when unset or not UTF-8); each warning is printed to the error console.
  static Filter from_env();

  // The level check, made before a message is formatted.
  bool enabled(Level level, std::string_view target) const;
  // The message check, made once the message exists.
  bool matches(std::string_view message) const;
  // The most verbose level any directive lets through; nothing above it can pass.
  LevelFilter max_level() const { return max_level_; }

  // Each as "<problem>, ignoring it".
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  struct Directive {
    std::string prefix;  // empty for a bare level: it matches every target
    LevelFilter level;
  };
  std::vector<Directive> directives_;  // longest prefix first; among equal prefixes the one given last first
  std::optional<Regex> message_regex_;
  LevelFilter max_level_ = LevelFilter::Off;
  std::vector<std::string> warnings_;
};

}  // namespace tarn::log
