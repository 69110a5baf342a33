// The video worker's kept records: the cache's own order and bound, and, on a real tarn_vod.db through the
// worker, lists that answer exactly what a fresh read answers and that show every write on the next request.
#include "tarn_lib/db/vod/record_cache.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarn_lib/db/json/raw.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "tarn_lib/db/vod/tests/generate.hpp"
#include "tarn_lib/db/vod/tests/vod_db.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::lib {
namespace {

std::shared_ptr<const Detail> kept(int n) {
  Detail detail;
  detail.id = new_record_id(1700000000000 + n);
  detail.modified = 1;
  detail.title = fmt::format("r{}", n);
  return std::make_shared<const Detail>(std::move(detail));
}

TEST(RecordCacheTest, TheLeastRecentlyUsedGoesFirstAndOnlyTheKeptColumnsFind) {
  RecordCache cache(3);
  auto a = kept(1), b = kept(2), c = kept(3), d = kept(4);
  cache.put(a);
  cache.put(b);
  cache.put(c);
  EXPECT_EQ(cache.find(*a), a);  // a is now the most recently used, b the least
  cache.put(d);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.contains(b->id));
  EXPECT_TRUE(cache.contains(a->id) && cache.contains(c->id) && cache.contains(d->id));

  // A listed row that differs in a plain column is not found: another write changed it.
  struct Case {
    const char* what;
    std::function<void(Detail&)> change;
  };
  const Case cases[] = {
      {"modified", [](Detail& r) { ++r.modified; }}, {"custom", [](Detail& r) { r.custom = 3; }},
      {"updated", [](Detail& r) { r.updated = 9; }}, {"created", [](Detail& r) { r.created = 9; }},
      {"deleted", [](Detail& r) { r.deleted = 9; }}, {"title", [](Detail& r) { r.title += "!"; }},
  };
  for (const auto& c : cases) {
    Detail listed = *d;
    c.change(listed);
    EXPECT_EQ(cache.find(listed), nullptr) << c.what;
  }
  EXPECT_EQ(cache.find(*d), d);

  // A record kept again replaces the old one; a dropped one is gone.
  Detail changed = *d;
  changed.modified = 2;
  auto newer = std::make_shared<const Detail>(changed);
  cache.put(newer);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.find(*d), nullptr);
  EXPECT_EQ(cache.find(*newer), newer);
  cache.drop(newer->id);
  EXPECT_FALSE(cache.contains(newer->id));
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

class CachedListsTest : public testing::VodDbTest {
 public:
  template <class T, class Build>
  T ask(Build build) {
    auto [reply, receiver] = make_reply<T>();
    worker_(conn(), VodMsg(build(std::move(reply))));
    auto answer = receiver.wait();
    EXPECT_TRUE(answer.has_value()) << "the worker dropped the reply";
    return std::move(*answer);
  }

 protected:
  std::vector<Detail> latest() {
    auto rows = ask<LibResult<SharedDetails>>([](SharedDetailsReply r) {
      return VodMsg::PublicLatest{0, 110, std::move(r)};
    });
    EXPECT_TRUE(rows) << rows.error().debug();
    return rows ? copies(*rows) : std::vector<Detail>{};
  }
  std::vector<Detail> admin_list() {
    auto rows = ask<LibResult<std::vector<Detail>>>([](DetailsReply r) {
      return VodMsg::AdminList{0, 110, std::move(r)};
    });
    EXPECT_TRUE(rows) << rows.error().debug();
    return rows.value_or(std::vector<Detail>{});
  }
  std::vector<Detail> minors(const RecordId& major) {
    auto rows = ask<LibResult<std::vector<Detail>>>([&](DetailsReply r) {
      return VodMsg::PublicMinors{major.text(), std::move(r)};
    });
    EXPECT_TRUE(rows) << rows.error().debug();
    return rows.value_or(std::vector<Detail>{});
  }
  void update(Detail detail) {
    auto done = ask<LibResult<Detail>>([&](DetailReply r) { return VodMsg::Update{std::move(detail), std::move(r)}; });
    ASSERT_TRUE(done) << done.error().debug();
  }
  void insert(const Detail& detail) {
    auto done = insert_detail(conn(), detail);
    ASSERT_TRUE(done) << done.error().debug();
  }
  Detail stored(const RecordId& id) { return get_detail(conn(), id, Loaded::AsStored).value(); }

  // The same lists read without the cache, on a connection of their own.
  std::vector<Detail> fresh(std::string_view tail) {
    auto other = open_ready_database(vod_db_spec);
    EXPECT_TRUE(other) << other.error().debug();
    auto rows = select_details(*other, tail, 110, 0);
    EXPECT_TRUE(rows) << rows.error().debug();
    return rows.value_or(std::vector<Detail>{});
  }

  VodWorker worker_;
};

std::vector<std::string> titles(const std::vector<Detail>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.title);
  return out;
}

