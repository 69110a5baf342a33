#include "util/log/log.hpp"

#include <cstdio>

namespace tarn::log {

// Stand-in until the filter and the database sink are built: warnings and errors to the console.
bool enabled(Level level, std::string_view) { return level <= Level::Warn; }

void write(Level level, std::string_view target, std::string message, const char*, std::uint32_t) {
  fmt::print(stderr, "[{}] {}: {}\n", level == Level::Error ? "ERROR" : "WARN ", target, message);
}

}  // namespace tarn::log
