// The record a public page shows and its minors (`VodMsg::PublicMajor`) on a real, keyed tarn_vod.db, run
// on the test thread as the worker thread runs it: the minors are those that asking for the public minors of
// the shown record and of each minor found, one list at a time from a stack, at most 21 lists, would give,
// in that order; they are read in one statement, and shared with the worker's kept records.
#include "tarn_lib/db/vod/major.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "util/misc/time.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::lib {
namespace {

class PublicMajorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    auto conn = open_ready_database(vod_db_spec);
    ASSERT_TRUE(conn) << conn.error().debug();
    conn_.emplace(std::move(*conn));
  }
  void TearDown() override {
    conn_.reset();
    std::filesystem::current_path(old_);
  }

  template <class T, class Build>
  T ask(Build build) {
    auto [reply, receiver] = make_reply<T>();
    worker_(*conn_, VodMsg(build(std::move(reply))));
    auto answer = receiver.wait();
    EXPECT_TRUE(answer.has_value()) << "the worker dropped the reply";
    return std::move(*answer);
  }

  void insert(const Detail& detail) {
    auto stored = ask<LibResult<Detail>>([&](DetailReply r) { return VodMsg::Insert{detail, std::move(r)}; });
    ASSERT_TRUE(stored) << stored.error().debug();
  }

  LibResult<MajorWithMinors> public_major(const std::string& id_text) {
    return ask<LibResult<MajorWithMinors>>([&](PublicMajorReply r) {
      return VodMsg::PublicMajor{id_text, std::move(r)};
    });
  }

  // The minors as one `PublicMinors` request per record would find them: the shown record's, then, taking
  // the record found last first, each found record's, for at most 21 requests.
  std::vector<RecordId> minors_list_by_list(const RecordId& shown) {
    std::vector<RecordId> stack{shown};
    std::vector<RecordId> found;
    for (int lists = 1; !stack.empty(); ++lists) {
      RecordId next = stack.back();
      stack.pop_back();
      auto minors = ask<LibResult<std::vector<Detail>>>([&](DetailsReply r) {
        return VodMsg::PublicMinors{next.text(), std::move(r)};
      });
      EXPECT_TRUE(minors) << minors.error().debug();
      if (!minors) return found;
      for (const Detail& minor : *minors) {
        stack.push_back(minor.id);
        found.push_back(minor.id);
      }
      if (lists == 21) break;
    }
    return found;
  }

  static std::vector<RecordId> ids_of(const SharedDetails& details) {
    std::vector<RecordId> ids;
    for (const auto& detail : details) ids.push_back(detail->id);
    return ids;
  }

  static Detail record(std::string title, std::int64_t created, std::optional<std::string> major = std::nullopt) {
    Detail d;
    d.id = new_record_id(now_millis());
    d.created = created;
    d.custom = 3;
    d.title = std::move(title);
    if (major) d.meta.major = Major{*major};
    return d;
  }

  ::tarn::testing::TempDir dir_;
  std::filesystem::path old_;
  std::optional<sql::Connection> conn_;
  VodWorker worker_;
};

// Random groups: minors of minors at any depth, hidden and deleted members with public minors under them,
// links in upper case, stored in an order unrelated to their ids, and groups too large for 21 lists.
TEST_F(PublicMajorTest, MinorsAreThoseOfOneListPerRecordInTheirOrder) {
  std::mt19937_64 rng(20261215);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int group = 0; group < 40; ++group) {
    const int size = pick(1, 60);
    std::vector<Detail> members{record(fmt::format("g{} top", group), 0)};
    for (int i = 1; i < size; ++i) {
      // Most minors hang close to the top, some deep down.
      const int parent = pick(0, 2) == 0 ? pick(0, i - 1) : pick(0, std::min(i - 1, 3));
      Detail d = record(fmt::format("g{} m{}", group, i), pick(0, 3), members[parent].id.text());
      const int kind = pick(0, 19);
      if (kind == 0) d.custom = 1;
      if (kind == 1) d.deleted = 77;
      if (kind == 2) std::ranges::transform(d.meta.major->id, d.meta.major->id.begin(), ::toupper);
      members.push_back(std::move(d));
    }
    std::vector<Detail> stored = members;
    std::shuffle(stored.begin(), stored.end(), rng);
    ASSERT_TRUE(conn_->execute_batch("BEGIN;"));
    for (const Detail& d : stored) ASSERT_TRUE(insert_detail(*conn_, d));
    ASSERT_TRUE(conn_->execute_batch("COMMIT;"));

    auto found = public_major(members[0].id.text());
    ASSERT_TRUE(found) << found.error().debug();
    EXPECT_EQ(found->shown.id, members[0].id);
    EXPECT_EQ(ids_of(found->minors), minors_list_by_list(members[0].id)) << "group " << group << " of " << size;
  }
}

// Two records that name each other: the chain ends at its 21st record, which still has its link, and its
// minors lead back to it: each is found again, list after list, until the 21 lists are used up.
TEST_F(PublicMajorTest, ACycleIsFollowedForTwentyOneLists) {
  Detail a = record("a", 1);
  Detail b = record("b", 2, a.id.text());
  a.meta.major = Major{b.id.text()};
  insert(a);
  insert(b);
  auto found = public_major(a.id.text());
  ASSERT_TRUE(found) << found.error().debug();
  EXPECT_EQ(found->shown.id, a.id);
  std::vector<RecordId> expected;
  for (int i = 0; i < 21; ++i) expected.push_back(i % 2 == 0 ? b.id : a.id);
  EXPECT_EQ(ids_of(found->minors), expected);
  EXPECT_EQ(ids_of(found->minors), minors_list_by_list(a.id));
}

int count_statement(unsigned, void* count, void*, void*) {
  ++*static_cast<int*>(count);
  return 0;
}

// The group is one statement whatever its size, and a record the worker keeps is answered as kept, not
// copied.
TEST_F(PublicMajorTest, TheGroupIsReadInOneStatementAndSharedWithTheKeptRecords) {
  Detail top = record("top", 0);
  insert(top);
  for (int i = 0; i < 36; ++i) insert(record(fmt::format("m{}", i), i, top.id.text()));
  auto first = public_major(top.id.text());  // reads and keeps every record
  ASSERT_TRUE(first) << first.error().debug();
  ASSERT_EQ(first->minors.size(), 36u);

  int statements = 0;
  sqlite3_trace_v2(conn_->raw(), SQLITE_TRACE_STMT, count_statement, &statements);
  auto again = public_major(top.id.text());
  sqlite3_trace_v2(conn_->raw(), 0, nullptr, nullptr);
  ASSERT_TRUE(again) << again.error().debug();
  // One for the shown record, one for its group.
  EXPECT_EQ(statements, 2);
  ASSERT_EQ(again->minors.size(), 36u);
  for (std::size_t i = 0; i < 36; ++i) EXPECT_EQ(again->minors[i], first->minors[i]) << i;
}

}  // namespace
}  // namespace tarn::lib
