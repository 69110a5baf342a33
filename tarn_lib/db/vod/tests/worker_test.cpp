// The video worker's requests on a real, keyed tarn_vod.db in a temporary folder: run directly on the
// test thread as the worker thread would, or through a real worker thread and the request functions.
#include "tarn_lib/db/vod/worker.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/readers.hpp"
#include "tarn_lib/db/search/search.hpp"
#include "tarn_lib/db/tests/throwing_table_operations.hpp"
#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/worker.hpp"
#include "util/misc/time.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::lib {
namespace {

// The record's id is made from ms, and created is set to ms. The default custom of 3 is what these
// tests use for a shown record, while 1 marks a hidden one; record never sets modified.
Detail record(std::int64_t ms, std::string title, std::int64_t updated, std::int16_t custom = 3) {
  Detail detail;
  detail.id = new_record_id(ms);
  detail.created = ms;
  detail.updated = updated;
  detail.custom = custom;
  detail.title = std::move(title);
  return detail;
}

// Titles in row order, so tests compare both which rows a list holds and their order.
std::vector<std::string> titles_of(const std::vector<Detail>& rows) {
  std::vector<std::string> titles;
  for (const auto& row : rows) titles.push_back(row.title);
  return titles;
}

// Like the process-wide handle, a test's worker keeps a sending end until the process ends, so that it never
// closes its connection while the process exits.
const Sender<VodMsg>& start_worker() {
  // The deque is never freed, so its senders outlive every test and the end of the process. A
  // deque keeps earlier elements in place on emplace_back, so a returned reference stays valid
  // when a later test starts another worker.
  static auto* kept = new std::deque<Sender<VodMsg>>;
  return kept->emplace_back(open_worker<VodMsg>(vod_db_spec, VodWorker()));
}

// Runs requests through worker_ on the test thread, against a connection opened on first use in
// the test's own temporary directory.
class VodWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    conn_.reset();
    std::filesystem::current_path(old_);
  }

  // Opened lazily, so a test that only talks to a worker thread never opens this connection.
  // TearDown resets it before leaving the directory.
  sql::Connection& conn() {
    if (!conn_) {
      auto conn = open_ready_database(vod_db_spec);
      EXPECT_TRUE(conn) << conn.error().debug();
      conn_.emplace(std::move(*conn));
    }
    return *conn_;
  }

  // Runs one request built around a fresh reply sender, as the worker thread would, and returns the reply.
  template <class T, class Build>
  T ask(Build build) {
    // make_reply gives the sending end, which goes into the message, and the receiving end, which
    // stays here.
    auto [reply, receiver] = make_reply<T>();
    // The worker handles the message within this call. By the time wait runs, the reply has been
    // sent or its sender dropped.
    worker_(conn(), VodMsg(build(std::move(reply))));
    auto answer = receiver.wait();
    // An empty answer means the worker let the reply sender go without answering.
    EXPECT_TRUE(answer.has_value()) << "the worker dropped the reply";
    return std::move(*answer);
  }

  void insert(const std::vector<Detail>& details) {
    for (const auto& detail : details) {
      // Each insert must answer with the record exactly as given. The inserted values then serve
      // as the expected ones in later checks.
      auto stored = ask<LibResult<Detail>>([&](DetailReply r) { return VodMsg::Insert{detail, std::move(r)}; });
      ASSERT_TRUE(stored) << stored.error().debug();
      EXPECT_EQ(*stored, detail);
    }
  }

  LibResult<Detail> get(const RecordId& id) {
    return ask<LibResult<Detail>>([&](DetailReply r) { return VodMsg::Get{.id = id, .reply = std::move(r)}; });
  }
  LibResult<Detail> public_get(const RecordId& id) {
    return ask<LibResult<Detail>>([&](DetailReply r) { return VodMsg::PublicGet{id, std::move(r)}; });
  }
  // Any list request that build makes, reduced to its titles. A failed request counts as a test
  // failure and gives an empty list.
  std::vector<std::string> list(auto build) {
    auto rows = ask<LibResult<std::vector<Detail>>>(build);
    EXPECT_TRUE(rows) << rows.error().debug();
    return rows ? titles_of(*rows) : std::vector<std::string>{};
  }
  std::vector<std::string> latest(std::uint64_t offset, std::uint64_t limit) {
    auto rows = ask<LibResult<SharedDetails>>([&](SharedDetailsReply r) {
      return VodMsg::PublicLatest{offset, limit, std::move(r)};
    });
    EXPECT_TRUE(rows) << rows.error().debug();
    // The shared rows are read through copies before their titles are taken.
    return rows ? titles_of(copies(*rows)) : std::vector<std::string>{};
  }

  ::tarn::testing::TempDir dir_;
  std::filesystem::path old_;
  std::optional<sql::Connection> conn_;
  VodWorker worker_;
};

