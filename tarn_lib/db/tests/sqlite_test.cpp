/*
 * Checks the connection's cache of prepared statements against the engine's own list of
 * statements. Each test prepares through prepare_cached on an in-memory table of three rows, runs
 * its handles, and then counts with held() what the connection still holds. The cases are reuse
 * with a reset and cleared parameters, a fresh statement for a text already in use, the size
 * bound, failed prepares, and a moved connection.
 */
#include "tarn_lib/db/sqlite.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace tarn::sql {
namespace {

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_.emplace(Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value());
    ASSERT_TRUE(conn_->execute_batch("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  }

  // The statements the connection holds, and how many of them are mid-run.
  std::pair<int, int> held() const {
    int all = 0, busy = 0;
    // sqlite3_next_stmt walks every statement the engine holds for this connection, cached or not.
    // sqlite3_stmt_busy counts one as mid-run once it has been stepped and not yet reset or run to
    // its end.
    for (sqlite3_stmt* s = sqlite3_next_stmt(conn_->raw(), nullptr); s; s = sqlite3_next_stmt(conn_->raw(), s)) {
      ++all;
      busy += sqlite3_stmt_busy(s) != 0;
    }
    return {all, busy};
  }

  std::optional<std::int64_t> first_of(Statement&& stmt) { return first_of(stmt); }
  std::optional<std::int64_t> first_of(Statement& stmt) {
    auto row = stmt.step();
    // A failed step, no row, or a NULL first column all give nullopt, so a parameter left unbound
    // reads as nullopt.
    if (!row || !*row || stmt.column_type(0) == ColumnType::Null) return std::nullopt;
    return stmt.column_int64(0).value();
  }

  std::optional<Connection> conn_;
};

TEST_F(StatementCacheTest, AStatementIsPreparedOnceAndComesBackResetWithItsParametersCleared) {
  for (int i = 0; i < 6; ++i) {
    auto stmt = conn_->prepare_cached("SELECT ?1, n FROM t ORDER BY n;");
    ASSERT_TRUE(stmt) << stmt.error().text();
    // Odd uses bind nothing, so ?1 reads NULL only if the cache cleared the last use's binding:
    // use 1 would otherwise see 40 from use 0.
    if (i % 2 == 0) {
      ASSERT_TRUE(stmt->bind(1, std::int64_t{40 + i}));
      EXPECT_EQ(first_of(*stmt), 40 + i) << "use " << i;
    } else {
      EXPECT_EQ(first_of(*stmt), std::nullopt) << "use " << i;  // what the last use bound is gone
    }
  }
  {
    auto stmt = conn_->prepare_cached("SELECT ?1, n FROM t ORDER BY n;").value();
    ASSERT_TRUE(stmt.bind(1, std::int64_t{7}));
    EXPECT_EQ(first_of(stmt), 7);  // a read left after its first row...
  }
  EXPECT_EQ(held(), std::make_pair(1, 0));  // ...is reset when its handle goes, and there is one statement
}

TEST_F(StatementCacheTest, ATextInUseIsPreparedAfreshForANestedUse) {
  auto outer = conn_->prepare_cached("SELECT n FROM t ORDER BY n;").value();
  EXPECT_EQ(first_of(outer), 1);
  {
    auto inner = conn_->prepare_cached("SELECT n FROM t ORDER BY n;").value();
    EXPECT_EQ(first_of(inner), 1);
    EXPECT_EQ(first_of(inner), 2);
    EXPECT_EQ(held().first, 2);
  }
  EXPECT_EQ(first_of(outer), 2);  // the outer run went on undisturbed
  EXPECT_EQ(held().first, 1);     // the fresh one was finalised
}

TEST_F(StatementCacheTest, KeepsAtMostItsBoundAndNeverFinalisesAStatementInUse) {
  auto held_stmt = conn_->prepare_cached("SELECT n FROM t ORDER BY n;").value();
  EXPECT_EQ(first_of(held_stmt), 1);
  for (int i = 0; i < 3 * static_cast<int>(Connection::statement_cache_size); ++i) {
    auto stmt = conn_->prepare_cached(fmt::format("SELECT {} + n FROM t ORDER BY n;", i));
    ASSERT_TRUE(stmt);
    EXPECT_EQ(first_of(*stmt), i + 1);
  }
  // The count includes held_stmt, still mid-run, so the cache stays within its bound by finalising
  // idle statements only. Its next row, 2, shows that its run went on.
  EXPECT_EQ(held().first, static_cast<int>(Connection::statement_cache_size));
  EXPECT_EQ(first_of(held_stmt), 2);
}

TEST_F(StatementCacheTest, AFailedPrepareIsNotKept) {
  EXPECT_FALSE(conn_->prepare_cached("SELECT nothing FROM nowhere;"));
  EXPECT_FALSE(conn_->prepare_cached("SELECT nothing FROM nowhere;"));
  EXPECT_EQ(held().first, 0);
}

TEST_F(StatementCacheTest, AMovedConnectionKeepsItsStatements) {
  EXPECT_EQ(first_of(*conn_->prepare_cached("SELECT n FROM t ORDER BY n;")), 1);
  Connection moved = std::move(*conn_);
  EXPECT_EQ(first_of(*moved.prepare_cached("SELECT n FROM t ORDER BY n;")), 1);
  conn_.emplace(std::move(moved));
  EXPECT_EQ(held().first, 1);
}

}  // namespace
}  // namespace tarn::sql
