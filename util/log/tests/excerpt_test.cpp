/*
 * Tests excerpt and excerpts, which format a text as at most its first 200 bytes, cut back to a
 * whole UTF-8 character, with "…" appended when anything was left out. The {:?} form quotes and
 * escapes only the kept head and puts the ellipsis outside the closing quote; excerpts does the
 * same for each element of a container joined with fmt::join.
 */
#include "util/log/excerpt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::log {
namespace {

TEST(Excerpt, QuotesAtMostTwoHundredBytesCutAtACharacterBoundary) {
  const std::string a199(199, 'a');
  // With 197 'a' the three-byte 中 ends exactly at byte 200 and stays, and only "x" is cut; with
  // 199 'a' the first character of 中文 would cross the limit, so it goes whole. A 0x80 byte starts
  // no character, so the cut falls at byte 200 itself.
  struct Case {
    std::string name, in, out;
  } cases[] = {
      {"empty", "", ""},
      {"short", "关键词", "关键词"},
      {"exactly the limit", std::string(200, 'a'), std::string(200, 'a')},
      {"one byte over", std::string(201, 'a'), std::string(200, 'a') + "…"},
      {"a character across the limit is left out whole", a199 + "中文", a199 + "…"},
      {"a character ending at the limit stays", std::string(197, 'a') + "中" + "x", std::string(197, 'a') + "中…"},
      {"a four-byte character across the limit", std::string(198, 'a') + "\U0001F600", std::string(198, 'a') + "…"},
      {"a run of stray continuation bytes is cut at the limit", a199 + std::string(10, '\x80'), a199 + "\x80…"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", excerpt(c.in)), c.out) << c.name;
}

TEST(Excerpt, DebugFormQuotesTheHeadOnly) {
  EXPECT_EQ(fmt::format("{:?}", excerpt("a\"b")), "\"a\\\"b\"");
  // 300 bytes give the quoted 200-byte head followed by the ellipsis outside the quotes.
  EXPECT_EQ(fmt::format("{:?}", excerpt(std::string(300, 'x'))), "\"" + std::string(200, 'x') + "\"…");
}

TEST(Excerpt, ListsQuoteEachText) {
  std::vector<std::string> codes = {"hd", std::string(201, 'x'), "a\"b"};
  // The spec given to fmt::join reaches each element, so {:?} quotes and escapes every text while
  // the plain form writes them raw.
  EXPECT_EQ(fmt::format("[{:?}]", fmt::join(excerpts(codes), ", ")),
            "[\"hd\", \"" + std::string(200, 'x') + "\"…, \"a\\\"b\"]");
  EXPECT_EQ(fmt::format("{}", fmt::join(excerpts(codes), ", ")), "hd, " + std::string(200, 'x') + "…, a\"b");
}

TEST(Excerpt, TenMegabytesBecomeOneShortLine) {
  // 10 << 20 bytes; the result is the surrounding text plus 200 bytes plus the three UTF-8 bytes
  // of "…".
  std::string huge(10 << 20, 'k');
  EXPECT_EQ(fmt::format("Begin searching detail `{}`", excerpt(huge)).size(),
            std::string("Begin searching detail ``").size() + 200 + std::string("…").size());
}

}  // namespace
}  // namespace tarn::log
