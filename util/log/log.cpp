#include "util/log/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace tarn::log {
namespace {

struct Logger {
  Filter filter;
  Console console;
  RecordWriter writer;
};

// The installed logger, replaced whole by `install`. `max_level` is read first so that a record above every
// directive costs one comparison. A plain lock guards it: g++ 12's atomic shared pointer let a load take a
// reference to a logger that a concurrent `install` had just freed (seen under AddressSanitizer when a
// runtime thread logged as a test put its logger back).
std::mutex installed_lock;
std::shared_ptr<const Logger> installed;

std::shared_ptr<const Logger> installed_logger() {
  std::lock_guard guard(installed_lock);
  return installed;
}
std::atomic<std::uint8_t> max_level{static_cast<std::uint8_t>(LevelFilter::Off)};

// This file's own path tells where the source tree begins in the paths the compiler gives to __FILE__.
// Nothing when this file was compiled under another path.
std::optional<std::string_view> source_root() {
  constexpr std::string_view self = __FILE__;
  constexpr std::string_view tail = "util/log/log.cpp";
  if (!self.ends_with(tail)) return std::nullopt;
  return self.substr(0, self.size() - tail.size());
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  if (static_cast<std::uint8_t>(level) > max_level.load(std::memory_order_acquire)) return false;
  auto logger = installed_logger();
  return logger && logger->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string message, const char* file, std::uint32_t line) {
  auto logger = installed_logger();
  if (!logger || !logger->filter.matches(message)) return;
  std::string module_path = file != nullptr ? module_path_of(file) : std::string();
  Record record{level, target, module_path, line, message};
  if (logger->writer) {
    logger->writer(record, logger->console);
  } else {
    logger->console.write(record);
  }
}

void install(Filter filter, Console console, RecordWriter writer) {
  auto level = static_cast<std::uint8_t>(filter.max_level());
  auto logger = std::make_shared<const Logger>(Logger{std::move(filter), console, std::move(writer)});
  {
    std::lock_guard guard(installed_lock);
    installed.swap(logger);
  }
  max_level.store(level, std::memory_order_release);
}

std::string module_path_of(std::string_view file) {
  auto root = source_root();
  if (!root || !file.starts_with(*root)) return {};
  std::string_view relative = file.substr(root->size());
  std::size_t dot = relative.rfind('.');
  if (dot != std::string_view::npos && relative.find('/', dot) == std::string_view::npos) {
    relative = relative.substr(0, dot);
  }
  std::string path;
  for (char c : relative) {
    if (c == '/') {
      path += "::";
    } else {
      path += c;
    }
  }
  return path;
}

}  // namespace tarn::log
