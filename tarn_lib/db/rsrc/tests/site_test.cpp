/*
 * Tests for site metadata parsing, address trimming and the resource worker's site requests, run
 * on a real database in a temporary folder through the `RsrcDbTest` fixture. Pure functions are
 * checked directly. Database tests send one request at a time with `ask`, or through the helper
 * `insert`, and check both the reply and what a later `Get`, `List` or `GetByAdmin` reads back.
 * They also check what `published_sites` shows after each answer, and the error chain a refused or
 * failing write carries.
 */
#include "tarn_lib/catalogue/site.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarn_lib/db/rsrc/home_url.hpp"
#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/rsrc/tests/fixture.hpp"
#include "util/misc/time.hpp"
#include "util/testing/log_capture.hpp"

namespace tarn::lib {
namespace {

// Both stamps are fixed at 1234, so a test can tell a stamp left as given from one the worker set
// to the current time. The admin id is new on every call, so `GetByAdmin` finds exactly one site.
Site make_site(std::string title, std::string home_url) {
  Site site;
  site.id = new_record_id(now_millis());
  site.title = std::move(title);
  site.home_url = std::move(home_url);
  site.meta.open_id.admin.id = new_record_id_text();
  site.created = site.modified = 1234;
  return site;
}

// A failure to parse the JSON text and a failure to read it as metadata both come back as a
// `JsonError`, so the tests can check either one with a single truth test.
std::expected<SiteMeta, JsonError> meta_from(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return site_meta_from_value(*value);
}

TEST(SiteMetaTest, EmptyObjectReadsAsDefaultsWithAFreshAdminIdEachTime) {
  auto a = meta_from("{}");
  auto b = meta_from("{}");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(RecordId::parse(a->open_id.admin.id));
  // Each read of an empty object makes its own admin id, so two reads of the same text never share
  // one.
  EXPECT_NE(a->open_id.admin.id, b->open_id.admin.id);
  // Missing blocks at every level are filled the same way.
  for (const char* text : {R"({"open_id":{}})", R"({"open_id":{"admin":{}}})"}) {
    auto m = meta_from(text);
    ASSERT_TRUE(m) << text;
    EXPECT_TRUE(RecordId::parse(m->open_id.admin.id)) << text;
  }
  std::string id = a->open_id.admin.id;
  // Serialising the read defaults shows every block filled in, with the admin id spliced in
  // because it is random.
  EXPECT_EQ(site_meta_to_json(*a),
            R"({"open_id":{"admin":{"id":")" + id +
                R"("}},"crawling":{"detail":{"setting":{"request_interval":1000,"sleep_for":0,"time_frame":0},)"
                R"("crawled":{"time":0,"page":0}},"list":{"setting":{"request_interval":1000,"sleep_for":0,)"
                R"("time_frame":0},"crawled":{"time":0,"page":0}}}})");
}

TEST(SiteMetaTest, ReadsPartialBlocksAndTheArrayForm) {
  // The unknown key "x" is ignored. `crawled` given as the array [7,3] reads as time 7 and page 3,
  // and `open_id` given as [["A"]] reads as admin id "A". Blocks that are missing or partly given
  // keep their defaults, such as `request_interval` here.
  auto m = meta_from(R"({"x":1,"crawling":{"list":{"setting":{"sleep_for":5},"crawled":[7,3]}},"open_id":[["A"]]})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->open_id.admin.id, "A");
  EXPECT_EQ(m->crawling.list.setting.request_interval, 1000);
  EXPECT_EQ(m->crawling.list.setting.sleep_for, 5);
  EXPECT_EQ(m->crawling.list.crawled.time, 7);
  EXPECT_EQ(m->crawling.list.crawled.page, 3u);
  EXPECT_EQ(m->crawling.detail.crawled.page, 0u);
}

TEST(SiteMetaTest, RefusesBrokenMeta) {
  // Each text must be refused: a crawled block without its page, a negative page, a page of 2^32,
  // a fractional `sleep_for`, a duplicated key, a numeric id, an array of the wrong length, and
  // any top level that is not an object.
  for (const char* text : {
           R"({"crawling":{"list":{"crawled":{"time":1}}}})",
           R"({"crawling":{"list":{"crawled":{"time":1,"page":-1}}}})",
           R"({"crawling":{"list":{"crawled":{"time":1,"page":4294967296}}}})",
           R"({"crawling":{"list":{"setting":{"sleep_for":1.5}}}})",
           R"({"crawling":{},"crawling":{}})",
           R"({"open_id":{"admin":{"id":5}}})",
           R"({"crawling":[{},{},{}]})",
           R"("{}")",
           "1",
           "true",
           "null",
       })
    EXPECT_FALSE(meta_from(text)) << text;
}

TEST(TrimSiteUrlTest, DropsOnlyALoneTrailingSlash) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"https://a.com/", "https://a.com"},
      {"  https://a.com/  \u3000", "https://a.com"},
      {"https://a.com/ /", "https://a.com/ /"},
      {"https://a.com/api.php/provide/vod/", "https://a.com/api.php/provide/vod/"},
      {"https://a.com//", "https://a.com//"},
      {"a.com/", "a.com"},
      {"a.com/x", "a.com/x"},
      {"a.com", "a.com"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_site_url(c.in), c.out) << c.in;
}

