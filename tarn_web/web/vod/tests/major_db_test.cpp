// The major chain, the repair and the minors against a real video database; the view and the channel rows
// against real web and resource databases.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "tarn_web/web/vod/channel.hpp"
#include "tarn_web/web/vod/major.hpp"
#include "tarn_web/web/vod/testing/vod_db_test.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/log_capture.hpp"

namespace tarn::web {
namespace {

using tarn::testing::LogCapture;

// Adds record builders to the shared database fixture; records built here are public (`custom` 3)
// unless told otherwise.
class MajorRecordTest : public testing::VodDbTest {
 protected:
  using VodDbTest::insert;
  // A new record with a poster named for its title ("A" has "A.jpg"), so that the posters gathered show
  // which records were read.
  static lib::Detail insert(std::string title, std::optional<std::string> major = std::nullopt,
                            std::int16_t custom = 3) {
    lib::Detail d = new_record(std::move(title), std::move(major), custom);
    d.data.poster = d.title + ".jpg";
    // Goes to the base overload for a Detail, which the using-declaration brings in; without it
    // this string overload would hide that one.
    return insert(std::move(d));
  }

  // Records 0..n-1, each the minor of the next.
  static std::vector<lib::Detail> chain(const std::string& name, int n) {
    // All ids are made before any insert, so record i can name record i+1 as its major before that
    // record exists; each link dangles until the next insert.
    std::vector<RecordId> ids;
    for (int i = 0; i < n; ++i) ids.push_back(new_record_id(now_millis()));
    std::vector<lib::Detail> records;
    for (int i = 0; i < n; ++i) {
      lib::Detail d;
      d.id = ids[i];
      d.custom = 3;
      d.title = fmt::format("{}{}", name, i);
      // The last record has no major and is the chain's top. These records take the base insert,
      // so they carry no poster.
      if (i + 1 < n) d.meta.major = lib::Major{ids[i + 1].text()};
      records.push_back(insert(std::move(d)));
    }
    return records;
  }
};

TEST_F(MajorRecordTest, ChainIsFollowedForAtMostTwentyLinks) {
  LogCapture log("tarn_web::web::vod::detail=warn");
  auto records = chain("chain", 25);
  const std::string warning_21 = fmt::format("The chain of major is too long: chain20 {}", records[20].id.text());
  const std::string warning_25 = fmt::format("The chain of major is too long: chain24 {}", records[24].id.text());

  // From record 0, twenty links end at record 20, which is shown although it still names record
  // 21; the warning names record 20.
  auto shown = load_major_record(records[0].id.text());
  ASSERT_TRUE(shown) << shown.error().debug();
  EXPECT_EQ(shown->record.id, records[20].id);
  EXPECT_EQ(log.messages(), std::vector<std::string>{warning_21});

  // Exactly 20 links: the top is reached, and the warning is logged all the same.
  shown = load_major_record(records[4].id.text());
  ASSERT_TRUE(shown) << shown.error().debug();
  EXPECT_EQ(shown->record.id, records[24].id);
  // The log keeps every message across calls, so each check compares the whole list so far.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{warning_21, warning_25}));

  // 19 links: no warning.
  shown = load_major_record(records[5].id.text());
  ASSERT_TRUE(shown) << shown.error().debug();
  EXPECT_EQ(shown->record.id, records[24].id);
  // Only the count is checked here, so a third message of any text would fail.
  EXPECT_EQ(log.messages().size(), 2u);

  // Another text form of an id on the chain is followed like the canonical one.
  shown = load_major_record("{" + testing::upper(records[23].id.text()) + "}");
  ASSERT_TRUE(shown) << shown.error().debug();
  EXPECT_EQ(shown->record.id, records[24].id);
}

TEST_F(MajorRecordTest, RecordNamingItselfAsMajorIsStoredWithoutTheLink) {
  lib::Detail self;
  self.id = new_record_id(now_millis());
  self.custom = 3;
  self.title = "self";
  self.meta.major = lib::Major{self.id.text()};
  self = insert(std::move(self));
  // `before` is read after the insert, so the check lets the load rewrite the record but never
  // move its modified time back.
  const std::int64_t before = get(self.id).modified;

  auto shown = load_major_record(self.id.text());
  ASSERT_TRUE(shown) << shown.error().debug();
  EXPECT_EQ(shown->record.id, self.id);
  EXPECT_FALSE(shown->record.meta.major);
  lib::Detail stored = get(self.id);
  EXPECT_FALSE(stored.meta.major);
  EXPECT_GE(stored.modified, before);
}

TEST_F(MajorRecordTest, TheRepairWritesTheRecordAsStoredAndShowsItWithItsPosterFallback) {
  lib::Detail self;
  self.id = new_record_id(now_millis());
  self.custom = 3;
  self.title = "self with a thumbnail";
  self.meta.major = lib::Major{self.id.text()};
  self.data.thumbnail = "https://img.example/t.jpg";
  self = insert(std::move(self));

  auto shown = load_major_record(self.id.text());
  ASSERT_TRUE(shown) << shown.error().debug();
  EXPECT_EQ(shown->record.data.poster, "https://img.example/t.jpg");
  // AsStored reads the record without the show-time fallback. An empty poster here proves the
  // repair wrote the stored form, not the shown one with the thumbnail copied in.
  lib::Detail stored = get(self.id, lib::Loaded::AsStored);
  EXPECT_FALSE(stored.meta.major);
  EXPECT_EQ(stored.data.poster, "");
  EXPECT_EQ(stored.data.thumbnail, "https://img.example/t.jpg");
}

TEST_F(MajorRecordTest, MinorLeadsToItsMajorWhichGathersMinorsOfMinors) {
  const std::string site_b = new_record_id_text();
  const std::string site_c = new_record_id_text();
  lib::Detail a = insert("A");
  lib::Detail b;
  b.id = new_record_id(now_millis());
  b.custom = 3;
  b.created = 20;
  b.title = "B";
  b.meta.major = lib::Major{a.id.text()};
  b.data.poster = "B.jpg";
  b.data.source[site_b].urls["m3u8"] = {{"1", "b1"}};
  b = insert(std::move(b));
  // C copies B's fields and then replaces the ones that matter; its link to B makes A reachable
  // from C only through a minor of a minor.
  lib::Detail c = b;
  c.id = new_record_id(now_millis());
  c.created = 10;
  c.title = "C";
  c.meta.major = lib::Major{b.id.text()};
  c.data.poster = "C.jpg";
  c.data.source.clear();
  c.data.source[site_c].urls["mp4"] = {{"1", "c1"}};
  c = insert(std::move(c));
  // A minor with `custom` 1 is hidden, so its poster "hidden minor.jpg" must not appear among the
  // posters gathered.
  insert("hidden minor", a.id.text(), 1);

  auto shown = load_major_record(c.id.text());
  ASSERT_TRUE(shown) << shown.error().debug();
  EXPECT_EQ(shown->record.id, a.id);
  // Sources are keyed by site id: one entry for B's site and one for C's site, since A has none.
  EXPECT_EQ(shown->sources.size(), 2u);
  EXPECT_EQ(shown->sources.at(site_b)->urls.at("m3u8")[0].second, "b1");
  EXPECT_EQ(shown->sources.at(site_c)->urls.at("mp4")[0].second, "c1");
  EXPECT_EQ(shown->posters, (std::set<std::string>{"A.jpg", "B.jpg", "C.jpg"}));
}

TEST_F(MajorRecordTest, MinorsAreAskedForAtMostTwentyOneTimes) {
  // top ← m1 ← m2 ← … ← m25: the requests for top and m1..m20 find m1..m21.
  auto top = insert("top");
  std::string major = top.id.text();
  // Each new minor names the previous one as its major, so m25 is twenty-five links below top.
  for (int i = 1; i <= 25; ++i) {
    auto minor = insert(fmt::format("m{}", i), major);
    major = minor.id.text();
  }
  auto shown = load_major_record(top.id.text());
  ASSERT_TRUE(shown) << shown.error().debug();
  std::set<std::string> expected{"top.jpg"};
  // m22 is the minor of m21, which is never asked about, so the posters stop at m21.jpg.
  for (int i = 1; i <= 21; ++i) expected.insert(fmt::format("m{}.jpg", i));
  EXPECT_EQ(shown->posters, expected);
}

TEST_F(MajorRecordTest, FailuresOnTheChain) {
  lib::Detail hidden = insert("hidden major", std::nullopt, 1);
  lib::Detail minor = insert("public minor", hidden.id.text());
  lib::Detail dangling = insert("dangling", new_record_id_text());
  // The insert accepts the bad link, so the error only shows when the chain is followed.
  lib::Detail bad_link = insert("bad link", std::string("not an id"));
  struct Case {
    std::string id;
    const char* expected;
  };
  // A public minor under a hidden major, a hidden record, a link to no record and an unknown id
  // all end as not found. Text that is no id fails as a uuid error, whether it is asked for
  // directly or found on the chain.
  const Case cases[] = {
      {minor.id.text(), "not found"},
      {hidden.id.text(), "not found"},
      {dangling.id.text(), "not found"},
      {new_record_id_text(), "not found"},
      {"abc", "uuid"},
      {bad_link.id.text(), "uuid"},
  };
  for (const auto& c : cases) {
    auto shown = load_major_record(c.id);
    ASSERT_FALSE(shown) << c.id;
    // Any other error prints its debug text, so a mismatch shows what came back.
    std::string kind = shown.error().is_not_found()                                  ? "not found"
                       : std::holds_alternative<AppError::Uuid>(shown.error().value) ? "uuid"
                                                                                     : shown.error().debug();
    EXPECT_EQ(kind, c.expected) << c.id;
  }
}

// Stores the channel setting as the admin page does: the row read, its data replaced.
void save_channels(Runtime& runtime, const SettingChannel& setting) {
  // The row is read first so that the save carries its stored fields, with only `data` replaced by
  // the new setting's JSON.
  auto reply = make_reply<SettingResult>();
  auto get = request_setting(SettingMsg::Get{SettingCode::Channel, std::move(reply.first)}, std::move(reply.second));
  SettingResult row = runtime.block_on(std::move(get));
  ASSERT_TRUE(row) << row.error().text();
  row->data = setting_channel_to_json(setting).value();
  auto saved_reply = make_reply<SettingResult>();
  auto save = request_setting(SettingMsg::Save{*row, std::move(saved_reply.first)}, std::move(saved_reply.second));
  SettingResult saved = runtime.block_on(std::move(save));
  ASSERT_TRUE(saved) << saved.error().text();
}

TEST_F(MajorRecordTest, ViewTakesThePlayableChannelsAndChannelRowsTheLiveSites) {
  Runtime runtime(2);
  lib::Site site;
  site.id = new_record_id(now_millis());
  site.title = "资源站";
  site.home_url = "http://127.0.0.1:9/";
  site.meta.open_id.admin.id = new_record_id_text();
  auto reply = make_reply<lib::LibResult<lib::Site>>();
  // The site is stored so that `load_channels` can join it; `gone` is an id with no site behind
  // it.
  ASSERT_TRUE(
      lib::request_site(lib::RsrcMsg::Insert{lib::clone_site(site), std::move(reply.first)}, std::move(reply.second)));
  const std::string gone = new_record_id_text();
  SettingChannel setting;
  setting.channels[site.id.text()].items = {
      {.channel_code_source = "m3u8", .channel_code = "hd", .title = "高清", .weight = 9},
      {.channel_code_source = "down", .channel_code = "", .title = "下载", .weight = 5},
      {.channel_code_source = "flv", .channel_code = "flv", .title = "FLV", .weight = 0},
  };
  setting.channels[gone].items = {{.channel_code_source = "m3u8", .channel_code = "gone", .title = "", .weight = 7}};
  save_channels(runtime, setting);

  lib::Detail d;
  d.id = new_record_id(now_millis());
  d.custom = 3;
  d.title = "有线路";
  // One source for each setting item on the live site, plus an m3u8 source on the id that names no
  // site.
  for (const char* code : {"m3u8", "down", "flv"}) d.data.source[site.id.text()].urls[code] = {{"1", code}};
  d.data.source[gone].urls["m3u8"] = {{"1", "gone"}};
  d = insert(std::move(d));

  auto view = runtime.block_on(load_vod_major(d.id.text()));
  ASSERT_TRUE(view) << view.error().debug();
  EXPECT_EQ(view->id, d.id.text());
  std::vector<std::string> codes;
  // Only codes of items that have a code and a weight above 0 appear: "down" has no code and "flv"
  // has weight 0. gone (weight 7) comes before hd (weight 9), so the sources follow the order of
  // their codes, not their weights.
  for (const auto& entry : view->sources) codes.push_back(entry.first);
  // The deleted site's source still plays: the view looks up no site.
  EXPECT_EQ(codes, (std::vector<std::string>{"gone", "hd"}));
  // The record has no poster, yet the view still lists one poster, an empty one.
  EXPECT_EQ(view->posters, std::vector<std::string>{""});

  auto rows = runtime.block_on(load_channels());
  ASSERT_TRUE(rows) << rows.error().debug();
  std::vector<std::string> listed;
  for (const auto& row : *rows) listed.push_back(row.site_title + ":" + row.channel_code);
  // The rows list all three items of the live site by weight 9, 5, 0, including the empty code and
  // weight 0. The entry for `gone` has no site and gives no row.
  EXPECT_EQ(listed, (std::vector<std::string>{"资源站:hd", "资源站:", "资源站:flv"}));
}

}  // namespace
}  // namespace tarn::web
