// The console side of logging: the line printed for each record on the error console, with or without
// colours, written in one write so that lines of concurrent records never interleave. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/log/record.hpp"

namespace tarn::log {

class Console {
 public:
  explicit Console(bool colours) : colours_(colours) {}
  // TARN_LOG_STYLE: "always" or "never"; anything else, or unset, colours only when the error console is a
  // terminal.
  static Console from_env();

  bool colours() const { return colours_; }
  // "[<UTC time to the second> <LEVEL> tarn_web] <message>" and a line break.
  void write(const Record& record) const;

 private:
  bool colours_;
};

// The console line of a record logged at `unix_seconds`; the level name is padded to 5 characters inside the
// colour sequences.
std::string format_console_line(Level level, std::string_view message, std::int64_t unix_seconds, bool colours);

// Writes `text` and a line break to the error console in one piece.
void write_console_line(std::string_view text);

}  // namespace tarn::log
