/*
 * Tests the settings requests against a real web database through `WebDbTest`, whose `get` and
 * `setting` send requests to the worker and wait for the answers. The tests cover default rows
 * created on first read, healing of unreadable site information, what gets published after each
 * answer, key order and `modified` on save, unique weights across sites, merging of crawled
 * channel codes, and the error texts of the setting readers. `stored_data` reads the live row's
 * JSON text straight from SQL, so stored state is checked apart from the answers.
 */
#include <gtest/gtest.h>

#include "tarn_web/db/web/setting_msg.hpp"
#include "tarn_web/db/web/tests/web_db_fixture.hpp"
#include "tarn_web/db/web/worker.hpp"
#include "util/misc/time.hpp"
#include "util/testing/log_capture.hpp"

namespace tarn::web {
namespace {

namespace json = lib::json;
using testing::WebDbTest;

// Keys appear in byte order, as `json::to_text` writes them.
constexpr std::string_view default_site_info_text =
    R"({"sign_up":{"enabled":true},"template":"default","title":"Tarn"})";

lib::Site site_named(const RecordId& id, std::string title) {
  lib::Site site;
  site.id = id;
  site.title = std::move(title);
  return site;
}

// `->>'$'` gives the JSON text of the live row of the code; the code is formatted in as its
// integer.
std::string stored_data(WebDbTest& t, SettingCode code) {
  return t.query_text(fmt::format(R"(SELECT "data"->>'$' FROM "web_setting" WHERE "code" = {} AND "deleted" = 0)",
                                  static_cast<int>(code)));
}

TEST(WebSchema, CreateScriptIsPinned) {
  // Pins the schema script to 1021 bytes and to its layout around the `web_setting` table, so any
  // edit to the script fails here until these values are changed.
  EXPECT_EQ(web_create_script.size(), 1021u);
  EXPECT_TRUE(web_create_script.ends_with("WHERE \"deleted\" = 0;\n"));
  EXPECT_NE(web_create_script.find("= 0;\n\nCREATE TABLE \"web_setting\""), std::string_view::npos);
}

using SettingTest = WebDbTest;

TEST_F(SettingTest, FirstGetOfSiteInfoInsertsTheDefaultsOnce) {
  std::int64_t before = now_millis();
  auto first = get(SettingCode::SiteInfo);
  ASSERT_TRUE(first) << first.error().debug();
  // An inserted row has `modified` 0 and `created` set to now.
  EXPECT_EQ(first->modified, 0);
  EXPECT_GE(first->created, before);
  EXPECT_EQ(json::to_text(first->data), default_site_info_text);
  EXPECT_EQ(stored_data(*this, SettingCode::SiteInfo), default_site_info_text);
  EXPECT_EQ(deserialize_setting_site_info(first->data).value(), default_site_info());

  auto second = get(SettingCode::SiteInfo);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->modified, 0);
  // The second read answers the stored row, so exactly one row exists.
  EXPECT_EQ(query_int(R"(SELECT COUNT(*) FROM "web_setting")"), 1);
}

TEST_F(SettingTest, FirstGetOfChannelsInsertsAnEmptySetting) {
  auto row = get(SettingCode::Channel);
  ASSERT_TRUE(row) << row.error().debug();
  EXPECT_EQ(row->code, SettingCode::Channel);
  // A missing channel row is stored as an empty `channels` object.
  EXPECT_EQ(stored_data(*this, SettingCode::Channel), R"({"channels":{}})");
  EXPECT_TRUE(deserialize_setting_channel(row->data).value().channels.empty());
}

class UnreadableSiteInfoTest : public WebDbTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(UnreadableSiteInfoTest, IsHealedWithTheWholeDefault) {
  exec(fmt::format(
      R"(INSERT INTO "web_setting" ("id", "created", "code", "data") VALUES (randomblob(16), 5, 1, jsonb('{}'));)",
      GetParam()));
  std::int64_t before = now_millis();
  auto row = get(SettingCode::SiteInfo);
  ASSERT_TRUE(row) << row.error().debug();
  EXPECT_EQ(json::to_text(row->data), default_site_info_text);
  EXPECT_GE(row->modified, before);
  EXPECT_EQ(row->created, 5);
  EXPECT_EQ(stored_data(*this, SettingCode::SiteInfo), default_site_info_text);
  // Healing rewrites the row: `created` stays 5, and the stored `modified` equals the answered
  // one.
  EXPECT_EQ(query_int(R"(SELECT "modified" FROM "web_setting")"), row->modified);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableSiteInfoTest,
    ::testing::Values(R"({"title":"Mine","sign_up":{"enabled":false}})",                         // no template
                      R"({"title":"a","title":"b","template":"x","sign_up":{"enabled":true}})",  // repeated key
                      R"({"title":"a","template":"x","sign_up":{"enabled":"yes"}})",             // wrong type
                      R"({"title":"a","template":"x","sign_up":{}})",                            // nested missing
                      R"({"title":1,"template":"x","sign_up":{"enabled":true}})"));

TEST_F(SettingTest, ReadableSiteInfoIsAnsweredAsStoredWithUnknownKeys) {
  std::string text = R"({"title":"Mine","template":"dark","sign_up":{"enabled":false},"extra":[1]})";
  // Same `{}` substitution as above. A readable row is answered without a rewrite, so the unknown
  // key "extra" survives and `modified` stays 0.
  exec(fmt::format(R"(INSERT INTO "web_setting" ("id", "code", "data") VALUES (randomblob(16), 1, jsonb('{}'));)",
                   text));
  auto row = get(SettingCode::SiteInfo);
  ASSERT_TRUE(row) << row.error().debug();
  EXPECT_EQ(json::to_text(row->data), text);
  EXPECT_EQ(row->modified, 0);
  auto info = deserialize_setting_site_info(row->data).value();
  EXPECT_EQ(info.title, "Mine");
  EXPECT_EQ(info.template_name, "dark");
  EXPECT_FALSE(info.sign_up.enabled);
}

TEST_F(SettingTest, UnreadableChannelsAreAnsweredUnchangedThenReplacedByTheNextReport) {
  // A weight of 70000 does not fit the reader's u16, so the channel data is unreadable.
  std::string text = R"({"channels":{"s":{"items":[{"weight":70000}]}}})";
  exec(fmt::format(R"(INSERT INTO "web_setting" ("id", "code", "data") VALUES (randomblob(16), 2, jsonb('{}'));)",
                   text));
  auto row = get(SettingCode::Channel);
  ASSERT_TRUE(row) << row.error().debug();
  EXPECT_EQ(json::to_text(row->data), text);

  RecordId site = new_record_id(now_millis());
  auto added = setting([&](SettingReply r) {
    return SettingMsg::AddChannelCodes{.site = site_named(site, "S"), .codes = {"hd"}, .reply = std::move(r)};
  });
  ASSERT_TRUE(added) << added.error().debug();
  // The report replaces the unreadable data with only the new site; "hd" gets weight 1. Doubled
  // braces are literal braces in fmt.
  EXPECT_EQ(stored_data(*this, SettingCode::Channel),
            fmt::format(R"({{"channels":{{"{}":{{"items":[{{"channel_code":"hd","channel_code_source":"hd",)"
                        R"("title":"hd","weight":1}}]}}}}}})",
                        site.text()));
}

// What a page reads without asking the worker: after every answer, the channel setting as stored then.
TEST_F(SettingTest, EveryAnswerPublishesTheChannelSettingAsStored) {
  auto stored_channels = [&] {
    return deserialize_setting_channel(json::parse(stored_data(*this, SettingCode::Channel)).value()).value();
  };
  auto published_channels = [] {
    PublishedChannel published = published_setting_channel();
    EXPECT_TRUE(published && published->has_value());
    // A null or error value counts as empty, but the `EXPECT_TRUE` above has already failed the
    // test.
    return published && *published ? **published : SettingChannel{};
  };

  auto row = get(SettingCode::Channel).value();
  EXPECT_TRUE(published_channels().channels.empty());

  // Saved with repeated weights: published as written, the weights made unique.
  SettingChannel saved_setting;
  saved_setting.channels["s"].items = {{.channel_code_source = "a", .channel_code = "a", .title = "A", .weight = 3},
                                       {.channel_code_source = "b", .channel_code = "b", .title = "B", .weight = 3}};
  row.data = setting_channel_to_json(saved_setting).value();
  ASSERT_TRUE(setting([&](SettingReply r) { return SettingMsg::Save{.setting = row, .reply = std::move(r)}; }));
  EXPECT_EQ(published_channels(), stored_channels());
  // The two weights of 3 are stored as 3 and 4, and the published value shows the same.
  EXPECT_EQ(published_channels().channels.at("s").items.at(1).weight, 4);

  RecordId site = new_record_id(now_millis());
  ASSERT_TRUE(setting([&](SettingReply r) {
    return SettingMsg::AddChannelCodes{.site = site_named(site, "S"), .codes = {"hd"}, .reply = std::move(r)};
  }));
  EXPECT_EQ(published_channels(), stored_channels());
  EXPECT_TRUE(published_channels().channels.contains(site.text()));

  // A save that names no live row changes nothing, and the stored setting stays published.
  WebSetting stray = row;
  // A fresh id matches no row. The publish reads back the stored row, so the earlier site stays
  // visible.
  stray.id = new_record_id(now_millis());
  stray.data = setting_channel_to_json(SettingChannel{}).value();
  ASSERT_TRUE(setting([&](SettingReply r) { return SettingMsg::Save{.setting = stray, .reply = std::move(r)}; }));
  EXPECT_EQ(published_channels(), stored_channels());
  EXPECT_FALSE(published_channels().channels.empty());

  // Data that does not fit is published as the error a page would get from the worker's answer.
  exec(
      R"(UPDATE "web_setting" SET "data" = jsonb('{"channels":{"s":{"items":[{"weight":70000}]}}}') WHERE "code" = 2;)");
  auto unreadable = get(SettingCode::Channel).value();
  PublishedChannel published = published_setting_channel();
  ASSERT_TRUE(published);
  ASSERT_FALSE(published->has_value());
  // The published error is the same one the reader gives for the answered data.
  EXPECT_EQ(published->error().text(), deserialize_setting_channel(unreadable.data).error().text());

  // With no live row the worker has nothing to publish: a page asks it instead.
  exec(R"(UPDATE "web_setting" SET "deleted" = 1 WHERE "code" = 2;)");
  auto info = get(SettingCode::SiteInfo).value();
  // Saving the site-information row still publishes the channel setting, which is now null because
  // no live channel row exists.
  ASSERT_TRUE(setting([&](SettingReply r) { return SettingMsg::Save{.setting = info, .reply = std::move(r)}; }));
  EXPECT_FALSE(published_setting_channel());
  ASSERT_TRUE(get(SettingCode::Channel));
  // The `get` inserts a fresh empty channel row and publishes it.
  EXPECT_TRUE(published_channels().channels.empty());
}

TEST_F(SettingTest, SaveWritesKeysInByteOrderAtEveryLevel) {
  auto row = get(SettingCode::Channel).value();
  // Members given out of order, an unknown key, sites in descending order: all come back sorted.
  row.data = json::parse(R"({"zzz":1,"channels":{"b-site":{"items":[{"weight":2,"title":"T","channel_code_source":"s",)"
                         R"("channel_code":"c"}]},"a-site":{"items":[]}}})")
                 .value();
  auto saved = setting([&](SettingReply r) { return SettingMsg::Save{.setting = row, .reply = std::move(r)}; });
  ASSERT_TRUE(saved) << saved.error().debug();
  std::string expected =
      R"({"channels":{"a-site":{"items":[]},"b-site":{"items":[{"channel_code":"c","channel_code_source":"s",)"
      R"("title":"T","weight":2}]}}})";
  EXPECT_EQ(stored_data(*this, SettingCode::Channel), expected);
  EXPECT_EQ(json::to_text(saved->data), expected);
  // Site information serializes with sorted keys as well.
  EXPECT_EQ(json::to_text(setting_site_info_to_json(SettingSiteInfo{"t", "n", {false}}).value()),
            R"({"sign_up":{"enabled":false},"template":"n","title":"t"})");
}

TEST_F(SettingTest, SaveSetsModifiedEvenWhenNothingChanged) {
  auto row = get(SettingCode::SiteInfo).value();
  std::int64_t before = now_millis();
  auto saved = setting([&](SettingReply r) { return SettingMsg::Save{.setting = row, .reply = std::move(r)}; });
  ASSERT_TRUE(saved);
  EXPECT_GE(saved->modified, before);
  // The save writes `modified` even though the data equals the stored default.
  EXPECT_EQ(query_int(R"(SELECT "modified" FROM "web_setting")"), saved->modified);
  EXPECT_EQ(stored_data(*this, SettingCode::SiteInfo), default_site_info_text);
}

// Builds an item whose source, code and title are all `code`.
ChannelItem item(std::string code, std::uint16_t weight) {
  return ChannelItem{.channel_code_source = code, .channel_code = code, .title = code, .weight = weight};
}

// The weights of one site, in stored item order.
std::vector<std::uint16_t> weights(const SettingChannel& s, const std::string& site) {
  std::vector<std::uint16_t> out;
  for (const auto& i : s.channels.at(site).items) out.push_back(i.weight);
  return out;
}

TEST_F(SettingTest, SaveMakesWeightsUniqueAcrossSites) {
  SettingChannel channel;
  // Site a holds 5, 0, 1 and site b holds 5, 0, so 5 repeats across the two sites.
  channel.channels["a"].items = {item("a5", 5), item("a0", 0), item("a1", 1)};
  channel.channels["b"].items = {item("b5", 5), item("b0", 0)};
  auto row = get(SettingCode::Channel).value();
  row.data = setting_channel_to_json(channel).value();
  auto saved = setting([&](SettingReply r) { return SettingMsg::Save{.setting = row, .reply = std::move(r)}; });
  ASSERT_TRUE(saved);
  auto stored = deserialize_setting_channel(json::parse(stored_data(*this, SettingCode::Channel)).value()).value();
  EXPECT_EQ(stored, deserialize_setting_channel(saved->data).value());
  auto a = weights(stored, "a"), b = weights(stored, "b");
  EXPECT_EQ(a, (std::vector<std::uint16_t>{0, 1, 5}));  // sorted ascending, zero untouched
  EXPECT_EQ(b[0], 0);
  // One site keeps 5, the other gets 6: the order sites are visited in is not fixed.
  EXPECT_EQ(std::set<std::uint16_t>({a[2], b[1]}), (std::set<std::uint16_t>{5, 6}));
}

TEST(MakeWeightsUnique, KeepsTheLargestWeightAndAllowsTheRepeatThere) {
  SettingChannel channel;
  channel.channels["a"].items = {item("x", 65534), item("y", 65534), item("z", 65534), item("w", 65535)};
  channel.channels["b"].items = {item("v", 65535)};
  make_weights_unique(channel);
  // First 65534 stays, the second rises to 65535, the third finds 65535 taken and stops there, and
  // 65535 stays. Site b's 65535 is also already taken and stays.
  EXPECT_EQ(weights(channel, "a"), (std::vector<std::uint16_t>{65534, 65535, 65535, 65535}));
  EXPECT_EQ(weights(channel, "b"), (std::vector<std::uint16_t>{65535}));
  // Equal weights keep their order.
  EXPECT_EQ(channel.channels["a"].items[0].channel_code_source, "x");
  EXPECT_EQ(channel.channels["a"].items[1].channel_code_source, "y");
}

class AddChannelCodesTest : public WebDbTest {
 protected:
  // Adds the codes for `site` in one request and returns the worker's answer.
  SettingResult add(const RecordId& site, std::vector<std::string> codes) {
    return setting([&](SettingReply r) {
      return SettingMsg::AddChannelCodes{
          .site = site_named(site, "Site"), .codes = std::move(codes), .reply = std::move(r)};
    });
  }
  SettingChannel stored() {
    return deserialize_setting_channel(json::parse(stored_data(*this, SettingCode::Channel)).value()).value();
  }
  // A new site id for each test.
  RecordId site_ = new_record_id(now_millis());
};

TEST_F(AddChannelCodesTest, NewSiteInExistingRowIsNormalised) {
  ASSERT_TRUE(get(SettingCode::Channel));
  // The site is new to an existing row, so `update_setting` sorts its items: "DownLoad" (weight 0)
  // comes first, then hd 1 and m3u8 3.
  auto row = add(site_, {"hd", "DownLoad", "m3u8"});
  ASSERT_TRUE(row) << row.error().debug();
  auto items = stored().channels.at(site_.text()).items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (ChannelItem{"DownLoad", "", "DownLoad", 0}));
  EXPECT_EQ(items[1], (ChannelItem{"hd", "hd", "hd", 1}));
  EXPECT_EQ(items[2], (ChannelItem{"m3u8", "m3u8", "m3u8", 3}));
  EXPECT_EQ(deserialize_setting_channel(row->data).value(), stored());
}

