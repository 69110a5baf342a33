#include "util/misc/regex_cache.hpp"

#include <gtest/gtest.h>

namespace tarn {
namespace {

class RegexCacheTest : public ::testing::Test {
 protected:
  std::int64_t now = 1'000'000;
  RegexCache cache{[this] { return now; }};
};

TEST_F(RegexCacheTest, HitReturnsTheCompiledExpressionWithoutExtendingIt) {
  Regex first = cache.get("a+b").value();
  now += RegexCache::ttl_ms - 1;
  EXPECT_EQ(cache.get("a+b").value(), first);
  now += 10;  // expired but not swept: still served
  EXPECT_EQ(cache.get("a+b").value(), first);
  EXPECT_TRUE(RE2::FullMatch("aab", *first));
}

TEST_F(RegexCacheTest, SweepRemovesExpiredEntriesAtMostOncePerInterval) {
  cache.sweep();  // the first sweep always runs; next one not before now + 60000
  Regex old = cache.get("old").value();
  now += RegexCache::ttl_ms;  // "old" expires exactly now
  Regex fresh = cache.get("fresh").value();
  cache.sweep();
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.get("old").value(), old);  // compiled again, with a new expiry
  EXPECT_EQ(cache.get("fresh").value(), fresh);

  // Within the interval after a sweep nothing is removed, even when expired.
  now += RegexCache::ttl_ms + 1;
  std::int64_t swept_at = now;
  cache.sweep();
  EXPECT_EQ(cache.size(), 0u);
  cache.get("x").value();
  now = swept_at + RegexCache::ttl_ms + 1;
  // A sweep 60000 ms after the last one is still inside the interval when compared with "later or equal".
  now = swept_at + RegexCache::sweep_interval_ms;
  cache.sweep();
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(RegexCacheTest, BadPatternIsReportedAndNotStored) {
  auto bad = cache.get("(unclosed");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("missing )"), std::string::npos) << bad.error().message;
  EXPECT_EQ(cache.size(), 0u);
}

TEST(RegexCacheGlobal, CachedRegexServesTheSameProgram) {
  EXPECT_EQ(cached_regex("(?i)<br\\s*/?>").value(), cached_regex("(?i)<br\\s*/?>").value());
}

}  // namespace
}  // namespace tarn
