/*
 * Tests how minor records merge into the record that is shown. prefer_memo picks between two
 * episode memos, and merge_minor settles update time, poster, texts, published date and rating.
 * merge_minors picks each site's sources by creation order and collects posters, and
 * playable_channel_items filters and orders channels. Records come from the detail helper, whose
 * id is derived from the creation time. shared wraps copies as pointers to const, the form
 * merge_minors takes.
 */
#include "tarn_web/web/vod/major.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarn::web {
namespace {

// Each case gives the memo already held, the candidate offered, and what the held memo must read
// after prefer_memo.
TEST(PreferMemo, EpisodeRule) {
  struct Case {
    std::string kept;
    std::string candidate;
    std::string expected;
  };
  const Case cases[] = {
      {"更新至第9集", "更新至第9集", "更新至第9集"},
      // The keys 09集 and 010集: byte order keeps the shown memo.
      {"更新至第9集", "更新至第10集", "更新至第9集"},
      {"更新至第10集", "更新至第9集", "更新至第9集"},
      {"更新至第3集", "第4集", "第4集"},
      {"第4集", "更新第3集", "第4集"},
      {"更新至05集", "更新至06集", "更新至06集"},
      {"更新至06集", "更新至05集", "更新至06集"},
      // A finished candidate always wins.
      {"更新至第99集", "已完结", "已完结"},
      {"更新至第99集", "已完结共12集", "已完结共12集"},
      {"更新至第99集", "12集全", "12集全"},
      {"全集", "HD", "全集"},  // the keys 0全集 and 0HD: 0xE5 after "H", kept
      {"", "HD", "HD"},        // "0" is a proper prefix of "0HD"
      {"HD", "", "HD"},
      {"0", "", "0"},  // "0" and "0" compare equal: kept
  };
  for (const auto& c : cases) {
    // The memo is copied from kept because prefer_memo rewrites its first argument in place.
    std::string memo = c.kept;
    prefer_memo(memo, c.candidate);
    EXPECT_EQ(memo, c.expected) << c.kept << " / " << c.candidate;
  }
}

// Only the id and the two times are set and every data field keeps its default, so each test sets
// just the fields it checks.
lib::Detail detail(std::int64_t created, std::int64_t updated) {
  lib::Detail d;
  d.id = new_record_id(created);
  d.created = created;
  d.updated = updated;
  return d;
}

// Two site ids that differ only in the last digit, used as keys of data.source.
const std::string site_a = "01890a5d-ac96-774b-bcce-b302099a8057";
const std::string site_b = "01890a5d-ac96-774b-bcce-b302099a8058";

TEST(MergeMinor, UpdateTimeAndPoster) {
  struct Case {
    const char* name;
    std::int64_t minor_updated;
    std::string shown_poster;
    std::int64_t expected_updated;
    std::string expected_poster;
  };
  const Case cases[] = {
      {"later minor fills an empty poster", 20, "", 20, "minor.jpg"},
      {"later minor keeps a poster", 20, "shown.jpg", 20, "shown.jpg"},
      {"older minor never fills the poster", 5, "", 10, ""},
      {"equal time is not later", 10, "", 10, ""},
  };
  for (const auto& c : cases) {
    // The shown record's update time of 10 is the bar: only a minor_updated above it (20) replaces
    // it, and only then may an empty poster take the minor's.
    lib::Detail shown = detail(1, 10);
    shown.data.poster = c.shown_poster;
    lib::Detail minor = detail(2, c.minor_updated);
    minor.data.poster = "minor.jpg";
    merge_minor(shown, minor);
    EXPECT_EQ(shown.updated, c.expected_updated) << c.name;
    EXPECT_EQ(shown.data.poster, c.expected_poster) << c.name;
  }
}

// The minor here is older (5 against 10), so these checks show that texts, date and rating merge
// whatever the update times.
TEST(MergeMinor, TextsPublishedAndRating) {
  lib::Detail shown = detail(1, 10);
  shown.data.alias = "暂无";
  shown.data.subtitle = "abc";
  shown.data.summary = "short";
  shown.data.kind = "";
  shown.data.actor = "甲";
  lib::Detail minor = detail(2, 5);
  minor.data.published = 1600000000000;
  minor.data.alias = "";
  minor.data.subtitle = "xyz";
  minor.data.summary = "暂无简介，稍后补充";
  minor.data.kind = "剧情";
  minor.data.actor = "乙,丙";
  minor.data.douban = lib::Douban{55, 7.5f};
  merge_minor(shown, minor);
  EXPECT_EQ(shown.data.published, 1600000000000);
  EXPECT_EQ(shown.data.alias, "");         // a placeholder gives way even to an empty text
  EXPECT_EQ(shown.data.subtitle, "abc");   // equal length: kept
  EXPECT_EQ(shown.data.summary, "short");  // a placeholder candidate never wins
  EXPECT_EQ(shown.data.kind, "剧情");
  EXPECT_EQ(shown.data.actor, "乙,丙");
  ASSERT_TRUE(shown.data.douban);
  EXPECT_EQ(*shown.data.douban, (lib::Douban{55, 7.5f}));

  // A published date is kept; a rating fills only its missing parts.
  lib::Detail later = detail(3, 5);
  // A published date of 1 is offered while one is already set, and it must not replace it.
  later.data.published = 1;
  later.data.douban = lib::Douban{66, 9.0f};
  // A zero count counts as missing, so 66 fills it while the score 6.0 stays; the next case
  // reverses this with a zero score.
  shown.data.douban = lib::Douban{0, 6.0f};
  merge_minor(shown, later);
  EXPECT_EQ(shown.data.published, 1600000000000);
  EXPECT_EQ(*shown.data.douban, (lib::Douban{66, 6.0f}));
  shown.data.douban = lib::Douban{5, 0.0f};
  merge_minor(shown, later);
  EXPECT_EQ(*shown.data.douban, (lib::Douban{5, 9.0f}));
  // A minor without a rating leaves the shown rating as it was.
  later.data.douban.reset();
  merge_minor(shown, later);
  EXPECT_EQ(*shown.data.douban, (lib::Douban{5, 9.0f}));
}

// Copies each detail into a shared pointer to const, keeping the list's order.
lib::SharedDetails shared(std::initializer_list<lib::Detail> details) {
  lib::SharedDetails out;
  for (const auto& d : details) out.push_back(std::make_shared<const lib::Detail>(d));
  return out;
}

TEST(MergeMinors, CreationOrderDecidesEachSitesSourcesAndPostersAreCollected) {
  lib::Detail shown = detail(100, 10);
  shown.data.poster = "";
  shown.data.source[site_a].urls["m3u8"] = {{"1", "shown-a"}};
  shown.data.source[site_a].urls["mp4"] = {{"1", "shown-a-mp4"}};
  lib::Detail newest = detail(300, 1);
  newest.data.poster = "p3";
  newest.data.source[site_a].urls["m3u8"] = {{"1", "newest-a"}};
  lib::Detail oldest = detail(200, 1);
  oldest.data.poster = "p2";
  oldest.data.source[site_a].urls["m3u8"] = {{"1", "oldest-a"}};
  oldest.data.source[site_b].urls["m3u8"] = {{"1", "oldest-b"}};
  lib::Detail same_poster = detail(250, 1);
  same_poster.data.poster = "p2";

  // The minors are passed as newest (300), oldest (200) and same_poster (250). The checks below
  // show major.minors sorted by creation, oldest first, with the later-created minor owning a
  // site.
  MajorRecord major = merge_minors(shown, shared({newest, oldest, same_poster}));
  // Site A's lists are the newest minor's whole, in place of the shown record's (whose mp4 list goes with
  // them); site B's are the oldest's. Both are the minors' own, not copies.
  ASSERT_EQ(major.sources.size(), 2u);
  EXPECT_EQ(major.sources.at(site_a), &major.minors[2]->data.source.at(site_a));
  EXPECT_EQ(major.sources.at(site_a)->urls.at("m3u8")[0].second, "newest-a");
  EXPECT_EQ(major.sources.at(site_b), &major.minors[0]->data.source.at(site_b));
  EXPECT_EQ(major.record.data.source, shown.data.source);
  // The set holds the shown record's empty poster once, and p2 once although two minors carry it.
  EXPECT_EQ(major.posters, (std::set<std::string>{"", "p2", "p3"}));
  EXPECT_EQ(major.record.data.poster, "");  // no minor was updated later
}

TEST(MergeMinors, EqualCreationTimesKeepTheAnswerOrder) {
  lib::Detail shown = detail(1, 1);
  lib::Detail first = detail(5, 1);
  first.data.source[site_a].urls["m3u8"] = {{"1", "first"}};
  first.data.alias = "abc";
  lib::Detail second = detail(5, 1);
  second.data.source[site_a].urls["m3u8"] = {{"1", "second"}};
  second.data.alias = "xyz";
  // Both minors have creation time 5. Site A ends with the second minor's list, so with equal
  // times the later one in the answer wins the site.
  MajorRecord major = merge_minors(shown, shared({first, second}));
  EXPECT_EQ(major.sources.at(site_a)->urls.at("m3u8")[0].second, "second");
  EXPECT_EQ(major.record.data.alias, "abc");  // equal length: the first merged stays
}

TEST(PlayableChannelItems, DropsWeightZeroAndEmptyCodes) {
  ChannelMap channels{{site_a,
                       {{{.channel_code_source = "a", .channel_code = "hd", .title = "", .weight = 3},
                         {.channel_code_source = "b", .channel_code = "sd", .title = "", .weight = 0},
                         {.channel_code_source = "c", .channel_code = "", .title = "", .weight = 9},
                         {.channel_code_source = "d", .channel_code = "fast", .title = "", .weight = 7}}}}};
  auto pairs = playable_channel_items(channels);
  // Of the four channels, sd (weight 0) and c (empty code) drop out. The rest are sorted by
  // weight, highest first, so fast (7) comes before hd (3).
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].item.channel_code, "fast");
  EXPECT_EQ(pairs[1].item.channel_code, "hd");
}

}  // namespace
}  // namespace tarn::web