TEST_F(AddChannelCodesTest, NoRowInsertsTheItemsInListOrderWithoutNormalising) {
  // With no row the items are inserted as built: list order, and the repeated "hd" gets an item of
  // its own.
  auto row = add(site_, {"hd", "DownLoad", "m3u8", "hd"});
  ASSERT_TRUE(row) << row.error().debug();
  EXPECT_EQ(row->modified, 0);
  auto items = stored().channels.at(site_.text()).items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], (ChannelItem{"hd", "hd", "hd", 1}));
  EXPECT_EQ(items[1], (ChannelItem{"DownLoad", "", "DownLoad", 0}));
  EXPECT_EQ(items[2], (ChannelItem{"m3u8", "m3u8", "m3u8", 3}));
  EXPECT_EQ(items[3], (ChannelItem{"hd", "hd", "hd", 4}));  // a repeated code gives an item of its own
}

TEST_F(AddChannelCodesTest, NoRowAndNoCodesStoresNothing) {
  auto row = add(site_, {});
  ASSERT_TRUE(row) << row.error().debug();
  EXPECT_EQ(row->code, SettingCode::Channel);
  // With no row and no codes, the reply holds an empty object and nothing is inserted.
  EXPECT_EQ(json::to_text(row->data), "{}");
  EXPECT_EQ(query_int(R"(SELECT COUNT(*) FROM "web_setting")"), 0);
}

