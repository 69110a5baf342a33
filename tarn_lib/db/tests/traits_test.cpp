/*
 * Runs the shared table operations soft_delete and count_rows on an in-memory "item" table. Its
 * rows have a record id key, a deletion time that is 0 while the row is live, and an update time.
 * insert() adds rows, and call() passes the connection and the table name to an operation.
 */
#include "tarn_lib/db/traits.hpp"

#include <gtest/gtest.h>

#include "util/misc/time.hpp"

namespace tarn::lib {
namespace {

class TraitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_.emplace(sql::Connection::open(":memory:", 0x2 | 0x4).value());  // read-write, create
    ASSERT_TRUE(conn_->execute_batch(
        "CREATE TABLE item (id BLOB PRIMARY KEY, deleted BIGINT NOT NULL DEFAULT 0, updated BIGINT NOT NULL);"));
  }
  RecordId insert(std::int64_t updated, std::int64_t deleted = 0) {
    RecordId id = new_record_id(now_millis());
    auto stmt = conn_->prepare("INSERT INTO item (id, updated, deleted) VALUES (?1, ?2, ?3);").value();
    EXPECT_TRUE(stmt.bind_all(id, updated, deleted));
    EXPECT_TRUE(stmt.execute());
    return id;
  }
  LibResult<std::uint64_t> call(auto op, auto arg) { return op(*conn_, "item", arg); }
  std::int64_t deleted_of(const RecordId& id) {
    auto stmt = conn_->prepare("SELECT deleted FROM item WHERE id = ?1;").value();
    EXPECT_TRUE(stmt.bind(1, id));
    EXPECT_TRUE(stmt.step().value());
    return stmt.column_int64(0).value();
  }
  std::optional<sql::Connection> conn_;
};

TEST_F(TraitsTest, SoftDeleteCountsChangedRowsAndMovesADeletionTime) {
  RecordId live = insert(1);
  RecordId gone = insert(1, 5);
  std::int64_t before = now_millis();
  EXPECT_EQ(call(soft_delete, live).value(), 1u);
  EXPECT_GE(deleted_of(live), before);
  // The row already deleted at time 5 is counted again, and its deletion time moves up to the
  // current clock.
  EXPECT_EQ(call(soft_delete, gone).value(), 1u);  // no "deleted" = 0 condition
  EXPECT_GE(deleted_of(gone), before);
  // An id that no row has changes nothing and counts 0.
  EXPECT_EQ(call(soft_delete, new_record_id(0)).value(), 0u);
}

TEST_F(TraitsTest, CountRowsCountsLiveRowsWithinAStrictWindow) {
  // The window ends at the clock of the count, so every row lies hours from an edge: however long the test
  // takes to get there, no row crosses one.
  constexpr std::int64_t hour = 3'600'000;
  std::int64_t now = now_millis();
  insert(now);
  insert(now - 2 * hour);
  insert(now - 100'000'000);  // outside a day
  insert(now, now);           // deleted
  struct Case {
    std::int64_t window;
    std::uint64_t count;
  } cases[] = {{0, 3}, {-5, 3}, {86'400'000, 2}, {3 * hour, 2}, {hour, 1}};
  for (auto c : cases) EXPECT_EQ(call(count_rows, c.window).value(), c.count) << "window " << c.window;
}

TEST_F(TraitsTest, CountRowsReportsTheEngineError) {
  auto result = count_rows(*conn_, "missing", 0);
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().database(), nullptr);
  EXPECT_EQ(result.error().text(), "no such table: missing");
}

}  // namespace
}  // namespace tarn::lib
