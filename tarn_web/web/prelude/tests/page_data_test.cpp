// The generic pusher: what each kind of page value is in Lua.
#include "tarn_web/web/prelude/page_data.hpp"

#include <gtest/gtest.h>

#include "tarn_web/db/web/site_info.hpp"
#include "tarn_web/web/prelude/tests/render_support.hpp"

namespace tarn::web {
namespace {

using testing::render_text;
using testing::text_or_error;

// Stores site information titled "站点" with template folder "default" before building the common
// data, so every probe can read ctx.com.site.title. The current address "/x/?a=1" is what the
// sign-in link is built from, and its "?" comes back encoded as %3F.
Com test_com() {
  replace_site_info({"站点", "default", {}});
  return build_com("/x/?a=1", UserSession(), "页");
}

// Each probe is a Lua expression rendered with tostring; the table gives what it must print.
void expect_probes(const PageData& data, const std::vector<std::pair<std::string, std::string>>& probes) {
  // Each expression is wrapped in tostring inside an output tag. A render failure comes back as
  // "error: …" text, so a broken probe fails as a mismatch that shows the error. The streamed
  // expression names the probe that failed.
  for (const auto& [expr, expected] : probes) {
    EXPECT_EQ(text_or_error(render_text("{= tostring(" + expr + ") =}", data)), expected) << expr;
  }
}

TEST(PageData, NumbersTextsAndEmptyLists) {
  // offset_next is 18446744073709551615, the largest unsigned 64-bit value. The probes show it
  // reaches Lua as a number above 9.2e18 that prints in exponent form (e+19), so it does not come
  // back as a negative integer.
  SearchPage page{.com = test_com(),
                  .kw = "关键词",
                  .offset_prev = 20,
                  .offset_next = 18446744073709551615ull,
                  .vods = {},
                  .err_msg = ""};
  // An empty vector arrives as an empty table rather than nil, so both # and ipairs count 0. An
  // empty string stays a string that compares equal to ''.
  expect_probes(page, {
                          {"ctx.offset_prev", "20"},
                          {"type(ctx.offset_next)", "number"},
                          {"ctx.offset_next > 9.2e18", "true"},
                          {"string.find(tostring(ctx.offset_next), 'e+19', 1, true) ~= nil", "true"},
                          {"#ctx.vods", "0"},
                          {"type(ctx.vods)", "table"},
                          {"(function() local n = 0 for _ in ipairs(ctx.vods) do n = n + 1 end return n end)()", "0"},
                          {"ctx.kw", "关键词"},
                          {"ctx.err_msg == ''", "true"},
                          {"ctx.com.site.title", "站点"},
                          {"ctx.com.title", "页"},
                          {"type(ctx.com.user.is_admin)", "boolean"},
                          {"ctx.com.urls.sign_in", "/auth/?next=/x/%3Fa=1"},
                      });
}

TEST(PageData, RecordsListsAndTheSourcesMap) {
  VodView vod;
  vod.id = "0190a0b0-0000-8000-8000-000000000001";
  vod.title = "片名";
  // The millisecond time 1'700'000'000'000 prints as "1700000000000", with no ".0" and no
  // exponent. The unset published field reads 0.
  vod.updated = 1'700'000'000'000;
  vod.posters = {"https://a/1.jpg", "https://a/2.jpg"};
  // The score stays the string "8.0". A number would print as 8.0 too, so the type probe is what
  // tells them apart.
  vod.douban = {.id = "", .score = "8.0"};
  // The sources map becomes a table keyed by the channel code, so ctx.vod.sources.hd works. Its
  // episode pairs become 1-based records with a url field.
  vod.sources["hd"] = VodSourceView{.site = {.id = "site-1"},
                                    .channel = {.code = "hd", .title = "高清"},
                                    .urls = {{"第1集", "https://v/1.m3u8"}, {"第2集", "https://v/2.m3u8"}}};
  VodRecordPage page{.com = test_com(),
                     .vod = vod,
                     .channels = {{"s", "站", "src", "hd", "高清", 65535}},
                     .major = {.id = "m", .minors = {{"a", "甲"}, {"b", "乙"}}},
                     .minors = {}};
  expect_probes(page, {
                          {"ctx.vod.updated", "1700000000000"},
                          {"ctx.vod.published", "0"},
                          {"type(ctx.vod.douban.score)", "string"},
                          {"ctx.vod.douban.score", "8.0"},
                          {"#ctx.vod.posters", "2"},
                          {"ctx.vod.posters[2]", "https://a/2.jpg"},
                          {"ctx.vod.sources.hd.channel.title", "高清"},
                          {"ctx.vod.sources.hd.site.id", "site-1"},
                          {"ctx.vod.sources.hd.urls[2].url", "https://v/2.m3u8"},
                          {"#ctx.vod.sources.hd.urls", "2"},
                          {"ctx.channels[1].weight", "65535"},
                          {"ctx.major.minors[2].title", "乙"},
                          {"#ctx.minors", "0"},
                      });
}

// Integer fields must print without ".0". For example, custom = 3 prints "3", and 3 & 2 gives 2
// through Lua's bitwise and.
TEST(PageData, FlagsAndRolesAreIntegers) {
  AdminVodListPage list;
  list.com = test_com();
  list.count_last_24_hours = 7;
  list.count_all = 110;
  AdminVodRow row;
  row.id = "x";
  row.custom = 3;
  row.title = "t";
  row.site.title = "站";
  list.vods.push_back(row);
  expect_probes(list, {
                          {"ctx.vods[1].custom", "3"},
                          {"ctx.vods[1].custom & 2", "2"},
                          {"ctx.count_all", "110"},
                          {"ctx.vods[1].site.title", "站"},
                      });
  // The third field is the role. It prints "2" and compares equal to the integer 2.
  AccountPage account{.com = test_com(), .user = {"member", "昵称", 2}, .err_msg = ""};
  expect_probes(account, {{"ctx.user.role", "2"}, {"ctx.user.role == 2", "true"}});
  LogPage log;
  log.com = test_com();
  // The log's id, level and message arrive as plain integers and text.
  log.logs.push_back({.id = 9, .created = 5, .level = 3, .msg = "消息"});
  expect_probes(log, {{"ctx.logs[1].msg", "消息"}, {"ctx.logs[1].level", "3"}, {"ctx.logs[1].id", "9"}});
}

}  // namespace
}  // namespace tarn::web