TEST_F(AddChannelCodesTest, KnownSiteGetsOnlyNewCodesWeightedByCount) {
  ASSERT_TRUE(add(site_, {"a", "b", "c"}));
  // "b" and "a" are known, so only "d" is appended, with weight 3 (the item count), which the save
  // raises to 4.
  auto row = add(site_, {"b", "d", "a"});
  ASSERT_TRUE(row) << row.error().debug();
  auto items = stored().channels.at(site_.text()).items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[3], (ChannelItem{"d", "d", "d", 4}));  // appended as 3, raised past the site's own 3
}

TEST_F(AddChannelCodesTest, KnownCodesWriteNothing) {
  ASSERT_TRUE(add(site_, {"a", "b"}));
  exec(R"(UPDATE "web_setting" SET "modified" = 7;)");
  auto row = add(site_, {"b", "a"});
  ASSERT_TRUE(row) << row.error().debug();
  // No new code means no write, so the `modified` of 7 set by hand survives.
  EXPECT_EQ(row->modified, 7);
  EXPECT_EQ(query_int(R"(SELECT "modified" FROM "web_setting")"), 7);
  // Codes differing only in case are different channels.
  auto more = add(site_, {"A"});
  ASSERT_TRUE(more);
  EXPECT_EQ(stored().channels.at(site_.text()).items.size(), 3u);
}

