#include "util/misc/time.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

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

std::optional<std::int32_t> local_utc_offset() {
  std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return std::nullopt;
  // localtime_r may keep the zone it read first; tzset reads the setting again, so a change counts at once.
  tzset();
  std::tm local{};
  if (!localtime_r(&now, &local)) return std::nullopt;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace tarn