TEST_F(VodWorkerTest, PublicGetOfHiddenRecordIsNoRowsWhileGetFindsIt) {
  // hidden has custom 1. minor keeps the shown default and links to hidden as its major.
  auto hidden = record(1, "hidden", 1, 1);
  auto minor = record(2, "minor", 2);
  minor.meta.major = Major{hidden.id.text()};
  insert({hidden, minor});

  auto found = get(hidden.id);
  ASSERT_TRUE(found) << found.error().debug();
  EXPECT_EQ(*found, hidden);
  auto not_public = public_get(hidden.id);
  ASSERT_FALSE(not_public);
  // A hidden record fails the public get as no rows, the same error as a missing record, while get
  // above still finds it.
  EXPECT_EQ(not_public.error().text(), "Query returned no rows");
  ASSERT_NE(not_public.error().database(), nullptr);
  EXPECT_TRUE(not_public.error().database()->is_no_rows());
  // A public minor is found: the detail page follows its link.
  auto public_minor = public_get(minor.id);
  ASSERT_TRUE(public_minor) << public_minor.error().debug();
  EXPECT_EQ(public_minor->title, "minor");
}

// A public page's record in one request: the chain followed, a self-link repaired and stored, the minors of
// the shown record and of its minors; a record kept from an earlier list is read afresh once repaired.
TEST_F(VodWorkerTest, PublicMajorFollowsTheChainRepairsASelfLinkAndCollectsMinors) {
  // top links to itself, which is the self-link to be repaired. middle links to top, bottom to
  // middle, and the hidden minor (custom 1) to top.
  auto top = record(1, "top", 1);
  top.meta.major = Major{top.id.text()};
  auto middle = record(2, "middle", 2);
  middle.meta.major = Major{top.id.text()};
  auto bottom = record(3, "bottom", 3);
  bottom.meta.major = Major{middle.id.text()};
  auto hidden = record(4, "hidden minor", 4, 1);
  hidden.meta.major = Major{top.id.text()};
  insert({top, middle, bottom, hidden});
  auto admin_list = [&] {
    auto rows = ask<LibResult<std::vector<Detail>>>([](DetailsReply r) {
      return VodMsg::AdminList{0, 10, std::move(r)};
    });
    EXPECT_TRUE(rows) << rows.error().debug();
    return rows ? *rows : std::vector<Detail>{};
  };
  // AdminList orders by updated, highest first (see the lists test below), so its last row is top,
  // with updated 1. Its self-link is still there at this point.
  ASSERT_TRUE(admin_list().back().meta.major);  // the self-linked record, now kept by the worker

  // Starting from bottom, the chain goes bottom to middle to top, so top is the record shown.
  auto found = ask<LibResult<MajorWithMinors>>([&](PublicMajorReply r) {
    return VodMsg::PublicMajor{bottom.id.text(), std::move(r)};
  });
  ASSERT_TRUE(found) << found.error().debug();
  EXPECT_EQ(found->shown.id, top.id);
  EXPECT_FALSE(found->shown.meta.major);
  // The minors of top (middle and the hidden minor) and of middle (bottom), without the hidden
  // one.
  EXPECT_EQ(titles_of(copies(found->minors)), (std::vector<std::string>{"middle", "bottom"}));
  // record left modified at its default, so a value above 0 shows the repair was written.
  EXPECT_GT(get(top.id)->modified, 0);
  // The same admin request, made after the repair, must show top without its link.
  EXPECT_FALSE(admin_list().back().meta.major);

  // Text that is no id must fail as a Uuid error. The hidden minor's id must fail as no rows,
  // since a hidden record is not found publicly.
  const std::pair<std::string, std::string> failures[] = {{"not an id", "uuid"}, {hidden.id.text(), "no rows"}};
  for (const auto& [id_text, kind] : failures) {
    auto failed = ask<LibResult<MajorWithMinors>>([&](PublicMajorReply r) {
      return VodMsg::PublicMajor{id_text, std::move(r)};
    });
    ASSERT_FALSE(failed) << id_text;
    bool uuid = std::holds_alternative<LibError::Uuid>(failed.error().value);
    bool no_rows = failed.error().database() != nullptr && failed.error().database()->is_no_rows();
    // Each error is mapped to its kind, or to its debug text when it is neither, so a mismatch
    // shows the actual error.
    EXPECT_EQ(uuid ? "uuid" : no_rows ? "no rows" : failed.error().debug(), kind) << id_text;
  }
}

