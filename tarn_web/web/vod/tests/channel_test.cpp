/*
 * Tests the pure functions that turn the channel setting into weight-ordered pairs, into rows
 * joined with resource sites, and into page views, with no database involved. The three site ids
 * differ only in their last character. `codes` therefore renders each pair as that character plus
 * the channel code, so "7:b" is site_a's code b.
 */
#include "tarn_web/web/vod/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::web {
namespace {

// Builds a setting item whose title is "T" plus the code, so a row's title shows which item it
// came from.
ChannelItem item(std::string source, std::string code, std::uint16_t weight) {
  return {.channel_code_source = std::move(source), .channel_code = code, .title = "T" + code, .weight = weight};
}

// `value()` needs `id` to parse; every caller passes one of the constants below.
lib::Site site(const std::string& id, std::string title) {
  lib::Site s;
  s.id = RecordId::parse(id).value();
  s.title = std::move(title);
  return s;
}

const std::string site_a = "01890a5d-ac96-774b-bcce-b302099a8057";
const std::string site_b = "01890a5d-ac96-774b-bcce-b302099a8058";
const std::string site_gone = "01890a5d-ac96-774b-bcce-b302099a8059";

std::vector<std::string> codes(const std::vector<ChannelPair>& pairs) {
  std::vector<std::string> out;
  // substr(35) keeps the last of the 36 characters of an id: 7, 8 or 9.
  for (const auto& p : pairs) out.push_back(p.site_id.substr(35) + ":" + p.item.channel_code);
  return out;
}

TEST(SortedChannelItems, LargestWeightFirstEqualWeightsInSettingOrder) {
  struct Case {
    const char* name;
    ChannelMap channels;
    std::vector<std::string> expected;
  };
  // In the third case site_b is written first, yet its weight-3 item p comes after site_a's r and
  // s, so ties follow the map's key order rather than the order written.
  const Case cases[] = {
      {"empty setting", {}, {}},
      {"one site, weights 5 9 9 0",
       {{site_a, {{item("s1", "a", 5), item("s2", "b", 9), item("s3", "c", 9), item("s4", "d", 0)}}}},
       {"7:b", "7:c", "7:a", "7:d"}},
      {"ties across sites keep site order, then item order",
       {{site_b, {{item("x", "p", 3), item("y", "q", 7)}}}, {site_a, {{item("x", "r", 3), item("y", "s", 3)}}}},
       {"8:q", "7:r", "7:s", "8:p"}},
      {"nothing filtered: no code, weight 0, a site with no items",
       {{site_a, {{item("down", "", 0)}}}, {site_gone, {}}},
       {"7:"}},
  };
  for (const auto& c : cases) EXPECT_EQ(codes(sorted_channel_items(c.channels)), c.expected) << c.name;
}

TEST(ChannelRowsOfSites, JoinsKnownSitesByParsedIdInWeightOrder) {
  std::string upper_a = site_a;
  for (char& ch : upper_a) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ChannelMap channels{
      {upper_a, {{item("m3u8", "hd", 5), item("mp4", "sd", 9)}}},
      {site_b, {{item("m3u8", "hd", 9)}}},
      {site_gone, {{item("m3u8", "gone", 100)}}},
  };
  // The sites are passed as B then A, yet A's weight-9 row comes first: the upper-case key sorts
  // before site_b's, so the tie at 9 is settled by key order, not by the site list.
  auto rows = channel_rows_of_sites(channels, {site(site_b, "站B"), site(site_a, "站A")});
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 3u);
  // The upper-case key finds its site and is shown as stored; the deleted site's entry is skipped silently.
  EXPECT_EQ((*rows)[0].site_id, upper_a);
  EXPECT_EQ((*rows)[0].site_title, "站A");
  EXPECT_EQ((*rows)[0].channel_code_source, "mp4");
  EXPECT_EQ((*rows)[0].channel_code, "sd");
  EXPECT_EQ((*rows)[0].title, "Tsd");
  EXPECT_EQ((*rows)[0].weight, 9);
  EXPECT_EQ((*rows)[1].site_title, "站B");
  EXPECT_EQ((*rows)[2].channel_code, "hd");
  EXPECT_EQ((*rows)[2].weight, 5);
}

TEST(ChannelRowsOfSites, KeyThatIsNoIdFailsTheWholeCall) {
  // One valid key and one that is no id: the valid entry does not yield a partial result.
  ChannelMap channels{{site_a, {{item("m3u8", "hd", 5)}}}, {"abc", {{item("m3u8", "hd", 5)}}}};
  auto rows = channel_rows_of_sites(channels, {site(site_a, "A")});
  ASSERT_FALSE(rows);
  EXPECT_TRUE(std::holds_alternative<AppError::Uuid>(rows.error().value)) << rows.error().debug();
  EXPECT_EQ(rows.error().text(), RecordId::parse("abc").error().text());
}

TEST(ChannelViewsFromRows, KeepsEveryRowInOrder) {
  std::vector<ChannelRow> rows{
      {site_a, "站A", "m3u8", "hd", "高清", 9},
      {site_b, "站B", "m3u8", "hd", "高清2", 5},
      {site_a, "站A", "down", "", "下载", 0},
  };
  // Neither the code hd, repeated across sites, nor the empty code is dropped; rows map to views
  // one for one.
  auto views = channel_views_from_rows(rows);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].code, "hd");
  EXPECT_EQ(views[0].title, "高清");
  EXPECT_EQ(views[1].code, "hd");
  EXPECT_EQ(views[1].title, "高清2");
  EXPECT_EQ(views[2].code, "");
}

}  // namespace
}  // namespace tarn::web
