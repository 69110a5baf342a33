/*
 * Sets several POSIX TZ strings in turn, with the first repeated last so that a stale offset
 * shows, expects local_utc_offset to follow each one, and then puts the caller's TZ back.
 */
#include "util/misc/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tarn {
namespace {

TEST(LocalUtcOffset, FollowsTheZoneSetNow) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  struct Case {
    const char* zone;
    // Seconds east of UTC, while POSIX TZ strings write the sign the other way: "CST-8" expects
    // +28800 and "XST+3:30" expects -12600.
    std::int32_t offset;
  } cases[] = {{"CST-8", 8 * 3600}, {"UTC0", 0}, {"XST+3:30", -(3 * 3600 + 30 * 60)}, {"CST-8", 8 * 3600}};
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    EXPECT_EQ(local_utc_offset(), c.offset) << c.zone;
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // Rereads the restored TZ into the C library's zone state, so later tests see the caller's zone.
  tzset();
}

}  // namespace
}  // namespace tarn