Detail listed_record(int n, std::int64_t updated) {
  Detail detail;
  detail.id = new_record_id(1700000000000 + n);
  detail.created = n;
  detail.modified = n;
  detail.updated = updated;
  detail.custom = 3;
  detail.title = fmt::format("r{}", n);
  return detail;
}

TEST_F(CachedListsTest, ListsAnswerWhatAFreshReadAnswersWhetherKeptOrNot) {
  // Generated records with awkward content, some of them minors, hidden or soft-deleted, some with only a
  // thumbnail (the fallback fills the poster).
  testing::RecordGenerator generate(5);
  for (int n = 0; n < 150; ++n) {
    Detail detail = generate.detail();
    detail.id = new_record_id(1700000000000 + n);
    detail.deleted = n % 17 == 0 ? 5 : 0;
    detail.custom = n % 11 == 0 ? 1 : 3;
    detail.updated = n * 1000;  // one order, whatever the ties
    detail.meta.major.reset();
    if (n % 13 == 0) detail.meta.major = Major{new_record_id(1).text()};
    if (n % 4 == 0) {
      detail.data.poster.clear();
      detail.data.thumbnail = fmt::format("t{}.jpg", n);
    }
    insert(detail);
  }
  constexpr std::string_view latest_tail =
      "WHERE \"deleted\" = 0 AND \"custom\" & 2 = 2 AND \"meta\" ->> '$.major.id' IS NULL\n"
      "ORDER BY \"updated\" DESC LIMIT ?1 OFFSET ?2";
  constexpr std::string_view admin_tail = "WHERE \"deleted\" = 0 ORDER BY \"updated\" DESC LIMIT ?1 OFFSET ?2";
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "nothing kept" : "all kept");
    auto home = latest();
    EXPECT_EQ(home.size(), 110u);
    EXPECT_TRUE(home == fresh(latest_tail));
    EXPECT_TRUE(admin_list() == fresh(admin_tail));
  }
  EXPECT_GT(worker_.cache().size(), 110u);
}

