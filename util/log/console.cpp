/*
 * Formats a log record as one stderr line with a UTC time, an optionally coloured level and the
 * message. Every write goes through one process-wide lock and retries partial writes, so lines
 * from different threads stay whole. The colour choice comes from TARN_LOG_STYLE, or from whether
 * stderr is a terminal.
 */
#include "util/log/console.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace tarn::log {
namespace {

std::string_view colour_start(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[1;31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[36m";
  }
  // A Level value outside the enum gets no colour sequence.
  return "";
}

constexpr std::string_view colour_reset = "\x1b[0m";

// A pipe keeps a short write whole, but a long line may be split; the lock keeps our own lines whole
// whatever their length.
std::mutex& console_lock() {
  // As a function-local static, the mutex is constructed on first use, and that construction is
  // thread-safe.
  static std::mutex lock;
  return lock;
}

void write_whole(std::string_view text) {
  std::lock_guard guard(console_lock());
  // `write` may take fewer bytes than asked, so the loop keeps going from `done` until all of the
  // text is out.
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // On an error other than EINTR, or a write of zero bytes, the rest of the line is dropped
    // silently.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Console Console::from_env() {
  const char* value = std::getenv("TARN_LOG_STYLE");
  std::string_view style = value != nullptr ? value : "";
  if (style == "always") return Console(true);
  if (style == "never") return Console(false);
  // isatty returns 1 only for a terminal, so pipes and files get no colours.
  return Console(::isatty(STDERR_FILENO) == 1);
}

void Console::write(const Record& record) const {
  // Sub-second parts are truncated, since the line shows whole seconds.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  write_whole(format_console_line(record.level, record.message, seconds.count(), colours_));
}

std::string format_console_line(Level level, std::string_view message, std::int64_t unix_seconds, bool colours) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  // gmtime_r fills the local `utc` and shares no static buffer between threads.
  gmtime_r(&t, &utc);
  // `{:<5}` pads "WARN" and "INFO" with one blank, so messages line up after every level.
  return fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z {}{:<5}{} tarn_web] {}\n", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     colours ? colour_start(level) : "", level_name(level), colours ? colour_reset : "", message);
}

// The line feed is appended to the same string, so text and line break go out under one lock hold.
void write_console_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  write_whole(line);
}

}  // namespace tarn::log