// Codes come from a remote site: their log lines quote at most 200 bytes of each.
TEST_F(AddChannelCodesTest, LogLinesQuoteAtMostTwoHundredBytesOfEachCode) {
  tarn::testing::LogCapture log("trace");
  std::string long_code(300, 'c');
  ASSERT_TRUE(add(site_, {"hd", long_code}));
  ASSERT_TRUE(add(site_, {"hd", long_code + "x"}));
  // The first add inserts a row and logs the whole list. The second add logs only the new long
  // code, since "hd" is known. Each long code is cut to 200 bytes followed by "…".
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "Add channel codes Site: [\"hd\", \"" + std::string(200, 'c') + "\"…]",
                                "Add channel code Site: " + std::string(200, 'c') + "…",
                            }));
}

TEST_F(AddChannelCodesTest, SecondSiteTakesWeightsNoOtherSiteUses) {
  ASSERT_TRUE(add(site_, {"a", "b"}));  // weights 1, 2
  ASSERT_TRUE(get(SettingCode::Channel));
  RecordId other = new_record_id(now_millis() + 1);
  // The second site starts with positional weights 1 and 2. Whichever site is visited second is
  // raised to 3 and 4, so either way the set of weights is {1, 2, 3, 4} with no repeat.
  ASSERT_TRUE(add(other, {"x", "y"}));
  auto all = stored();
  std::set<std::uint16_t> used;
  for (const auto& [site, value] : all.channels)
    for (const auto& i : value.items) EXPECT_TRUE(used.insert(i.weight).second) << site << " " << i.weight;
  EXPECT_EQ(used, (std::set<std::uint16_t>{1, 2, 3, 4}));
}