TEST_F(CachedListsTest, EveryWriteShowsOnTheNextListAndDropsWhatItTouched) {
  // r1 … r4 listed newest first; r5 a minor of r1.
  std::vector<Detail> records;
  for (int n = 1; n <= 5; ++n) records.push_back(listed_record(n, 100 - n));
  const RecordId r1 = records[0].id, r2 = records[1].id;
  records[4].meta.major = Major{r1.text()};
  for (const auto& record : records) insert(record);

  struct Case {
    const char* what;
    std::function<void()> write;
    std::vector<std::string> home;       // the next home list
    std::vector<std::string> r1_minors;  // the next minors of r1
  };
  const Case cases[] = {
      {"a new title",
       [&] {
         Detail d = stored(r2);
         d.title = "r2 renamed";
         update(d);
       },
       {"r1", "r2 renamed", "r3", "r4"},
       {"r5"}},
      {"new content",
       [&] {
         Detail d = stored(r2);
         d.data.memo = "HD";
         update(d);
       },
       {"r1", "r2 renamed", "r3", "r4"},
       {"r5"}},
      {"hidden",
       [&] {
         Detail d = stored(r2);
         d.custom = 1;
         update(d);
       },
       {"r1", "r3", "r4"},
       {"r5"}},
      {"shown",
       [&] {
         Detail d = stored(r2);
         d.custom = 3;
         update(d);
       },
       {"r1", "r2 renamed", "r3", "r4"},
       {"r5"}},
      {"merged",
       [&] {
         Detail d = stored(r2);
         d.meta.major = Major{r1.text()};
         update(d);
       },
       {"r1", "r3", "r4"},
       {"r2 renamed", "r5"}},
      {"parted",
       [&] {
         Detail d = stored(r2);
         d.meta.major.reset();
         update(d);
       },
       {"r1", "r2 renamed", "r3", "r4"},
       {"r5"}},
      {"deleted",
       [&] {
         auto gone = ask<LibResult<std::uint64_t>>([&](CountReply r) { return VodMsg::Delete{r2, std::move(r)}; });
         EXPECT_EQ(gone.value(), 1u);
       },
       {"r1", "r3", "r4"},
       {"r5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    latest();
    minors(r1);
    ASSERT_TRUE(worker_.cache().contains(r1));
    c.write();
    // The written record is gone from the cache, the others stay.
    EXPECT_FALSE(worker_.cache().contains(r2));
    EXPECT_TRUE(worker_.cache().contains(r1));
    auto home = latest();
    EXPECT_EQ(titles(home), c.home);
    EXPECT_EQ(titles(minors(r1)), c.r1_minors);
    if (c.what == std::string("new content")) {
      EXPECT_EQ(home[1].data.memo, "HD");
    }
  }
}

// A store alone and a crawled page of stores, each answering the stored record.
using StoreWay = LibResult<Detail> (*)(CachedListsTest& test, const Crawled& crawled, const Site& site);

LibResult<Detail> store_alone(CachedListsTest& test, const Crawled& crawled, const Site& site) {
  return test.ask<LibResult<Detail>>([&](DetailReply reply) {
    return VodMsg::StoreCrawled{crawled, clone_site(site), std::move(reply)};
  });
}

LibResult<Detail> store_as_page(CachedListsTest& test, const Crawled& crawled, const Site& site) {
  auto page = test.ask<PageResults<Detail, PreparedStore>>([&](StorePageReply reply) {
    return VodMsg::StorePage{{prepare_store(crawled, site)}, clone_site(site), std::move(reply)};
  });
  if (page.results.size() != 1) return std::unexpected(LibError::Msg{"the page answered no store"});
  return page.results[0];
}

class StoreDropsTest : public CachedListsTest, public ::testing::WithParamInterface<StoreWay> {};

TEST_P(StoreDropsTest, AStoreThatRelinksOthersDropsEveryKeptRecordAndOneThatDoesNotItsOwn) {
  // Re-crawling r pulls t, a major of others, under r: two records change.
  Site site;
  site.id = new_record_id(1600000000000);
  auto record = [](int n, std::string title, std::optional<RecordId> major = std::nullopt) {
    Detail d = listed_record(n, 100 - n);
    d.title = std::move(title);
    if (major) d.meta.major = Major{major->text()};
    return d;
  };
  Detail t = record(1, "Same Title"), r = record(3, "Same Title");
  insert(t);
  insert(record(2, "elsewhere", t.id));
  insert(r);
  insert(record(4, "another"));
  EXPECT_EQ(titles(latest()), (std::vector<std::string>{"Same Title", "Same Title", "another"}));
  ASSERT_EQ(worker_.cache().size(), 3u);

  Crawled crawled;
  crawled.id = r.id;
  crawled.updated = 300;
  crawled.title = "Same Title";
  crawled.data.detail.json = json::RawJson::parse("null").value();
  auto stored = GetParam()(*this, crawled, site);
  ASSERT_TRUE(stored) << stored.error().debug();
  EXPECT_EQ(worker_.cache().size(), 0u);
  // t is now r's minor: r (its `updated` now the crawl's) and the other single are listed.
  auto home = latest();
  ASSERT_EQ(home.size(), 2u);
  EXPECT_EQ(home[0].id, r.id);
  EXPECT_EQ(home[1].title, "another");

  // A store that changes its own record alone drops that one.
  crawled.updated = 400;
  ASSERT_TRUE(GetParam()(*this, crawled, site));
  EXPECT_FALSE(worker_.cache().contains(r.id));
  EXPECT_EQ(worker_.cache().size(), 1u);
  EXPECT_EQ(latest()[0].updated, 400);
}

INSTANTIATE_TEST_SUITE_P(AloneAndAsAPage, StoreDropsTest, ::testing::Values(&store_alone, &store_as_page));

// The newest-records list is answered again as it was while nothing has written; a row written on the
// worker's own connection past the worker, and a list asked with other bounds, are read afresh.
TEST_F(CachedListsTest, AnUnwrittenDatabaseAnswersTheKeptListAgain) {
  insert(listed_record(1, 10));
  insert(listed_record(2, 5));
  auto shared = [&](std::uint64_t limit) {
    auto rows = ask<LibResult<SharedDetails>>([&](SharedDetailsReply r) {
      return VodMsg::PublicLatest{0, limit, std::move(r)};
    });
    EXPECT_TRUE(rows) << rows.error().debug();
    return rows.value_or(SharedDetails{});
  };
  SharedDetails first = shared(110);
  ASSERT_EQ(first.size(), 2u);
  SharedDetails again = shared(110);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].get(), first[0].get());
  EXPECT_EQ(again[1].get(), first[1].get());

  insert(listed_record(3, 20));
  EXPECT_EQ(titles(copies(shared(110))), (std::vector<std::string>{"r3", "r1", "r2"}));
  EXPECT_EQ(titles(copies(shared(1))), (std::vector<std::string>{"r3"}));
  EXPECT_EQ(titles(copies(shared(110))), (std::vector<std::string>{"r3", "r1", "r2"}));
}

TEST_F(CachedListsTest, AWriteOfAnotherConnectionShowsOnTheNextList) {
  const Detail first = listed_record(1, 10);
  insert(first);
  insert(listed_record(2, 5));
  EXPECT_EQ(titles(latest()), (std::vector<std::string>{"r1", "r2"}));

  auto other = open_ready_database(vod_db_spec);
  ASSERT_TRUE(other) << other.error().debug();
  // Through the record layer (a new `modified`) and by hand, keeping `modified`.
  Detail r1 = stored(first.id);
  r1.data.memo = "new";
  ASSERT_TRUE(update_detail(*other, r1));
  auto changed = other->execute_batch("UPDATE \"vod_detail\" SET \"custom\" = 7 WHERE \"title\" = 'r2';");
  ASSERT_TRUE(changed) << changed.error().debug();

  auto home = latest();
  ASSERT_EQ(home.size(), 2u);
  EXPECT_EQ(home[0].data.memo, "new");
  EXPECT_EQ(home[1].custom, 7);
}

}  // namespace
}  // namespace tarn::lib