using SiteDbTest = RsrcDbTest;

// Sends one Insert through the fixture's worker and returns its reply: the site as stored, or the
// reason it was refused.
LibResult<Site> insert(RsrcDbTest& t, Site site) {
  return t.ask<LibResult<Site>>([&](SiteReply r) { return RsrcMsg::Insert{std::move(site), std::move(r)}; });
}

// Any edit to the creation script changes its length or its last clause, and this test then fails.
TEST_F(SiteDbTest, CreateScriptHasItsExactLength) {
  EXPECT_EQ(rsrc_create_script.size(), 1717u);
  EXPECT_TRUE(rsrc_create_script.ends_with("\"deleted\" = 0;"));
}

TEST_F(SiteDbTest, InsertNormalisesTheAddressAndTrimsTheTitle) {
  struct Case {
    std::string entered, stored;
  };
  const Case cases[] = {
      {"a.example/", "https://a.example"},
      {"http://b.example", "http://b.example"},
      {"HTTPS://c.example", "https://HTTPS://c.example"},
      {"https://d.example/api.php/provide/vod/", "https://d.example/api.php/provide/vod/"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The title is built with a leading space and U+3000 and a trailing space, and comes back
    // trimmed to "Site N". N is read again as n - 1 after the post-increment.
    auto stored = insert(*this, make_site(" \u3000Site " + std::to_string(n++) + " ", c.entered));
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(stored->home_url, c.stored);
    EXPECT_EQ(stored->title, "Site " + std::to_string(n - 1));
    auto got = ask<LibResult<Site>>([&](SiteReply r) { return RsrcMsg::Get{stored->id, std::move(r)}; });
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->home_url, c.stored);
    EXPECT_EQ(got->created, 1234);
    EXPECT_EQ(got->meta.open_id.admin.id, stored->meta.open_id.admin.id);
    EXPECT_EQ(got->data, json::RawJson::empty_object());
  }
}

TEST_F(SiteDbTest, SameAddressWithAnotherSchemeIsRefusedUntilDeleted) {
  auto a = insert(*this, make_site("A", "https://x.example"));
  ASSERT_TRUE(a);
  for (const char* address : {"http://x.example/", "x.example"}) {
    auto refused = insert(*this, make_site("B", address));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "相同网址已存在: A");
    ASSERT_TRUE(refused.error().database());
  }
  // Its own row is left out of the check.
  std::int64_t before = now_millis();
  // Updating a with its own address passes the check. `update_site` stamps `modified` with the
  // current time, so it is at least `before`.
  auto updated = ask<LibResult<Site>>([&](SiteReply r) { return RsrcMsg::Update{*a, std::move(r)}; });
  ASSERT_TRUE(updated) << updated.error().text();
  EXPECT_GE(updated->modified, before);
  // Case differences pass the exact check but not the unique index; so does a title.
  EXPECT_FALSE(insert(*this, make_site("C", "https://X.example")));
  EXPECT_FALSE(insert(*this, make_site("a", "https://y.example")));

  // Soft delete answers the number of rows it marked, here one.
  auto deleted = ask<LibResult<std::uint64_t>>([&](CountReply r) { return RsrcMsg::Delete{a->id, std::move(r)}; });
  EXPECT_EQ(deleted.value(), 1u);
  auto gone = ask<LibResult<Site>>([&](SiteReply r) { return RsrcMsg::Get{a->id, std::move(r)}; });
  ASSERT_FALSE(gone);
  // Get reads only rows with deleted = 0, so the marked row gives the no-rows error.
  EXPECT_EQ(gone.error().text(), "Query returned no rows");
  // With a marked deleted, the address check no longer finds it and the same address can be
  // inserted again.
  EXPECT_TRUE(insert(*this, make_site("A", "x.example")));
}

