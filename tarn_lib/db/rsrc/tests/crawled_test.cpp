#include "tarn_lib/catalogue/crawled.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "tarn_lib/db/rsrc/tests/fixture.hpp"
#include "tarn_lib/db/tests/throwing_table_operations.hpp"
#include "tarn_lib/db/worker.hpp"
#include "util/misc/time.hpp"

namespace tarn::lib {
namespace {

TEST(MergeLinesTest, MergesSortsAndDropsRepeats) {
  struct Case {
    std::string_view incoming, stored, merged;
  };
  const Case cases[] = {
      {"b", "b\na", "a\nb"}, {"b\n ", "a\n\nb", "a\nb"},     {"", " a \n\n b", "a\n\nb"}, {" z\ny ", "", " z\ny "},
      {"", "", ""},          {"\u3000c\u3000", "b", "b\nc"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_lines(c.incoming, c.stored), c.merged) << c.incoming << "|" << c.stored;
}

TEST(CrawledJsonTest, WrittenFormsLeaveOutWhatIsEmpty) {
  EXPECT_EQ(crawled_meta_to_json({}), "{}");
  EXPECT_EQ(crawled_meta_to_json({"", "s", ""}), R"({"subtitle":"s"})");
  EXPECT_EQ(crawled_meta_to_json({"a", "", "m", 3}), R"({"alias":"a","awaiting_store":"m","revision":3})");
  // Rows written before the mark and the revision existed read as unmarked, at revision 0.
  EXPECT_EQ(crawled_meta_from_json(R"({"alias":"a"})").value().awaiting_store, "");
  EXPECT_EQ(crawled_meta_from_json(R"({"alias":"a"})").value().revision, 0u);
  CrawledData data;
  data.list.json = json::RawJson::parse(R"({"b":1,"a":2})").value();
  EXPECT_EQ(crawled_data_to_json(data), R"({"list":{"json":{"a":2,"b":1}},"detail":{}})");
  EXPECT_FALSE(crawled_data_from_json(R"({"list":{}})"));
  EXPECT_TRUE(crawled_data_from_json(R"([{},{"json":null}])"));
}

using CrawledDbTest = RsrcDbTest;

const RecordId site_id = new_record_id(1);

Crawled item(std::string code, const char* list, const char* detail) {
  Crawled c;
  c.id = new_record_id(now_millis());
  c.code = std::move(code);
  c.site_id = site_id;
  c.title = "t";
  c.created = 10;
  if (list) c.data.list.json = json::RawJson::parse(list).value();
  if (detail) c.data.detail.json = json::RawJson::parse(detail).value();
  return c;
}

LibResult<Upserted> upsert(RsrcDbTest& t, Crawled c) {
  return t.ask<LibResult<Upserted>>([&](UpsertReply r) {
    return RsrcMsg::Crawled{CrawledMsg::Upsert{std::move(c), std::move(r)}};
  });
}

// The same through a page, as the crawl sends it, with the page's mark. A busy machine may end a transaction
// at its time bound before the page's end; the rest is sent again, as the crawl does.
std::vector<LibResult<Upserted>> upsert_page_of(RsrcDbTest& t, std::vector<Crawled> page_items, std::string mark) {
  std::vector<IncomingItem> items;
  for (Crawled& c : page_items) items.push_back(incoming_item(std::move(c)));
  std::vector<LibResult<Upserted>> results;
  while (!items.empty()) {
    auto page = t.ask<PageResults<Upserted, IncomingItem>>([&](UpsertPageReply r) {
      return RsrcMsg::Crawled{CrawledMsg::UpsertPage{std::move(items), mark, std::move(r)}};
    });
    EXPECT_FALSE(page.results.empty());
    if (page.results.empty()) break;
    for (auto& result : page.results) results.push_back(std::move(result));
    items = std::move(page.rest);
  }
  return results;
}

// A page of one item with a mark of its own.
LibResult<Upserted> upsert_in_page(RsrcDbTest& t, Crawled c) {
  std::vector<Crawled> items;
  items.push_back(std::move(c));
  auto results = upsert_page_of(t, std::move(items), new_record_id_text());
  EXPECT_EQ(results.size(), 1u);
  if (results.empty()) return std::unexpected(LibError::Recv{});
  return std::move(results.front());
}

// The awaiting-store mark of the item with `code`, as stored.
std::string mark_of(RsrcDbTest& t, const std::string& code) {
  auto stmt = t.conn_->prepare("SELECT ifnull(meta ->> '$.awaiting_store', '') FROM rsrc_crawled WHERE code = ?1");
  EXPECT_TRUE(stmt && stmt->bind_all(code));
  if (!stmt || !stmt->step().value_or(false)) return "no such item";
  return stmt->column_text(0).value();
}

LibResult<std::vector<Crawled>> latest(RsrcDbTest& t, std::uint64_t offset, std::uint64_t limit) {
  return t.ask<LibResult<std::vector<Crawled>>>([&](CrawledListReply r) {
    return RsrcMsg::Crawled{CrawledMsg::Latest{offset, limit, std::move(r)}};
  });
}

TEST_F(CrawledDbTest, UpsertFollowsTheDecisionTable) {
  struct Case {
    const char* name;
    const char* stored_list;
    const char* stored_detail;
    const char* list;
    const char* detail;
    bool changed;
    const char* final_list;  // as stored afterwards
    const char* final_detail;
  };
  const Case cases[] = {
      {"same list, other order", R"({"a":1,"b":2})", R"({"d":1})", R"({"b":2,"a":1})", nullptr, false,
       R"({"a":1,"b":2})", R"({"d":1})"},
      {"list changed keeps detail", R"({"a":1})", R"({"d":1})", R"({"a":2})", nullptr, true, R"({"a":2})",
       R"({"d":1})"},
      {"list onto detail only", nullptr, R"({"d":1})", R"({"a":1})", nullptr, true, R"({"a":1})", R"({"d":1})"},
      {"detail changed keeps list", R"({"a":1})", R"({"d":1})", nullptr, R"({"d":2})", true, R"({"a":1})",
       R"({"d":2})"},
      {"both given", R"({"a":1})", R"({"d":1})", R"({"a":9})", R"({"d":9})", false, R"({"a":1})", R"({"d":1})"},
      {"neither clears", R"({"a":1})", nullptr, nullptr, nullptr, true, nullptr, nullptr},
      {"neither on neither", nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr},
  };
  int n = 0;
  // Each case once by the single request and once in a page, which recognises an unchanged item by its
  // written text: the same answers and rows.
  for (auto second_upsert : {upsert, upsert_in_page}) {
    for (const auto& c : cases) {
      std::string code = "c" + std::to_string(n++);
      Crawled first = item(code, c.stored_list, c.stored_detail);
      first.meta.alias = "b\na";
      ASSERT_TRUE(upsert(*this, first).value().changed) << c.name;

      Crawled again = item(code, c.list, c.detail);
      again.meta.alias = "c";
      again.created = 99;
      auto answer = second_upsert(*this, again);
      ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
      EXPECT_EQ(answer->changed, c.changed) << c.name;
      EXPECT_EQ(answer->crawled.id, first.id) << c.name;
      EXPECT_EQ(answer->crawled.created, 10) << c.name;
      EXPECT_EQ(answer->crawled.meta.alias, "a\nb\nc") << c.name;

      auto stored = latest(*this, 0, 100).value();
      auto found = std::find_if(stored.begin(), stored.end(), [&](const Crawled& s) { return s.code == code; });
      ASSERT_NE(found, stored.end()) << c.name;
      auto raw = [](const char* t) { return t ? json::RawJson::parse(t).value() : json::RawJson(); };
      EXPECT_EQ(found->data.list.json, raw(c.final_list)) << c.name;
      EXPECT_EQ(found->data.detail.json, raw(c.final_detail)) << c.name;
      EXPECT_EQ(found->modified != 0, c.changed) << c.name;
      EXPECT_EQ(found->meta.alias, c.changed ? "a\nb\nc" : "b\na") << c.name;
    }
  }
}

// A number beyond the double range is stored as sent, so the same item crawled again is unchanged.
TEST_F(CrawledDbTest, AnItemWithANumberBeyondTheDoubleRangeIsUnchangedWhenCrawledAgain) {
  const char* list = R"({"n":1e400,"m":[-1E+400]})";
  ASSERT_TRUE(upsert(*this, item("big", list, nullptr)).value().changed);
  for (auto again_upsert : {upsert, upsert_in_page}) {
    auto again = again_upsert(*this, item("big", list, nullptr));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_FALSE(again->changed);
  }
  EXPECT_EQ(latest(*this, 0, 1).value().at(0).data.list.json.text(), R"({"m":[-1E+400],"n":1e400})");
}

// In a page, an item whose raw JSON is written as the stored one is answered from the engine's text of that
// value alone: a stored item that no longer reads whole (a member given twice) is still found unchanged,
// where the single request, which reads it, fails.
TEST_F(CrawledDbTest, APageFindsAnUnchangedItemWithoutReadingTheStoredJson) {
  const char* detail =
      R"({"vod_id":1,"vod_name":"名字 \"引号\"","vod_content":"<p>a&amp;b</p>\n","x":[1.5,-2e-7,null]})";
  ASSERT_TRUE(upsert(*this, item("u", nullptr, detail)).value().changed);
  exec(
      "UPDATE \"rsrc_crawled\" SET \"data\" = jsonb('{\"list\":{},\"list\":{},\"detail\":' ||\n"
      "(\"data\" -> '$.detail') || '}') WHERE \"code\" = 'u';");

