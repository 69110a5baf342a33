// The logger our code calls. `TARN_LOG(level, target, format, args...)` checks the level filter before
// formatting; the target is the module path ("tarn_lib::db::rsrc::site"). Records go to the error console
// and, once installed, to a sink (the log database). Safe from any thread.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string message, const char* file, std::uint32_t line);

}  // namespace tarn::log

#define TARN_LOG(level, target, ...)                                                                  \
  do {                                                                                                \
    if (::tarn::log::enabled(level, target))                                                          \
      ::tarn::log::write(level, target, ::fmt::format(__VA_ARGS__), __FILE__, __LINE__);              \
  } while (0)
#define TARN_ERROR(target, ...) TARN_LOG(::tarn::log::Level::Error, target, __VA_ARGS__)
#define TARN_WARN(target, ...) TARN_LOG(::tarn::log::Level::Warn, target, __VA_ARGS__)
#define TARN_INFO(target, ...) TARN_LOG(::tarn::log::Level::Info, target, __VA_ARGS__)
#define TARN_DEBUG(target, ...) TARN_LOG(::tarn::log::Level::Debug, target, __VA_ARGS__)
#define TARN_TRACE(target, ...) TARN_LOG(::tarn::log::Level::Trace, target, __VA_ARGS__)