// `error` only has to appear somewhere in the reader's message.
struct ReadCase {
  std::string name;
  std::string text;
  std::string error;  // part of the reader's message
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class ChannelReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ChannelReaderTest, RefusesAndNamesTheShape) {
  auto read = deserialize_setting_channel(json::parse(GetParam().text).value());
  ASSERT_FALSE(read);
  // The message must name the shape that failed, found as a substring.
  EXPECT_NE(read.error().text().find(GetParam().error), std::string::npos) << read.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelReaderTest,
    ::testing::Values(ReadCase{"NotAnObject", R"("x")", "expected struct SettingChannel"},
                      ReadCase{"NoChannels", R"({})", "missing field `channels`"},
                      ReadCase{"ValueNotAnObject", R"({"channels":{"s":1}})", "expected struct ChannelValue"},
                      ReadCase{"ItemNotAnObject", R"({"channels":{"s":{"items":[1]}}})", "expected struct ChannelItem"},
                      ReadCase{"WeightTooLarge",
                               R"({"channels":{"s":{"items":[{"channel_code_source":"a","channel_code":"a",)"
                               R"("title":"a","weight":65536}]}}})",
                               "expected u16"},
                      ReadCase{"WeightNegative",
                               R"({"channels":{"s":{"items":[{"channel_code_source":"a","channel_code":"a",)"
                               R"("title":"a","weight":-1}]}}})",
                               "expected u16"},
                      ReadCase{"ItemMissingTitle",
                               R"({"channels":{"s":{"items":[{"channel_code_source":"a","channel_code":"a",)"
                               R"("weight":1}]}}})",
                               "missing field `title`"},
                      ReadCase{"RepeatedSite", R"({"channels":{"s":{"items":[]},"s":{"items":[]}}})", "duplicate"},
                      ReadCase{"RepeatedChannels", R"({"channels":{},"channels":{}})", "duplicate field `channels`"}),
    [](const auto& info) { return info.param.name; });

