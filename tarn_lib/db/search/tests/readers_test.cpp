// Read-only connections beside a writer on a real, keyed tarn_vod.db in a temporary folder: what they see of
// the writer's transactions, that reads of one pool run side by side, keying, and budgets kept to their own
// connection.
#include "tarn_lib/db/readers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tarn_lib/db/search/search.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "tarn_lib/db/vod/tests/vod_db.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::lib {
namespace {

using namespace std::chrono_literals;

// A bound for a test that hangs, never reached by a passing run.
constexpr auto patience = 60s;

Detail record(std::int64_t ms, std::string title) {
  Detail detail;
  detail.id = new_record_id(ms);
  detail.updated = ms;
  detail.custom = 3;
  detail.title = std::move(title);
  return detail;
}

std::int64_t count_records(sql::Connection& conn) {
  auto stmt = conn.prepare("SELECT count(*) FROM \"vod_detail\";");
  EXPECT_TRUE(stmt) << stmt.error().text();
  if (!stmt) return -1;
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << (row ? "no row" : row.error().text());
  return stmt->column_int64(0).value_or(-1);
}

// The writer is the fixture's connection to the video database.
class ReadersTest : public testing::VodDbTest {
 protected:
  void insert(const Detail& detail) {
    auto done = insert_detail(conn(), detail);
    ASSERT_TRUE(done) << done.error().text();
  }

  std::unique_ptr<ReaderPool> open_pool(std::size_t size) {
    auto pool = ReaderPool::open(vod_db_spec, size);
    EXPECT_TRUE(pool) << pool.error().debug();
    return pool ? std::move(*pool) : nullptr;
  }
};

// A read neither waits for the writer's open transaction nor sees it; each read sees every commit made
// before it began, also on the same connection as an earlier read.
TEST_F(ReadersTest, EachReadSeesWhatWasCommittedBeforeItAndNothingElse) {
  insert(record(1, "one"));
  auto pool = open_pool(1);
  ASSERT_TRUE(pool);
  auto count = [&] { return pool->read([](sql::Connection& conn) { return count_records(conn); }); };
  EXPECT_EQ(count(), 1);

  ASSERT_TRUE(conn().execute_batch("BEGIN IMMEDIATE;"));
  insert(record(2, "two"));
  EXPECT_EQ(count(), 1);
  ASSERT_TRUE(conn().execute_batch("COMMIT;"));
  EXPECT_EQ(count(), 2);

  insert(record(3, "three"));
  EXPECT_EQ(count(), 3);
}

// Both queries of one search read one state of the file, whatever the writer commits between them.
TEST_F(ReadersTest, StatementsOfOneReadShareOneState) {
  insert(record(1, "one"));
  auto pool = open_pool(1);
  ASSERT_TRUE(pool);
  auto counts = pool->read([&](sql::Connection& conn) {
    std::int64_t first = count_records(conn);
    insert(record(2, "two"));
    return std::pair(first, count_records(conn));
  });
  EXPECT_EQ(counts.first, 1);
  EXPECT_EQ(counts.second, 1);
  EXPECT_EQ(pool->read([](sql::Connection& conn) { return count_records(conn); }), 2);
}

// As many reads as the pool has connections run at once, each on a connection of its own; one more waits
// for a connection to come back and then gets that one.
TEST_F(ReadersTest, ReadsRunSideBySideUpToThePoolsSize) {
  constexpr std::size_t size = 3;
  auto pool = open_pool(size);
  ASSERT_TRUE(pool);
  std::mutex lock;
  std::condition_variable changed;
  std::set<sql::Connection*> inside;
  bool release = false;
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < size; ++i) {
    readers.emplace_back([&] {
      pool->read([&](sql::Connection& conn) {
        std::unique_lock guard(lock);
        inside.insert(&conn);
        changed.notify_all();
        changed.wait_for(guard, patience, [&] { return release; });
        inside.erase(&conn);
        return 0;
      });
    });
  }
  std::unique_lock guard(lock);
  ASSERT_TRUE(changed.wait_for(guard, patience, [&] { return inside.size() == size; }))
      << inside.size() << " of " << size << " reads ran at once";
  const std::set<sql::Connection*> all = inside;

