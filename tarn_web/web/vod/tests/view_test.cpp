/*
 * Tests the record view: rating texts, source selection by channel pairs, replacement of a site's
 * lists by another record's, and the text fields with their line-feed handling and HTML escaping.
 */
#include "tarn_web/web/vod/view.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarn::web {
namespace {

TEST(DoubanView, IdAndScoreTexts) {
  struct Case {
    std::optional<lib::Douban> rating;
    std::string id;
    std::string score;
  };
  // The cases cover rounding to one decimal (9.66 gives "9.7"), the largest 32-bit id printed in
  // full, id 0 shown empty, and no rating giving "0.0".
  const Case cases[] = {
      {std::nullopt, "", "0.0"},
      {lib::Douban{0, 8.0f}, "", "8.0"},
      {lib::Douban{1292052, 3.9f}, "1292052", "3.9"},
      {lib::Douban{4294967295u, 9.66f}, "4294967295", "9.7"},
      {lib::Douban{7, 0.0f}, "7", "0.0"},
      {lib::Douban{7, 10.0f}, "7", "10.0"},
  };
  for (const auto& c : cases) {
    DoubanView view = douban_view(c.rating);
    EXPECT_EQ(view.id, c.id);
    // The raw float is streamed because the formatted text alone hides what was rounded.
    EXPECT_EQ(view.score, c.score) << (c.rating ? c.rating->score : -1.0f);
  }
}

// The two site ids differ only in their last character.
const std::string site_a = "01890a5d-ac96-774b-bcce-b302099a8057";
const std::string site_b = "01890a5d-ac96-774b-bcce-b302099a8058";

lib::Detail record_with_sources() {
  lib::Detail d;
  // The id is parsed in upper case, and the view is expected to give it in lower case.
  d.id = RecordId::parse("01890A5D-AC96-774B-BCCE-B302099A0001").value();
  d.title = "标题";
  d.updated = 1700000000000;
  d.data.published = 1600000000000;
  // Site a has "m3u8" and "mp4" lists and site b only "m3u8", so a pair can miss either the site
  // or the source code.
  d.data.source[site_a].urls["m3u8"] = {{"第1集", "https://a/1.m3u8"}, {"第2集", "https://a/2.m3u8"}};
  d.data.source[site_a].urls["mp4"] = {{"HD", "https://a/1.mp4"}};
  d.data.source[site_b].urls["m3u8"] = {{"1", "https://b/1.m3u8"}};
  return d;
}

// The title is "T" followed by the code, so a test can tell which pair a source came from.
ChannelPair pair(const std::string& site, std::string source, std::string code, std::uint16_t weight) {
  return {site,
          {.channel_code_source = std::move(source), .channel_code = code, .title = "T" + code, .weight = weight}};
}

TEST(VodViewFromRecord, PairsPickSourcesAndTheLaterPairOfACodeWins) {
  // Traced: "hd" is first set from site a and then replaced by site b's pair. The flv pair and the
  // unknown site add nothing, which leaves "hd" and "mp4". The weights play no part in the choice.
  std::vector<ChannelPair> pairs{
      pair(site_a, "m3u8", "hd", 9),
      pair(site_b, "m3u8", "hd", 3),  // same code, later in the list: replaces the weight-9 source
      pair(site_a, "mp4", "mp4", 2),
      pair(site_a, "flv", "flv", 2),                      // a source code the record lacks
      pair(site_b.substr(0, 35) + "9", "m3u8", "zz", 1),  // a site the record lacks
  };
  VodView view = vod_view_from_record(record_with_sources(), pairs);
  EXPECT_EQ(view.id, "01890a5d-ac96-774b-bcce-b302099a0001");
  ASSERT_EQ(view.sources.size(), 2u);
  const VodSourceView& hd = view.sources.at("hd");
  EXPECT_EQ(hd.site.id, site_b);
  EXPECT_EQ(hd.channel.code, "hd");
  EXPECT_EQ(hd.channel.title, "Thd");
  ASSERT_EQ(hd.urls.size(), 1u);
  EXPECT_EQ(hd.urls[0].url, "https://b/1.m3u8");
  const VodSourceView& mp4 = view.sources.at("mp4");
  EXPECT_EQ(mp4.site.id, site_a);
  ASSERT_EQ(mp4.urls.size(), 1u);
  EXPECT_EQ(mp4.urls[0].title, "HD");
  EXPECT_TRUE(view.posters.empty());
}

// A site's lists that stand in for the record's own replace them whole: the record's mp4 list of that site
// is gone, and its other site stays.
TEST(VodViewFromRecord, ReplacedSitesTakeTheirListsFromTheRecordThatReplacesThem) {
  lib::Source minor_a;
  minor_a.urls["m3u8"] = {{"新1", "https://minor/1.m3u8"}};
  std::vector<ChannelPair> pairs{pair(site_a, "m3u8", "hd", 9), pair(site_a, "mp4", "mp4", 5),
                                 pair(site_b, "m3u8", "bhd", 3)};
  // Site a's lists come from minor_a, which has no "mp4" list, so the mp4 pair adds nothing. Site
  // b still uses the record's own list.
  VodView view = vod_view_from_record(record_with_sources(), pairs, {{site_a, &minor_a}});
  ASSERT_EQ(view.sources.size(), 2u);
  ASSERT_EQ(view.sources.at("hd").urls.size(), 1u);
  EXPECT_EQ(view.sources.at("hd").urls[0].url, "https://minor/1.m3u8");
  EXPECT_EQ(view.sources.at("hd").site.id, site_a);
  EXPECT_EQ(view.sources.at("bhd").urls[0].url, "https://b/1.m3u8");
}

TEST(VodViewFromRecord, TextFields) {
  lib::Detail d = record_with_sources();
  d.data.alias = "别名一\n别名二";
  d.data.subtitle = "sub\n\ntitle";
  d.data.summary = "<b>\"A\" & 'B'</b>\nline two\n";
  d.data.memo = "更新至第3集";
  d.data.class_ = "剧情片";
  d.data.poster = "https://p/1.jpg";
  d.data.tag = "tag";
  d.data.actor = "演员";
  // With no pairs the view has no sources, so only the text fields are under test.
  VodView view = vod_view_from_record(d, {});
  EXPECT_EQ(view.title, "标题");
  EXPECT_EQ(view.updated, 1700000000000);
  EXPECT_EQ(view.published, 1600000000000);
  EXPECT_EQ(view.alias, "别名一 别名二");
  // Each line feed becomes one blank, so the two feeds here give two blanks.
  EXPECT_EQ(view.subtitle, "sub  title");
  // Quotes are escaped as numeric references, and the trailing line feed still yields a trailing
  // "<br>".
  EXPECT_EQ(view.summary_html, "&lt;b&gt;&#34;A&#34; &amp; &#39;B&#39;&lt;/b&gt;<br>line two<br>");
  EXPECT_EQ(view.memo, "更新至第3集");
  EXPECT_EQ(view.kind, "剧情片");  // `kind` empty: `class`
  EXPECT_EQ(view.poster, "https://p/1.jpg");
  EXPECT_EQ(view.tag, "tag");
  EXPECT_EQ(view.actor, "演员");
  EXPECT_EQ(view.douban.score, "0.0");
  EXPECT_TRUE(view.sources.empty());

  // A non-empty kind takes precedence over the class.
  d.data.kind = "动作片";
  EXPECT_EQ(vod_view_from_record(d, {}).kind, "动作片");
}

}  // namespace
}  // namespace tarn::web
