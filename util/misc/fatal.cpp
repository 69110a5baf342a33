/*
 * Builds and writes the fatal report, holding the calling thread's name set by set_thread_name,
 * the caller's source location and the message, then ends the process with code 101 through _Exit,
 * which runs no clean-up. thread_start_failure turns a system_error into that report's message.
 */
#include "util/misc/fatal.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tarn {
namespace {
// One per thread, so each reports its own name; empty until set_thread_name runs on that thread.
thread_local std::string thread_name;
}

void set_thread_name(std::string_view name) { thread_name = name; }

std::string thread_start_failure(std::string_view what, const std::system_error& error) {
  // "{{" and "}}" write literal braces; {:?} quotes and escapes the system's message.
  return fmt::format("The {} thread could not be started: Os {{ code: {}, message: {:?} }}", what, error.code().value(),
                     error.code().message());
}

void fatal(std::string_view message, std::source_location where) {
  std::string line =
      fmt::format("thread '{}' failed at {}:{}:{}:\n{}\n", thread_name.empty() ? "<unnamed>" : thread_name,
                  where.file_name(), where.line(), where.column(), message);
  // write may take fewer bytes than asked, so the loop goes on from the last byte written; an
  // error or zero return stops it.
  for (std::size_t done = 0; done < line.size();) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::_Exit(101);
}

}  // namespace tarn