TEST_F(VodWorkerTest, PublicListsLeaveOutMinorsAndHiddenRecords) {
  // The updated values set the latest order. minor (30) and hidden minor (40) are minors and
  // hidden (20) is hidden, which leaves major (10) and then other (5).
  auto major = record(1, "major", 10);
  auto minor = record(2, "minor", 30);
  minor.meta.major = Major{major.id.text()};
  auto hidden_minor = record(3, "hidden minor", 40, 1);
  hidden_minor.meta.major = Major{major.id.text()};
  auto hidden = record(4, "hidden", 20, 1);
  auto other = record(5, "other", 5);
  insert({major, minor, hidden_minor, hidden, other});

  EXPECT_EQ(latest(0, 110), (std::vector<std::string>{"major", "other"}));
  // Offset 1 skips major, the first public row.
  EXPECT_EQ(latest(1, 110), (std::vector<std::string>{"other"}));
  // A limit of 0 gives no rows rather than all of them.
  EXPECT_EQ(latest(0, 0), std::vector<std::string>{});
  // Offset 5 lies past the two public rows.
  EXPECT_EQ(latest(5, 10), std::vector<std::string>{});
  EXPECT_EQ(list([&](DetailsReply r) {
              return VodMsg::PublicMinors{major.id.text(), std::move(r)};
            }),
            (std::vector<std::string>{"minor"}));
  // The admin list holds all five records, hidden ones and minors too, by updated, highest first.
  EXPECT_EQ(list([](DetailsReply r) {
              return VodMsg::AdminList{0, 10, std::move(r)};
            }),
            (std::vector<std::string>{"hidden minor", "minor", "hidden", "major", "other"}));
  // Offset 2 with limit 2 takes the third and fourth rows of that order.
  EXPECT_EQ(list([](DetailsReply r) {
              return VodMsg::AdminList{2, 2, std::move(r)};
            }),
            (std::vector<std::string>{"hidden", "major"}));
}

