/*
 * Formats and parses the date text of HTTP fields. Formatting builds the fixed 29-character form
 * digit by digit from the std::chrono calendar for years 0 to 9999, and falls back to gmtime_r and
 * snprintf for any other year. Parsing tries three strptime formats in turn. `http_date_now` keeps
 * one formatted value per thread and formats it again only when the second changes.
 */
#include "tarn_web/web/http/date.hpp"

#include <time.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tarn::web {

std::string format_http_date(std::int64_t unix_seconds) {
  static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The calendar of std::chrono takes no lock; gmtime_r takes the time-zone lock on every call, and a static
  // file answers with its date every time.
  using namespace std::chrono;
  const sys_seconds at{seconds{unix_seconds}};
  const sys_days day = floor<std::chrono::days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  const int year = static_cast<int>(date.year());
  char text[40];
  // The fixed layout has room for a four-digit year only, so any other year takes the gmtime_r
  // path below.
  if (year >= 0 && year <= 9999) {
    auto two = [](char* out, unsigned value) {
      out[0] = static_cast<char>('0' + value / 10);
      out[1] = static_cast<char>('0' + value % 10);
    };
    // `c_encoding` counts Sunday as 0, which matches the order of `days`.
    std::memcpy(text, days[weekday{day}.c_encoding()], 3);
    std::memcpy(text + 3, ", ", 2);
    two(text + 5, static_cast<unsigned>(date.day()));
    text[7] = ' ';
    std::memcpy(text + 8, months[static_cast<unsigned>(date.month()) - 1], 3);
    text[11] = ' ';
    // The year is written as two digit pairs: 1994 gives "19" and then "94".
    two(text + 12, static_cast<unsigned>(year / 100));
    two(text + 14, static_cast<unsigned>(year % 100));
    text[16] = ' ';
    two(text + 17, static_cast<unsigned>(time.hours().count()));
    text[19] = ':';
    two(text + 20, static_cast<unsigned>(time.minutes().count()));
    text[22] = ':';
    two(text + 23, static_cast<unsigned>(time.seconds().count()));
    std::memcpy(text + 25, " GMT", 4);
    // 3 + 2 + 2 + 1 + 3 + 1 + 4 + 1 + 8 + 4 gives 29 characters, with no terminator written.
    return std::string(text, 29);
  }
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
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
    // A format matches only when it reads the whole text, so trailing bytes reject it; timegm
    // reads `tm` as UTC.
    if (end != nullptr && *end == '\0') return static_cast<std::int64_t>(timegm(&tm));
  }
  return std::nullopt;
}

std::string_view http_date_now() {
  thread_local std::int64_t formatted_at = -1;
  thread_local std::string value;
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // A `formatted_at` of -1 makes the first call on each thread format. The returned view stays
  // valid until a later second's call on the same thread replaces `value`.
  if (now != formatted_at) {
    value = format_http_date(now);
    formatted_at = now;
  }
  return value;
}

}  // namespace tarn::web
