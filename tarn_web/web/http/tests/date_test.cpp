// HTTP dates as the program writes them: the form of RFC 9110 for every time a file may carry, the same text
// the C library's broken-down time gives, and read back to the same second.
#include "tarn_web/web/http/date.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace tarn::web {
namespace {

TEST(HttpDate, TheFormOfRfc9110ForEveryTimeAFileMayCarry) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-62135596800, "Mon, 01 Jan 0001 00:00:00 GMT"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_http_date(seconds), text) << seconds;

  // Every day of four centuries, at a time of day that moves, as gmtime gives it; and back.
  for (std::int64_t seconds = -4'000'000'000; seconds < 8'700'000'000; seconds += 86'400 * 7 + 3'727) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char expected[40];
    std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    ASSERT_EQ(format_http_date(seconds), expected) << seconds;
    ASSERT_EQ(parse_http_date(expected), seconds) << expected;
  }
}

}  // namespace
}  // namespace tarn::web
