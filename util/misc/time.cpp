#include "util/misc/time.hpp"

#include <fmt/format.h>

#include <chrono>

#include "util/misc/fatal.hpp"

namespace tarn {

std::int64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) {
    fatal(fmt::format("System time before Unix epoch.: SystemTimeError({:?})",
                      fmt::format("{}ns", std::chrono::duration_cast<std::chrono::nanoseconds>(-since).count())));
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace tarn