// The searches run on readers beside the worker and find what it wrote.
TEST_F(VodWorkerTest, SearchesOnAReaderFindTheWorkersWrites) {
  auto hidden = record(1, "Key hidden", 1, 1);
  auto shown = record(2, "key shown", 2);
  shown.data.thumbnail = "t.jpg";
  insert({hidden, shown});
  // A pool of one reader, on its own connection to the same file as the worker's connection.
  auto readers = ReaderPool::open(vod_db_spec, 1);
  ASSERT_TRUE(readers) << readers.error().debug();
  auto search = [&](const SearchInstance<Detail>& instance, std::string_view keyword) {
    return (*readers)->read(
        [&](sql::Connection& conn) { return search_with_watchdog(conn, instance, keyword, 0, 10); });
  };
  // The keyword is matched without its outer spaces and regardless of case, so both titles match.
  // key shown (updated 2) comes before Key hidden (updated 1).
  auto admin = search(admin_detail_search, " KEY ");
  ASSERT_TRUE(admin) << admin.error().debug();
  EXPECT_EQ(titles_of(*admin), (std::vector<std::string>{"key shown", "Key hidden"}));
  // The public search leaves out the hidden record.
  auto rows = search(public_detail_search, "key");
  ASSERT_TRUE(rows) << rows.error().debug();
  ASSERT_EQ(rows->size(), 1u);
  // The thumbnail stored in data is answered as the public row's poster.
  EXPECT_EQ(rows->front().data.poster, "t.jpg");

  // The delete answers with the count of rows it removed, here 1, and the reader no longer finds
  // the record.
  auto deleted = ask<LibResult<std::uint64_t>>([&](CountReply r) { return VodMsg::Delete{shown.id, std::move(r)}; });
  ASSERT_EQ(deleted.value(), 1u);
  auto after = search(admin_detail_search, "key");
  ASSERT_TRUE(after) << after.error().debug();
  EXPECT_EQ(titles_of(*after), (std::vector<std::string>{"Key hidden"}));
}

TEST_F(VodWorkerTest, UpdateChangesOnlyModifiedAndAnswersAMissingRecordAsStored) {
  auto stored = record(1, "a", 1);
  insert({stored});
  // Read before the update, so the modified value the update writes must be at least this.
  std::int64_t before = now_millis();
  auto updated = ask<LibResult<Detail>>([&](DetailReply r) { return VodMsg::Update{stored, std::move(r)}; });
  ASSERT_TRUE(updated) << updated.error().debug();
  EXPECT_GE(updated->modified, before);
  Detail expected = stored;
  expected.modified = updated->modified;
  // Apart from modified, the answer is the record exactly as sent.
  EXPECT_EQ(*updated, expected);
  EXPECT_EQ(get(stored.id).value(), expected);

  auto missing = record(2, "missing", 2);
  // Updating a record that was never stored still answers with the record sent, but writes no row,
  // so get then fails.
  auto answered = ask<LibResult<Detail>>([&](DetailReply r) { return VodMsg::Update{missing, std::move(r)}; });
  ASSERT_TRUE(answered) << answered.error().debug();
  EXPECT_EQ(answered->title, "missing");
  EXPECT_FALSE(get(missing.id));
}

TEST_F(VodWorkerTest, StoreCrawledAnswersTheStoredRecord) {
  Crawled crawled;
  crawled.id = new_record_id(7);
  crawled.updated = 300;
  crawled.title = "独一无二";
  Site site;
  site.id = new_record_id(1);
  // The stored record keeps the crawled item's id and is found by the public get, so a stored
  // crawl is shown.
  auto stored = ask<LibResult<Detail>>([&](DetailReply r) {
    return VodMsg::StoreCrawled{crawled, clone_site(site), std::move(r)};
  });
  ASSERT_TRUE(stored) << stored.error().debug();
  EXPECT_EQ(stored->id, crawled.id);
  auto found = public_get(crawled.id);
  ASSERT_TRUE(found) << found.error().debug();
  EXPECT_EQ(found->title, "独一无二");
}

// Version `v` of the crawled item `name`: its title, memo and play list (v episodes) all name the version.
Crawled crawled_version(const RecordId& id, std::string_view name, int v) {
  Crawled crawled;
  crawled.id = id;
  crawled.updated = 1000 + v;
  crawled.title = fmt::format("{} 第{}版", name, v);
  std::string episodes;
  // '#' is placed before every episode except the first.
  for (int e = 1; e <= v; ++e) episodes += fmt::format("{}第{}集$http://v.test/{}.m3u8", e > 1 ? "#" : "", e, e);
  crawled.data.detail.json =
      json::RawJson::parse(
          fmt::format(R"({{"vod_remarks":"更新至第{}集","vod_play_from":"m3u8","vod_play_url":"{}"}})", v, episodes))
          .value();
  return crawled;
}