  auto paged = upsert_in_page(*this, item("u", nullptr, detail));
  ASSERT_TRUE(paged) << paged.error().text();
  EXPECT_FALSE(paged->changed);
  EXPECT_FALSE(upsert(*this, item("u", nullptr, detail)));
}

// A page marks what it writes, in the same transaction, and an item that awaits another page's store is a
// change whatever its raw JSON, so that the crawl stores it; the same item twice in one page is stored once.
TEST_F(CrawledDbTest, APageMarksWhatItWritesAndAnItemAwaitingAnotherPagesStoreIsAChange) {
  const char* list = R"({"a":1})";
  const char* detail = R"({"d":1})";
  Crawled first = item("k", list, nullptr);
  auto inserted = upsert_in_page(*this, first);
  ASSERT_TRUE(inserted && inserted->changed);
  std::string first_mark = mark_of(*this, "k");
  EXPECT_EQ(inserted->crawled.meta.awaiting_store, first_mark);
  EXPECT_FALSE(first_mark.empty());
  // The detail crawl brings its JSON: a change, marked with its own page's mark.
  auto detailed = upsert_page_of(*this, {item("k", nullptr, detail)}, "page 2");
  ASSERT_TRUE(detailed.at(0) && detailed[0]->changed);
  EXPECT_EQ(mark_of(*this, "k"), "page 2");

  // Its store never came: the same list JSON again is a change, answered with both raw values and written
  // with the new page's mark. The copy of the item later in that page has its store queued already.
  auto again = upsert_page_of(*this, {item("k", list, nullptr), item("k", list, nullptr)}, "page 3");
  ASSERT_EQ(again.size(), 2u);
  ASSERT_TRUE(again[0] && again[1]) << (again[0] ? again[1] : again[0]).error().text();
  EXPECT_TRUE(again[0]->changed);
  EXPECT_EQ(again[0]->crawled.data.detail.json, json::RawJson::parse(detail).value());
  EXPECT_EQ(again[0]->crawled.id, first.id);
  EXPECT_FALSE(again[1]->changed);
  EXPECT_EQ(mark_of(*this, "k"), "page 3");
  // Each kind of raw value decides so, and an item that brings both or neither.
  using Raw = std::pair<const char*, const char*>;
  for (auto [l, d] : {Raw{nullptr, detail}, Raw{list, detail}, Raw{nullptr, nullptr}}) {
    auto marked = upsert_page_of(*this, {item("k", l, d)}, "page 4");
    ASSERT_TRUE(marked.at(0));
    EXPECT_TRUE(marked[0]->changed);
    exec("UPDATE rsrc_crawled SET meta = jsonb_set(meta, '$.awaiting_store', 'page 3');");
  }

  // The single request, which no crawl sends, neither marks nor clears.
  exec("UPDATE rsrc_crawled SET meta = jsonb_set(meta, '$.awaiting_store', 'page 5');");
  auto single = upsert(*this, item("k", R"({"a":2})", nullptr));
  ASSERT_TRUE(single && single->changed);
  EXPECT_EQ(mark_of(*this, "k"), "page 5");
  ASSERT_TRUE(upsert(*this, item("new", list, nullptr)));
  EXPECT_EQ(mark_of(*this, "new"), "");
}

// Every write of an upsert counts a revision; a page's stores clear the marks of its items where the item is
// still at the revision the page stored, unless a later page has marked an item again for a store of its
// own; the position's save does the same in the request that saves it.
TEST_F(CrawledDbTest, ClearingAPagesMarksLeavesItemsWrittenAgainSinceItsStores) {
  std::vector<StoredItem> stored;
  for (const char* code : {"a", "b", "c", "d"}) {
    auto upserted = upsert_page_of(*this, {item(code, R"({"a":1})", nullptr)}, "page 1");
    ASSERT_TRUE(upserted.at(0));
    EXPECT_EQ(upserted[0]->crawled.meta.revision, 1u);
    stored.push_back({upserted[0]->crawled.id, upserted[0]->crawled.meta.revision});
  }
  auto b = upsert_page_of(*this, {item("b", R"({"a":2})", nullptr)}, "page 2");
  ASSERT_TRUE(b.at(0));
  EXPECT_EQ(b[0]->crawled.meta.revision, 2u);
  // Written again within the same page (the item twice in it): its first copy's store alone stored older.
  auto d = upsert_page_of(*this, {item("d", R"({"a":2})", nullptr)}, "page 1");
  ASSERT_TRUE(d.at(0));
  EXPECT_EQ(d[0]->crawled.meta.revision, 2u);

  auto cleared = ask<LibResult<std::uint64_t>>([&](CountReply r) {
    return RsrcMsg::Crawled{CrawledMsg::MarkStored{{"page 1", {stored[0], stored[1], stored[3]}}, std::move(r)}};
  });
  ASSERT_TRUE(cleared) << cleared.error().text();
  EXPECT_EQ(*cleared, 1u);
  EXPECT_EQ(mark_of(*this, "a"), "");
  EXPECT_EQ(mark_of(*this, "b"), "page 2");
  EXPECT_EQ(mark_of(*this, "c"), "page 1");
  EXPECT_EQ(mark_of(*this, "d"), "page 1");
  auto meta = conn_->prepare("SELECT meta ->> '$' FROM rsrc_crawled WHERE code = 'a'");
  ASSERT_TRUE(meta->step().value());
  EXPECT_EQ(meta->column_text(0).value(), R"({"revision":1})");

  Site site;
  site.id = site_id;
  site.title = "s";
  site.home_url = "http://127.0.0.1:1/api.php/provide/vod/";
  auto saved = ask<LibResult<Site>>([&](SiteReply r) {
    return RsrcMsg::UpdateCrawling{site, CrawlerKind::List, {"page 1", {stored[2]}}, std::move(r)};
  });
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(mark_of(*this, "c"), "");
}

TEST_F(CrawledDbTest, UpsertByIdRewritesCodeAndSite) {
  Crawled first = item("x", R"({"a":1})", nullptr);
  ASSERT_TRUE(upsert(*this, first));
  Crawled moved = item("y", R"({"a":2})", nullptr);
  moved.id = first.id;
  ASSERT_TRUE(upsert(*this, moved).value().changed);
  auto stored = latest(*this, 0, 10).value();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].code, "y");
}