TEST_F(SiteDbTest, AFailedAddressCheckRefusesTheAddress) {
  ASSERT_TRUE(insert(*this, make_site("A", "https://x.example")));
  exec(R"(UPDATE rsrc_site SET title = CAST(x'ff' AS TEXT))");  // the check cannot read the found title
  // The check finds the row for x.example but cannot decode its title, so the insert is refused
  // with a database error that mentions utf-8 and not with a duplicate-address refusal.
  auto refused = insert(*this, make_site("B", "http://x.example"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("utf-8"), std::string::npos) << refused.error().text();
  ASSERT_TRUE(refused.error().database());
  // For y.example the check finds no row and never reads the broken title, so this insert
  // succeeds.
  EXPECT_TRUE(insert(*this, make_site("C", "https://y.example")));
}

TEST_F(SiteDbTest, AnAddressCheckThatCannotRunKeepsTheEnginesErrorAsItsCause) {
  exec(R"(ALTER TABLE rsrc_site RENAME TO rsrc_site_elsewhere)");  // the check's statement cannot prepare
  // The refusal is the `ToSqlConversion` made by `prepare_site`. Its source is the `LibError` from
  // the address check, whose database error is the engine's own. `text()` shows the first cause,
  // and `causes()` lists both levels.
  auto refused = insert(*this, make_site("B", "http://x.example"));
  ASSERT_FALSE(refused);
  const sql::SqlError* conversion = refused.error().database();
  ASSERT_TRUE(conversion) << refused.error().debug();
  EXPECT_EQ(conversion->kind, sql::SqlError::Kind::ToSqlConversion);
  ASSERT_TRUE(conversion->source);
  const sql::SqlError* engine = conversion->source->database();
  ASSERT_TRUE(engine) << conversion->source->debug();
  EXPECT_EQ(engine->kind, sql::SqlError::Kind::Engine);
  EXPECT_EQ(engine->code, 1);  // SQLITE_ERROR
  EXPECT_EQ(refused.error().text(), "no such table: rsrc_site");
  EXPECT_EQ(refused.error().causes(),
            (std::vector<std::string>{"no such table: rsrc_site", "Error code 1: SQL logic error"}));
}

TEST_F(SiteDbTest, UpdateCrawlingWritesOnlyTheNamedBlock) {
  Site site = make_site("A", "a.example");
  site.meta.crawling.list.setting.sleep_for = 99;
  auto stored = insert(*this, site).value();
  Site changed = stored;
  changed.meta.crawling.detail.crawled = {555, 7};
  changed.meta.crawling.list.setting.sleep_for = 1;  // not the named block: must not be written
  changed.meta.open_id.admin.id = "other";
  changed.title = "other";
  auto reply = ask<LibResult<Site>>([&](SiteReply r) {
    return RsrcMsg::UpdateCrawling{changed, CrawlerKind::Detail, {}, std::move(r)};
  });
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->modified, 1234);

  auto got = ask<LibResult<Site>>([&](SiteReply r) {
    // Looked up by the stored admin id, because the "other" id in `changed` was never written.
    return RsrcMsg::GetByAdmin{stored.meta.open_id.admin.id, std::move(r)};
  });
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->meta.crawling.detail.crawled.time, 555);
  EXPECT_EQ(got->meta.crawling.detail.crawled.page, 7u);
  EXPECT_EQ(got->meta.crawling.list.setting.sleep_for, 99);
  EXPECT_EQ(got->title, "A");
  EXPECT_NE(got->modified, 1234);
}

TEST_F(SiteDbTest, UnreadableRowsFailGetAndList) {
  auto a = insert(*this, make_site("A", "a.example")).value();
  auto list = [&] {
    return ask<LibResult<std::vector<Site>>>([](SitesReply r) { return RsrcMsg::List{0, 65535, std::move(r)}; });
  };
  EXPECT_EQ(list().value().size(), 1u);
  struct Case {
    const char* sql;
  };
  // Each statement spoils one column in a way `map_site_row` refuses: a `cms` of 0, metadata
  // missing the crawled page, and data that is not valid JSON.
  const char* breakers[] = {
      R"(UPDATE rsrc_site SET cms = 0)",
      R"(UPDATE rsrc_site SET meta = jsonb('{"crawling":{"list":{"crawled":{"time":1}}}}'))",
      R"(UPDATE rsrc_site SET data = '{')",
  };
  for (const char* sql : breakers) {
    // Resets every column to readable values first, so each case starts from a list that succeeds.
    exec(R"(UPDATE rsrc_site SET cms = 1, meta = jsonb('{}'), data = jsonb('{}'))");
    ASSERT_TRUE(list()) << sql;
    exec(sql);
    // One unreadable row fails the whole list and the Get by id. Neither skips the row.
    EXPECT_FALSE(list()) << sql;
    auto got = ask<LibResult<Site>>([&](SiteReply r) { return RsrcMsg::Get{a.id, std::move(r)}; });
    ASSERT_FALSE(got) << sql;
    EXPECT_TRUE(got.error().database()) << sql;
  }
}