// An admin reads a record (the list or the record page), a crawl then stores a newer version of its item,
// then the admin's change arrives: the worker takes them in that order. The change writes only the flag or
// the link on the row as stored then, so the newer content stays, with the admin's flag or link.
TEST_F(VodWorkerTest, AnAdminChangeKeepsWhatACrawlStoredAfterTheAdminsRead) {
  Site site;
  site.id = new_record_id(1);
  auto major = record(2, "major", 2);
  insert({major});
  const std::string major_text = major.id.text();
  // The admin's changes, as the list and the record page send them.
  auto set_public = [&](const RecordId& id, bool show) {
    return ask<LibResult<Detail>>([&](DetailReply r) { return VodMsg::SetPublic{id, show, std::move(r)}; });
  };
  auto set_major = [&](const RecordId& id, std::optional<std::string> major_id) {
    return ask<LibResult<Detail>>([&](DetailReply r) { return VodMsg::SetMajor{id, major_id, std::move(r)}; });
  };
  using Change = std::function<LibResult<Detail>(const RecordId&)>;
  // Leaves the record as stored. A default LibResult<Detail> passes the ASSERT_TRUE on c.before.
  auto none = [](const RecordId&) { return LibResult<Detail>(); };
  // Each case holds the admin's change and the custom flag and major link the row must end with.
  // custom is 1 after hide and 3 otherwise, and the link is set only after merge.
  struct Case {
    std::string name;
    Change before;  // the state the admin meets, set before the read
    Change change;
    std::int16_t custom;
    std::optional<std::string> major;
  } cases[] = {
      {"hide", none, [&](const RecordId& id) { return set_public(id, false); }, 1, std::nullopt},
      {"show", [&](const RecordId& id) { return set_public(id, false); },
       [&](const RecordId& id) { return set_public(id, true); }, 3, std::nullopt},
      {"merge", none, [&](const RecordId& id) { return set_major(id, major_text); }, 3, major_text},
      {"release", [&](const RecordId& id) { return set_major(id, major_text); },
       [&](const RecordId& id) { return set_major(id, std::nullopt); }, 3, std::nullopt},
  };
  auto store = [&](const Crawled& crawled) {
    auto stored = ask<LibResult<Detail>>([&](DetailReply r) {
      return VodMsg::StoreCrawled{crawled, clone_site(site), std::move(r)};
    });
    EXPECT_TRUE(stored) << stored.error().debug();
  };
  // Raised before each case, so every case gets its own id.
  std::int64_t ms = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordId id = new_record_id(++ms);
    // The order is: version 1 stored, the before state set, the admin's read, version 2 stored,
    // then the change.
    store(crawled_version(id, c.name, 1));
    ASSERT_TRUE(c.before(id));
    auto read = get(id);
    ASSERT_TRUE(read) << read.error().debug();
    ASSERT_EQ(read->title, c.name + " 第1版");
    store(crawled_version(id, c.name, 2));
    const std::int64_t before = now_millis();
    auto changed = c.change(id);
    ASSERT_TRUE(changed) << changed.error().debug();

    auto stored = get(id);
    ASSERT_TRUE(stored) << stored.error().debug();
    // The change answers with the row exactly as it is then stored.
    EXPECT_EQ(*changed, *stored);
    EXPECT_EQ(stored->title, c.name + " 第2版");
    EXPECT_EQ(stored->data.memo, "更新至第2集");
    // Sources are keyed by the site id's text and play lists by the play-from name. Version 2 has
    // two episodes.
    EXPECT_EQ(stored->data.source.at(site.id.text()).urls.at("m3u8").size(), 2u);
    // The row's updated comes from version 2 (1002), above the 1001 that the admin read.
    EXPECT_GT(stored->updated, read->updated);
    EXPECT_EQ(stored->custom, c.custom);
    EXPECT_EQ(stored->meta.major ? std::optional(stored->meta.major->id) : std::nullopt, c.major);
    EXPECT_GE(stored->modified, before);
  }
  // A change of a record that is not live is the no-rows error, and writes nothing.
  auto missing = set_public(new_record_id(99), true);
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().database(), nullptr);
  EXPECT_TRUE(missing.error().database()->is_no_rows());
}

