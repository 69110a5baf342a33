/*
 * Checks the search helpers: the previous and next offsets expected for pages of twenty, including
 * offsets near the top of the 64-bit range, and the list entries built from catalogue records, in
 * input order with their kind, update time and rating texts.
 */
#include "tarn_web/web/vod/search.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarn::web {
namespace {

TEST(SearchOffsets, PagesOfTwenty) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t offset;
    std::size_t answered;
    SearchOffsets expected;
  };
  // Each case is an offset and an answered count in, and the expected previous and next offsets
  // out. {40, 20} expects 20 and 60. Fewer than 20 answered expects next 0. {21, 3} expects
  // previous 1. Near the maximum, the next offset expected is max wherever adding 20 would reach
  // or pass it.
  const Case cases[] = {
      {0, 7, {0, 0}},
      {0, 0, {0, 0}},
      {0, 19, {0, 0}},
      {0, 20, {0, 20}},
      {0, 40, {0, 20}},
      {40, 20, {20, 60}},
      {40, 25, {20, 60}},
      {10, 20, {0, 30}},
      {10, 3, {0, 0}},
      {20, 3, {0, 0}},
      {21, 3, {1, 0}},
      {max, 0, {max - 20, 0}},
      {max - 5, 20, {max - 25, max}},
      {max - 20, 20, {max - 40, max}},
  };
  for (const auto& c : cases) {
    // The streamed offset and count name the failing case, since the expectations alone do not.
    EXPECT_EQ(search_offsets(c.offset, c.answered), c.expected) << c.offset << " " << c.answered;
  }
}

TEST(SearchVods, EveryRecordInOrderWithItsShownKind) {
  std::vector<lib::Detail> records(3);
  records[0].title = "a";
  records[0].data.kind = "伦理";
  records[1].title = "b";
  records[1].data.class_ = "动作片";
  // A rating with id 0 is meant to show an empty id; record 2 has no rating at all.
  records[1].data.douban = lib::Douban{0, 8.0f};
  records[1].updated = 77;
  records[2].title = "c";
  auto vods = search_vods(records);
  ASSERT_EQ(vods.size(), 3u);
  EXPECT_EQ(vods[0].kind, "伦理");
  EXPECT_EQ(vods[1].title, "b");
  EXPECT_EQ(vods[1].kind, "动作片");
  EXPECT_EQ(vods[1].updated, 77);
  EXPECT_EQ(vods[1].douban.id, "");
  EXPECT_EQ(vods[1].douban.score, "8.0");
  EXPECT_EQ(vods[2].douban.score, "0.0");
}

}  // namespace
}  // namespace tarn::web