  sql::Connection* extra_conn = nullptr;
  std::thread extra([&] {
    pool->read([&](sql::Connection& conn) {
      std::lock_guard extra_guard(lock);
      extra_conn = &conn;
      changed.notify_all();
      return 0;
    });
  });
  // Whenever it runs, the extra read cannot have a connection while every one is taken.
  EXPECT_EQ(extra_conn, nullptr);
  release = true;
  changed.notify_all();
  EXPECT_TRUE(changed.wait_for(guard, patience, [&] { return extra_conn != nullptr; }));
  EXPECT_EQ(all.count(extra_conn), 1u);
  guard.unlock();
  for (auto& reader : readers) reader.join();
  extra.join();
}

// A search out of its budget ends alone: a search on another connection of the pool at the same time goes
// on and answers.
TEST_F(ReadersTest, ABudgetEndsOnlyTheSearchOnItsOwnConnection) {
  insert(record(1, "key"));
  auto pool = open_pool(2);
  ASSERT_TRUE(pool);
  SearchInstance<Detail> endless = admin_detail_search;
  endless.title_query =
      "INDEXED BY \"vod_detail_lower_title_idx\"\nWHERE lower(\"title\") LIKE ?1 AND \"deleted\" = 0 AND "
      "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000000) SELECT count(*) "
      "FROM c) > 0 "
      "LIMIT ?2 OFFSET ?3;";
  endless.budget_ms = 200;  // the query takes far longer: only the budget ends it in time
  std::mutex lock;
  bool ended = false;
  std::thread slow([&] {
    auto rows = pool->read([&](sql::Connection& conn) { return search_with_watchdog(conn, endless, "key", 0, 10); });
    EXPECT_FALSE(rows);
    EXPECT_TRUE(!rows && rows.error().database() && rows.error().database()->is_interrupt())
        << (rows ? "rows answered" : rows.error().debug());
    std::lock_guard guard(lock);
    ended = true;
  });
  int searches = 0;
  for (;;) {
    auto rows = pool->read(
        [&](sql::Connection& conn) { return search_with_watchdog(conn, admin_detail_search, "key", 0, 10); });
    ASSERT_TRUE(rows) << "search " << searches << ": " << rows.error().debug();
    EXPECT_EQ(rows->size(), 1u);
    ++searches;
    std::lock_guard guard(lock);
    if (ended) break;
  }
  slow.join();
}

// Every connection is keyed with the database's own key; a file made with another key cannot be read.
TEST_F(ReadersTest, ReadersUseTheDatabasesKey) {
  conn_.reset();
  std::filesystem::remove_all(database_dir());
  const char* variable = "TARN_VOD_DB_KEY";
  ASSERT_EQ(setenv(variable, "0123456789abcdefghijABCDEFGHIJkl", 1), 0);
  {
    auto conn = open_ready_database(vod_db_spec);
    ASSERT_TRUE(conn) << conn.error().debug();
    ASSERT_TRUE(insert_detail(*conn, record(1, "one")));
    auto pool = open_pool(2);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->read([](sql::Connection& conn) { return count_records(conn); }), 1);
  }
  ASSERT_EQ(setenv(variable, "zyxwvutsrqponmlkjihgfedcba987654", 1), 0);
  auto refused = ReaderPool::open(vod_db_spec, 1);
  unsetenv(variable);
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().database(), nullptr) << refused.error().debug();
  EXPECT_EQ(refused.error().database()->code & 0xFF, 26) << refused.error().debug();  // SQLITE_NOTADB
}

}  // namespace
}  // namespace tarn::lib