// A deleted record's item stored again takes the row back as a new record, on every later store too.
TEST_F(VodWorkerTest, StoringADeletedRecordsItemAgainTakesTheRowBack) {
  Site site;
  site.id = new_record_id(1);
  // Every store uses the same id, so all versions are the same item.
  const RecordId id = new_record_id(5);
  auto store = [&](int v) {
    return ask<LibResult<Detail>>([&](DetailReply r) {
      return VodMsg::StoreCrawled{crawled_version(id, "item", v), clone_site(site), std::move(r)};
    });
  };
  auto first = store(1);
  ASSERT_TRUE(first) << first.error().debug();
  // Hidden through an Update before the delete, so the flags the row takes back can be told apart
  // from the old ones.
  first->custom = 1;  // hidden before it was deleted
  ASSERT_TRUE(ask<LibResult<Detail>>([&](DetailReply r) { return VodMsg::Update{*first, std::move(r)}; }));
  auto deleted = ask<LibResult<std::uint64_t>>([&](CountReply r) { return VodMsg::Delete{id, std::move(r)}; });
  ASSERT_EQ(deleted.value(), 1u);
  for (int v : {2, 3}) {
    auto stored = store(v);
    ASSERT_TRUE(stored) << v << ": " << stored.error().debug();
    auto found = public_get(id);
    ASSERT_TRUE(found) << v << ": " << found.error().debug();
    EXPECT_EQ(found->title, fmt::format("item 第{}版", v));
    EXPECT_EQ(found->deleted, 0);
    EXPECT_EQ(found->custom, 3);  // a new record's flags, not the deleted row's
  }
}

TEST_F(VodWorkerTest, CountWindowsAndDeleteOfNoRow) {
  std::int64_t now = now_millis();
  // 86'400'000 ms is one day, so old is two days back and newer is a second ahead.
  insert({record(1, "old", now - 2 * 86'400'000), record(2, "new", now), record(3, "newer", now + 1000)});
  auto count = [&](std::int64_t window) {
    return ask<LibResult<std::uint64_t>>([&](CountReply r) { return VodMsg::Count{window, std::move(r)}; });
  };
  // A window of 0 or below counts every record.
  EXPECT_EQ(count(0).value(), 3u);
  EXPECT_EQ(count(-5).value(), 3u);
  // A one-day window leaves out old, which is two days back, and counts 2.
  EXPECT_EQ(count(86'400'000).value(), 2u);

  // Deleting an id that was never stored is no error and counts 0 rows.
  auto none = ask<LibResult<std::uint64_t>>([](CountReply r) {
    return VodMsg::Delete{new_record_id(9), std::move(r)};
  });
  EXPECT_EQ(none.value(), 0u);
}

TEST_F(VodWorkerTest, DeleteRemovesTheRecordFromEveryRead) {
  auto gone = record(1, "gone", 1);
  insert({gone, record(2, "stays", 2)});
  auto deleted = ask<LibResult<std::uint64_t>>([&](CountReply r) { return VodMsg::Delete{gone.id, std::move(r)}; });
  EXPECT_EQ(deleted.value(), 1u);
  // After the delete, get fails and the admin list holds only stays.
  EXPECT_FALSE(get(gone.id));
  EXPECT_EQ(list([](DetailsReply r) {
              return VodMsg::AdminList{0, 10, std::move(r)};
            }),
            (std::vector<std::string>{"stays"}));
}