TEST_F(CrawledDbTest, LatestPagesNewestFirstAndRefusesHugeCounts) {
  for (int i = 0; i < 3; ++i) {
    Crawled c = item("c" + std::to_string(i), "1", nullptr);
    c.updated = i;
    ASSERT_TRUE(upsert(*this, c));
  }
  auto all = latest(*this, 0, 10).value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].updated, 2);
  EXPECT_EQ(all[2].updated, 0);
  EXPECT_TRUE(latest(*this, 0, 0).value().empty());
  EXPECT_TRUE(latest(*this, 5, 10).value().empty());
  EXPECT_FALSE(latest(*this, 0, std::uint64_t(1) << 63));
  EXPECT_FALSE(latest(*this, std::uint64_t(1) << 63, 1));
}

TEST_F(CrawledDbTest, MetaWithoutTitlesHoldsOnlyItsRevisionAndStaysOutOfTheAliasIndex) {
  ASSERT_TRUE(upsert(*this, item("a", "1", nullptr)));
  Crawled with_subtitle = item("b", "1", nullptr);
  with_subtitle.meta.subtitle = "s";
  ASSERT_TRUE(upsert(*this, with_subtitle));
  auto stmt = conn_->prepare(
      "SELECT code, meta ->> '$' FROM rsrc_crawled INDEXED BY rsrc_crawled_lower_alias_idx WHERE "
      "(meta ->> '$.alias' IS NOT NULL OR meta ->> '$.subtitle' IS NOT NULL) AND deleted = 0");
  ASSERT_TRUE(stmt) << stmt.error().text();
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_text(0).value(), "b");
  EXPECT_FALSE(stmt->step().value());
  auto empty = conn_->prepare("SELECT meta ->> '$' FROM rsrc_crawled WHERE code = 'a'");
  ASSERT_TRUE(empty->step().value());
  EXPECT_EQ(empty->column_text(0).value(), R"({"revision":1})");
}

