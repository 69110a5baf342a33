// The rows of the crawled items page, read from an item's raw list and detail JSON.
#include "tarn_web/web/admin/rsrc/crawled.hpp"

#include <gtest/gtest.h>

namespace tarn::web {
namespace {

lib::json::RawJson raw(std::string_view text) {
  auto parsed = lib::json::RawJson::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : lib::json::RawJson();
}

lib::Crawled item(std::string_view list, std::string_view detail = "null") {
  lib::Crawled c;
  c.id = RecordId::parse("0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2b").value();
  c.site_id = RecordId::parse("0190a1b2-c3d4-8e5f-8a6b-000000000001").value();
  c.title = "标题";
  c.created = 1, c.modified = 2, c.updated = 3;
  c.data.list.json = raw(list);
  c.data.detail.json = raw(detail);
  return c;
}

TEST(CrawledRows, DetailJsonFirstThenListJsonMemberByMember) {
  struct Case {
    std::string_view list, detail;
    std::string kind, memo, douban_id, score;
  } cases[] = {
      // Known from the list crawl only.
      {R"({"type_name":"电影","vod_remarks":"HD","vod_douban_id":123,"vod_douban_score":"8.1"})", "null", "电影", "HD",
       "123", "8.1"},
      // Detail-crawled: its members win; a member it lacks comes from the list.
      {R"({"type_name":"电影","vod_remarks":"HD","vod_douban_id":1})",
       R"({"type_name":"剧情片","vod_douban_id":2,"vod_douban_score":"7.0"})", "剧情片", "HD", "2", "7.0"},
      // A Douban id given as text is no id; the list's integer is taken instead.
      {R"({"vod_douban_id":5})", R"({"vod_douban_id":"6"})", "", "", "5", ""},
      {R"({"vod_douban_id":"6"})", "null", "", "", "", ""},
      // A score given as a number shows as the empty text; a member of another type is never text.
      {R"({"vod_douban_id":9,"vod_douban_score":8.5,"type_name":1,"vod_remarks":["a"]})", "null", "", "", "9", ""},
      // Negative ids are written with their sign; a fraction or a number beyond int64 gives no id.
      {R"({"vod_douban_id":-7})", "null", "", "", "-7", ""},
      {R"({"vod_douban_id":1.5})", "null", "", "", "", ""},
      {R"({"vod_douban_id":18446744073709551615})", "null", "", "", "", ""},
      // JSON that is no object has no members.
      {"[1,2]", "\"x\"", "", "", "", ""},
      // Strings are taken as they are, untrimmed.
      {R"({"vod_remarks":" 更新至第9集 "})", "{}", "", " 更新至第9集 ", "", ""},
  };
  for (const auto& c : cases) {
    auto rows = crawled_rows({item(c.list, c.detail)}, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, c.kind) << c.list << " " << c.detail;
    EXPECT_EQ(rows[0].memo, c.memo) << c.list << " " << c.detail;
    EXPECT_EQ(rows[0].douban.id, c.douban_id) << c.list << " " << c.detail;
    EXPECT_EQ(rows[0].douban.score, c.score) << c.list << " " << c.detail;
  }
}

TEST(CrawledRows, SiteTitleOfTheFirstListedSiteWithTheItemsSiteIdElseEmpty) {
  lib::Crawled c = item("{}");
  lib::Site other, site, twin;
  other.id = RecordId::parse("0190a1b2-c3d4-8e5f-8a6b-000000000002").value();
  other.title = "other";
  site.id = c.site_id;
  site.title = "站点";
  twin.id = c.site_id;
  twin.title = "twin";
  auto rows = crawled_rows({c}, {other, site, twin});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].site.title, "站点");
  EXPECT_EQ(rows[0].id, "0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2b");
  EXPECT_EQ(rows[0].title, "标题");
  EXPECT_EQ((std::array{rows[0].created, rows[0].modified, rows[0].updated}), (std::array<std::int64_t, 3>{1, 2, 3}));
  // The site was deleted.
  EXPECT_EQ(crawled_rows({c}, {other})[0].site.title, "");
}

}  // namespace
}  // namespace tarn::web