TEST_F(VodWorkerTest, LimitAboveTheSignedRangeFailsBeforeRunning) {
  insert({record(1, "a", 1)});
  // 1 << 63 is one past the largest signed 64-bit value. It cannot be bound as an SQL integer, so
  // the request fails as ToSqlConversion before it runs.
  std::uint64_t too_big = std::uint64_t{1} << 63;
  auto shared = ask<LibResult<SharedDetails>>([&](SharedDetailsReply r) {
    return VodMsg::PublicLatest{0, too_big, std::move(r)};
  });
  ASSERT_FALSE(shared);
  ASSERT_NE(shared.error().database(), nullptr);
  EXPECT_EQ(shared.error().database()->kind, sql::SqlError::Kind::ToSqlConversion) << shared.error().debug();
  auto rows = ask<LibResult<std::vector<Detail>>>([&](DetailsReply r) {
    // The same holds for AdminList's offset as for PublicLatest's limit.
    return VodMsg(VodMsg::AdminList{too_big, 10, std::move(r)});
  });
  ASSERT_FALSE(rows);
  ASSERT_NE(rows.error().database(), nullptr);
  EXPECT_EQ(rows.error().database()->kind, sql::SqlError::Kind::ToSqlConversion) << rows.error().debug();
}

// Through a real worker thread: the worker answers a failing request and goes on, and a request sent while
// a long list runs is answered after it.
TEST_F(VodWorkerTest, WorkerThreadAnswersInOrderAndGoesOnAfterFailures) {
  const Sender<VodMsg>& worker = start_worker();
  std::vector<Detail> details;
  // 2000 records, with ids made from ms 1 to 2000 and updated values 0 to 1999.
  for (int i = 0; i < 2000; ++i) details.push_back(record(i + 1, fmt::format("key {}", i), i));
  for (const auto& detail : details) {
    auto [reply, receiver] = make_reply<LibResult<Detail>>();
    ASSERT_TRUE(worker.send(VodMsg::Insert{detail, std::move(reply)}));
    // Each insert is waited for, so all 2000 are stored before the requests below are sent.
    ASSERT_TRUE(receiver.wait().value());
  }

  auto [failing_reply, failing] = make_reply<LibResult<SharedDetails>>();
  auto [list_reply, listed] = make_reply<LibResult<std::vector<Detail>>>();
  auto [delete_reply, deleted] = make_reply<LibResult<std::uint64_t>>();
  auto [get_reply, got] = make_reply<LibResult<Detail>>();
  // All four are sent before any answer is read. The worker takes them in order: the failing
  // latest request (limit above the signed range), the full list, the delete, and the get.
  ASSERT_TRUE(worker.send(VodMsg::PublicLatest{0, ~std::uint64_t{0}, std::move(failing_reply)}));
  // A limit of 5000, above the 2000 stored, takes every record.
  ASSERT_TRUE(worker.send(VodMsg::AdminList{0, 5000, std::move(list_reply)}));
  ASSERT_TRUE(worker.send(VodMsg::Delete{details[7].id, std::move(delete_reply)}));
  ASSERT_TRUE(worker.send(VodMsg::PublicGet{details[7].id, std::move(get_reply)}));

  // The failing request is still answered, with its error, and the requests after it are answered
  // too.
  auto failed = failing.wait();
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(*failed);
  // The list ran before the delete: it still holds the record.
  auto found = listed.wait();
  ASSERT_TRUE(found && *found) << (found ? found->error().debug() : "no reply");
  EXPECT_EQ((*found)->size(), 2000u);
  // details[7] appears exactly once in the list, which was taken before the delete.
  EXPECT_EQ(std::ranges::count((**found) | std::views::transform(&Detail::id), details[7].id), 1);
  EXPECT_EQ(deleted.wait().value().value(), 1u);
  // The public get was sent after the delete, so it finds no rows.
  auto after = got.wait();
  ASSERT_TRUE(after.has_value());
  ASSERT_FALSE(*after);
  EXPECT_TRUE(after->error().database() && after->error().database()->is_no_rows());
}

// Through a real worker thread: the delete and the count, which run the shared table operations, are
// answered with the error when the operation throws.
TEST_F(VodWorkerTest, ATableOperationThatThrowsIsAnsweredWithTheError) {
  const Sender<VodMsg>& worker = start_worker();
  struct Case {
    std::string name;
    std::function<VodMsg(CountReply)> build;
  } cases[] = {
      {"delete",
       [](CountReply r) {
         return VodMsg::Delete{new_record_id(1), std::move(r)};
       }},
      {"count",
       [](CountReply r) {
         return VodMsg::Count{0, std::move(r)};
       }},
  };
  // While throwing is in scope, the shared table operations throw. Delete and count must both
  // answer with the same failed-request text, which count_answer reads.
  testing::ThrowingTableOperations throwing;
  for (const auto& c : cases) {
    EXPECT_EQ(testing::count_answer(worker, c.build), "The tarn_vod.db request failed: boom in vod_detail") << c.name;
  }
}