TEST_F(CrawledDbTest, UpdateOfAnUnknownIdAnswersSuccessAndWritesNothing) {
  auto updated = ask<LibResult<Crawled>>([&](CrawledReply r) {
    return RsrcMsg::Crawled{CrawledMsg::Update{item("z", "1", nullptr), std::move(r)}};
  });
  ASSERT_TRUE(updated);
  EXPECT_NE(updated->modified, 0);
  EXPECT_TRUE(latest(*this, 0, 10).value().empty());
}

// Through a real worker thread: the requests that delete or count by the shared table operations are
// answered with the error when the operation throws, the crawled items' as the sites'.
TEST_F(CrawledDbTest, ATableOperationThatThrowsIsAnsweredWithTheError) {
  // Like the process-wide handle, the worker keeps a sending end until the process ends.
  static auto* kept = new std::deque<Sender<RsrcMsg>>;
  const Sender<RsrcMsg>& worker = kept->emplace_back(open_worker<RsrcMsg>(rsrc_db_spec, run_rsrc_worker));
  struct Case {
    std::string name;
    std::function<RsrcMsg(CountReply)> build;
    std::string error;
  } cases[] = {
      {"crawled delete",
       [](CountReply r) {
         return RsrcMsg::Crawled{CrawledMsg::Delete{new_record_id(1), std::move(r)}};
       },
       "The tarn_rsrc.db request failed: boom in rsrc_crawled"},
      {"crawled count",
       [](CountReply r) {
         return RsrcMsg::Crawled{CrawledMsg::Count{0, std::move(r)}};
       },
       "The tarn_rsrc.db request failed: boom in rsrc_crawled"},
      {"site delete",
       [](CountReply r) {
         return RsrcMsg::Delete{new_record_id(1), std::move(r)};
       },
       "The tarn_rsrc.db request failed: boom in rsrc_site"},
  };
  testing::ThrowingTableOperations throwing;
  for (const auto& c : cases) EXPECT_EQ(testing::count_answer(worker, c.build), c.error) << c.name;
}

}  // namespace
}  // namespace tarn::lib