TEST_F(SiteDbTest, ASiteThatCouldNotBeReadBackIsNotWritten) {
  auto kept = insert(*this, make_site("Kept", "kept.example")).value();
  struct Case {
    const char* name;
    std::string title, data;
  } cases[] = {
      {"data a number", "T", "5"},
      {"data null", "T", "null"},
      {"data a boolean", "T", "true"},
      {"data a string", "T", R"("[1]")"},
      {"title not UTF-8", "T\xE2\x85", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site site = make_site(c.title, "new.example");
    site.data = json::RawJson::parse(c.data).value();
    auto inserted = insert(*this, site);
    ASSERT_FALSE(inserted);
    ASSERT_TRUE(inserted.error().database());
    EXPECT_EQ(inserted.error().database()->kind, sql::SqlError::Kind::ToSqlConversion);
    Site changed = kept;
    changed.title = c.title;
    changed.data = site.data;
    EXPECT_FALSE(ask<LibResult<Site>>([&](SiteReply r) { return RsrcMsg::Update{changed, std::move(r)}; }));
  }
  // Only the kept site remains, unchanged, which shows that no refused insert or update left a row
  // behind.
  auto all = ask<LibResult<std::vector<Site>>>([](SitesReply r) { return RsrcMsg::List{0, 65535, std::move(r)}; });
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().title, "Kept");
  // Arrays and objects of any content read back.
  Site array_data = make_site("Array", "array.example");
  array_data.data = json::RawJson::parse(R"([1,"二",{"b":null}])").value();
  auto stored = insert(*this, array_data);
  ASSERT_TRUE(stored) << stored.error().text();
  auto got = ask<LibResult<Site>>([&](SiteReply r) { return RsrcMsg::Get{stored->id, std::move(r)}; });
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->data, array_data.data);
}

TEST_F(SiteDbTest, LogLinesQuoteAtMostTwoHundredBytesOfTitleAndAddress) {
  tarn::testing::LogCapture log("trace");
  std::string title(300, 't'), path(300, 'p');
  ASSERT_TRUE(insert(*this, make_site(title, "https://a.example/" + path)));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Site `" + std::string(200, 't') + "… https://a.example/" +
                                                     std::string(200 - 18, 'p') + "…` has been inserted"});
}

TEST_F(SiteDbTest, ListPagesAndListByTitle) {
  // Each title is unique ("Ab0", "Ab1", "Ab2"), and so is each address.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(insert(*this, make_site("Ab" + std::to_string(i), "s" + std::to_string(i))));
  auto page = [&](std::uint64_t offset, std::uint64_t limit) {
    return ask<LibResult<std::vector<Site>>>([&](SitesReply r) { return RsrcMsg::List{offset, limit, std::move(r)}; });
  };
  EXPECT_EQ(page(0, 65535).value().size(), 3u);
  EXPECT_EQ(page(1, 1).value().size(), 1u);
  EXPECT_TRUE(page(5, 10).value().empty());
  // A limit of 2^63 is one past the largest signed 64-bit value, and the test expects the request
  // to fail.
  EXPECT_FALSE(page(0, std::uint64_t(1) << 63));
  auto by_title = ask<LibResult<std::vector<Site>>>([&](SitesReply r) {
    // `list_sites` lowercases both the stored title and the argument, so "aB1" matches "Ab1".
    return RsrcMsg::ListByTitle{"aB1", 0, 10, std::move(r)};
  });
  ASSERT_EQ(by_title.value().size(), 1u);
  EXPECT_EQ(by_title->front().title, "Ab1");
}

