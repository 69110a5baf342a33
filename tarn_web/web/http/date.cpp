#include "tarn_web/web/http/date.hpp"

#include <time.h>

#include <array>
#include <ctime>

namespace tarn::web {

std::string format_http_date(std::int64_t unix_seconds) {
  static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  std::string copy(text);
  // strptime reads English names in the "C" locale, which the program never changes.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(copy.c_str(), format, &tm);
    if (end != nullptr && *end == '\0') return static_cast<std::int64_t>(timegm(&tm));
  }
  return std::nullopt;
}

std::string_view http_date_now() {
  thread_local std::int64_t formatted_at = -1;
  thread_local std::string value;
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (now != formatted_at) {
    value = format_http_date(now);
    formatted_at = now;
  }
  return value;
}

}  // namespace tarn::web