TEST(SiteInfoReader, NamesTheShapes) {
  // A bare number fails at the outer struct, and a number for `sign_up` fails at the inner struct.
  auto outer = deserialize_setting_site_info(json::parse("5").value());
  ASSERT_FALSE(outer);
  EXPECT_NE(outer.error().text().find("struct SettingSiteInfo"), std::string::npos) << outer.error().text();
  auto inner = deserialize_setting_site_info(json::parse(R"({"title":"a","template":"b","sign_up":1})").value());
  ASSERT_FALSE(inner);
  EXPECT_NE(inner.error().text().find("struct SiteInfoSignUp"), std::string::npos) << inner.error().text();
}

// The array form lists the members in the settings' own order, not in the written (alphabetical) one.
TEST(SettingReaders, ArrayFormTakesTheMembersInTheSettingsOrder) {
  // The array form is positional: source, code, title, weight.
  auto item = lib::json::read_record<ChannelItem>(json::parse(R"(["src","code","Title",3])").value());
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(*item, (ChannelItem{.channel_code_source = "src", .channel_code = "code", .title = "Title", .weight = 3}));
  auto info = deserialize_setting_site_info(json::parse(R"(["站点","theme",[false]])").value());
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(*info, (SettingSiteInfo{.title = "站点", .template_name = "theme", .sign_up = {.enabled = false}}));
  // Three elements leave out `weight` and are refused as a missing field.
  auto short_item = lib::json::read_record<ChannelItem>(json::parse(R"(["src","code","Title"])").value());
  ASSERT_FALSE(short_item);
  EXPECT_NE(short_item.error().message.find("missing field `weight`"), std::string::npos) << short_item.error().message;
}

}  // namespace
}  // namespace tarn::web
