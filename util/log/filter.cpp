/*
 * Parses a logging spec into prefix directives and an optional message regex. The directives are
 * ordered so that `enabled` can take the first prefix match. Malformed parts become warnings
 * instead of errors. `enabled` runs before formatting and `matches` after it.
 */
#include "util/log/filter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ranges>

#include "util/text/unicode.hpp"

namespace tarn::log {
namespace {

// Empty parts are kept: "a,,b" gives "a", "", "b", and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

Filter::Filter(std::string_view source) {
  // The regex may itself contain "/": only the first one ends the directives.
  std::size_t slash = source.find('/');
  // When there is no slash, `substr` with npos takes the whole source.
  std::string_view list = source.substr(0, slash);

  for (std::string_view piece : split(list, ',')) {
    std::string_view directive = text::trim(piece);
    if (directive.empty()) continue;
    auto parts = split(directive, '=');
    auto invalid = [&] { warnings_.push_back(fmt::format("invalid logging spec '{}', ignoring it", directive)); };
    if (parts.size() == 1) {
      // A single word is a level when it names one, so a target literally called "warn" cannot be
      // given alone.
      if (auto level = parse_level_filter(directive)) {
        directives_.push_back({"", *level});
      } else {
        directives_.push_back({std::string(directive), LevelFilter::Trace});
      }
    } else if (parts.size() == 2) {
      std::string_view prefix = text::trim(parts[0]);
      std::string_view level_text = text::trim(parts[1]);
      // "=info" has no prefix and is rejected.
      if (prefix.empty()) {
        invalid();
      } else if (level_text.empty()) {
        // "tarn=" with nothing after the equals sign means every level for that prefix.
        directives_.push_back({std::string(prefix), LevelFilter::Trace});
      } else if (auto level = parse_level_filter(level_text)) {
        directives_.push_back({std::string(prefix), *level});
      } else {
        invalid();
      }
    } else {
      // Two or more '=' signs, such as "a=b=c", make the directive invalid.
      invalid();
    }
  }

  if (slash != std::string_view::npos) {
    std::string_view pattern = source.substr(slash + 1);
    if (auto regex = cached_regex(pattern)) {
      message_regex_ = std::move(*regex);
    } else {
      warnings_.push_back(fmt::format("invalid regex filter '{}': {}, ignoring it", pattern, regex.error().message));
    }
  }

  // An empty or all-invalid list leaves only errors passing, for every target.
  if (directives_.empty()) directives_.push_back({"", LevelFilter::Error});

  // Longest prefix first; for one prefix given twice the later one wins, so reverse before the stable sort.
  std::ranges::reverse(directives_);
  // Example: "tarn=info,tarn_lib=warn,tarn=debug" reversed is debug, warn, info. The stable sort
  // then gives tarn_lib=warn, tarn=debug, tarn=info, so the later "tarn" directive is the one
  // matched first.
  std::ranges::stable_sort(directives_, std::ranges::greater{}, [](const Directive& d) { return d.prefix.size(); });
  for (const auto& d : directives_) max_level_ = std::max(max_level_, d.level);
}

Filter Filter::from_env() {
  const char* value = std::getenv("TARN_LOG");
  // An unset or non-UTF-8 TARN_LOG falls back to "tarn", which passes every level for targets
  // beginning with "tarn".
  std::string_view directives = value != nullptr && text::is_valid_utf8(value) ? std::string_view(value) : "tarn";
  Filter filter(directives);
  for (const auto& warning : filter.warnings()) fmt::print(stderr, "warning: {}\n", warning);
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    // This is a plain string prefix test, so "tarn" also covers "tarn_web". The first hit is the
    // longest matching prefix.
    if (target.starts_with(d.prefix)) return passes(level, d.level);
  }
  // This is reached only when no directive is a bare level, since an empty prefix matches every
  // target.
  return false;
}

bool Filter::matches(std::string_view message) const {
  // With no regex every message passes. PartialMatch accepts a match anywhere in the message.
  return !message_regex_ || re2::RE2::PartialMatch(message, **message_regex_);
}

}  // namespace tarn::log
