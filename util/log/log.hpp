// The logger our code calls. `TARN_LOG(level, target, format, args...)` checks the level filter before
// formatting; the target is the module path ("tarn_lib::db::rsrc::site"). A record that passes the filter
// goes to the installed record writer: the console line alone, or (once the log database installs its
// writer) the log database and the console line. Until a logger is installed nothing is enabled and records
// are lost. Safe from any thread; `install` may run on any thread, once or again.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/log/console.hpp"
#include "util/log/filter.hpp"
#include "util/log/level.hpp"
#include "util/log/record.hpp"

namespace tarn::log {

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string message, const char* file, std::uint32_t line);

// Handles one record that passed the filter; runs on the thread that logs.
using RecordWriter = std::function<void(const Record&, const Console&)>;

// Makes `filter` decide and `writer` handle every record from now on; an empty writer prints the console
// line only.
void install(Filter filter, Console console, RecordWriter writer = {});

// "tarn_lib::db::rsrc::site" for a file "<source tree>/tarn_lib/db/rsrc/site.cpp"; empty for a file outside
// the source tree.
std::string module_path_of(std::string_view file);

}  // namespace tarn::log

#define TARN_LOG(level, target, ...)                                                     \
  do {                                                                                   \
    if (::tarn::log::enabled(level, target))                                             \
      ::tarn::log::write(level, target, ::fmt::format(__VA_ARGS__), __FILE__, __LINE__); \
  } while (0)
#define TARN_ERROR(target, ...) TARN_LOG(::tarn::log::Level::Error, target, __VA_ARGS__)
#define TARN_WARN(target, ...) TARN_LOG(::tarn::log::Level::Warn, target, __VA_ARGS__)
#define TARN_INFO(target, ...) TARN_LOG(::tarn::log::Level::Info, target, __VA_ARGS__)
#define TARN_DEBUG(target, ...) TARN_LOG(::tarn::log::Level::Debug, target, __VA_ARGS__)
#define TARN_TRACE(target, ...) TARN_LOG(::tarn::log::Level::Trace, target, __VA_ARGS__)