TEST(VodRequestTest, ClosedChannelAnswersSendVodHoldingTheRequest) {
  // The receiver is dropped at once, so the send has nowhere to go.
  auto [sender, receiver] = make_channel<VodMsg>();
  { auto gone = std::move(receiver); }
  auto [reply, reply_receiver] = make_reply<LibResult<Detail>>();
  auto id = new_record_id(5);
  // The failed send hands the request back inside SendVod, so its id can be read from the error.
  auto answer = request_vod_detail(VodMsg::Get{.id = id, .reply = std::move(reply)}, sender, std::move(reply_receiver));
  ASSERT_FALSE(answer);
  auto* send = std::get_if<LibError::SendVod>(&answer.error().value);
  ASSERT_NE(send, nullptr) << answer.error().debug();
  ASSERT_TRUE(send->message);
  auto* get = std::get_if<VodMsg::Get>(&send->message->value);
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get->id, id);
}

TEST(VodRequestTest, ReplyDroppedUnansweredIsRecv) {
  auto [sender, receiver] = make_channel<VodMsg>();
  // The thread takes the receiver, receives the message, and drops it with its reply unanswered
  // when the lambda ends. The request then fails as Recv.
  std::thread dropper([receiver = std::move(receiver)]() mutable { auto msg = receiver.recv(); });
  auto [reply, reply_receiver] = make_reply<LibResult<Detail>>();
  auto answer = request_vod_detail(VodMsg::Get{.id = new_record_id(5), .reply = std::move(reply)}, sender,
                                   std::move(reply_receiver));
  // Joined before the checks, so the thread has finished with the message.
  dropper.join();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(std::holds_alternative<LibError::Recv>(answer.error().value)) << answer.error().debug();
}

// The process-wide handle and the three request functions, end to end. The only test that opens `vod_db()`.
TEST_F(VodWorkerTest, RequestFunctionsReachTheProcessWideWorker) {
  auto shown = record(1, "shown", 1);
  {
    auto [reply, receiver] = make_reply<LibResult<Detail>>();
    // After this insert through vod_db(), tarn_vod.db must exist under database_dir().
    ASSERT_TRUE(vod_db().send(VodMsg::Insert{shown, std::move(reply)}));
    ASSERT_TRUE(receiver.wait().value());
  }
  ASSERT_TRUE(std::filesystem::exists(database_dir() / "tarn_vod.db"));

  auto [count_reply, count_receiver] = make_reply<LibResult<std::uint64_t>>();
  // request_vod_count takes no sender argument. It must still reach the worker that holds the
  // shown record, so the count is 1.
  EXPECT_EQ(request_vod_count(VodMsg::Count{0, std::move(count_reply)}, std::move(count_receiver)).value(), 1u);

  auto [get_reply, get_receiver] = make_reply<LibResult<Detail>>();
  auto got = request_vod_detail(VodMsg::PublicGet{shown.id, std::move(get_reply)}, vod_db(), std::move(get_receiver));
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(*got, shown);

  // The search runs on the process-wide readers, which see what the worker wrote.
  auto found = request_vod_search(public_detail_search, "SHOWN", 0, 10);
  ASSERT_TRUE(found) << found.error().debug();
  EXPECT_EQ(titles_of(*found), std::vector<std::string>{"shown"});
  // After a search, the process-wide pool holds reader_pool_size() readers.
  EXPECT_EQ(vod_readers().size(), reader_pool_size());

  // The longest keyword that is searched.
  auto none = request_vod_search(admin_detail_search, std::string(max_keyword_bytes, 'k'), 0, 10);
  ASSERT_TRUE(none) << none.error().debug();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tarn::lib