// What the public pages read without asking the worker: after every answer that may change the sites, and
// after a list that holds them all, every live site as stored.
TEST_F(SiteDbTest, EveryAnswerThatMayChangeTheSitesPublishesThemAsStored) {
  // One line per site with its id, title, modified time and detail page count, so a stored list
  // and a published list compare field by field.
  auto summary = [](const std::vector<Site>& sites) {
    std::vector<std::string> lines;
    for (const auto& site : sites) {
      lines.push_back(fmt::format("{} {} {} {}", site.id.text(), site.title, site.modified,
                                  site.meta.crawling.detail.crawled.page));
    }
    return lines;
  };
  auto stored = [&] {
    return summary(ask<LibResult<std::vector<Site>>>([](SitesReply r) {
                     return RsrcMsg::List{0, 65535, std::move(r)};
                   }).value());
  };
  auto published = [&] {
    auto sites = published_sites();
    EXPECT_TRUE(sites);
    return sites ? summary(*sites) : std::vector<std::string>{};
  };

  auto a = insert(*this, make_site("A", "a.example"));
  ASSERT_TRUE(a);
  // The insert answer had been sent, so the publication already holds the new site.
  EXPECT_EQ(published_sites()->size(), 1u);
  auto b = insert(*this, make_site("B", "b.example"));
  ASSERT_TRUE(b);
  EXPECT_EQ(published(), stored());
  EXPECT_EQ(published().size(), 2u);

  b->title = "B2";
  ASSERT_TRUE(ask<LibResult<Site>>([&](SiteReply r) { return RsrcMsg::Update{*b, std::move(r)}; }));
  EXPECT_EQ(published(), stored());
  EXPECT_NE(published().at(1).find(" B2 "), std::string::npos);

  Site refused = *b;
  refused.home_url = "a.example";  // the other site's address: refused, nothing written
  // The update is refused and writes nothing, but `publish_live_sites` still runs and republishes
  // the unchanged sites.
  ASSERT_FALSE(ask<LibResult<Site>>([&](SiteReply r) { return RsrcMsg::Update{refused, std::move(r)}; }));
  EXPECT_EQ(published(), stored());

  a->meta.crawling.detail.crawled.page = 7;
  ASSERT_TRUE(ask<LibResult<Site>>([&](SiteReply r) {
    return RsrcMsg::UpdateCrawling{*a, CrawlerKind::Detail, {}, std::move(r)};
  }));
  EXPECT_EQ(published(), stored());
  EXPECT_TRUE(published().at(0).ends_with(" 7"));

  ASSERT_TRUE(ask<LibResult<std::uint64_t>>([&](CountReply r) { return RsrcMsg::Delete{a->id, std::move(r)}; }));
  EXPECT_EQ(published(), stored());
  EXPECT_EQ(published().size(), 1u);

  // A change made past the worker shows once a list of every site has been answered; a page of them leaves
  // the publication as it was.
  exec(R"(UPDATE "rsrc_site" SET "title" = 'B3';)");
  // With offset 0 and limit 1 the single answer is not shorter than its limit, so
  // `publish_if_complete` leaves the publication alone and it still shows B2.
  ask<LibResult<std::vector<Site>>>([](SitesReply r) { return RsrcMsg::List{0, 1, std::move(r)}; });
  EXPECT_NE(published().at(0).find(" B2 "), std::string::npos);
  // `stored()` is itself a full list, with offset 0 and limit 65535, and one site comes back, so
  // that call republishes B3. That is why the next comparison holds.
  EXPECT_NE(stored().at(0).find(" B3 "), std::string::npos);
  EXPECT_EQ(published(), stored());
}

// Through the process-wide handle: the database opens on first use and save_crawling replaces the
// caller's site only on success.
TEST_F(SiteDbTest, SaveCrawlingThroughTheHandle) {
  // `request_site` and `rsrc_db` go through the process-wide handle, which opens the database in
  // the current folder on first use. The fixture's own connection is dropped before that.
  conn_.reset();
  auto [reply, receiver] = make_reply<LibResult<Site>>();
  auto stored = request_site(RsrcMsg::Insert{make_site("A", "a.example"), std::move(reply)}, std::move(receiver));
  ASSERT_TRUE(stored) << stored.error().text();
  Site site = *stored;
  site.meta.crawling.list.crawled.page = 4;
  ASSERT_TRUE(save_crawling(rsrc_db(), CrawlerKind::List, site));
  // On success the caller's site is replaced by the answer, which holds the saved page count of 4.
  EXPECT_EQ(site.meta.crawling.list.crawled.page, 4u);
  auto [reply2, receiver2] = make_reply<LibResult<Site>>();
  auto got = request_site(RsrcMsg::Get{site.id, std::move(reply2)}, std::move(receiver2));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->meta.crawling.list.crawled.page, 4u);
}

}  // namespace
}  // namespace tarn::lib
