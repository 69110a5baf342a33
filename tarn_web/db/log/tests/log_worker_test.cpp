/*
 * Runs the log worker's body directly on a real keyed tarn_log.db in a temporary folder. Each
 * request is handed to run_log_worker, and the one-shot reply is read right after. These tests
 * cover paging order, LIKE matching, the delete cutoff, compaction and how read and bind failures
 * come back.
 */
#include "tarn_web/db/log/worker.hpp"

#include <gtest/gtest.h>

#include "util/testing/subprocess.hpp"

namespace tarn::web {
namespace {

// The script's length is pinned, so any edit to the table script fails here until this value is
// updated on purpose.
TEST(LogScript, HasItsFixedLength) { EXPECT_EQ(log_create_script.size(), 392u); }

// A keyed, readied tarn_log.db in a fresh folder; requests go straight to the worker body.
class LogWorkerTest : public ::testing::Test {
 protected:
  // The working folder changes first because the spec's file name is relative; the opened database
  // already has its tables, so the tests can insert right away.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    auto opened = lib::open_ready_database(log_db_spec);
    ASSERT_TRUE(opened) << opened.error().text();
    conn_.emplace(std::move(*opened));
  }
  // The connection is closed before the old working folder is restored, so the temporary folder is
  // no longer in use when it is removed.
  void TearDown() override {
    conn_.reset();
    std::filesystem::current_path(old_);
  }

  // The line is always 12 and the target always "tarn_web::x"; only the created time, the message
  // and the level vary.
  void insert(std::int64_t created, std::string message, std::uint8_t level = 3) {
    run_log_worker(*conn_, LogMsg::Insert{created, 12, level, "tarn_web::x", "tarn_web::x", std::move(message)});
  }
  // run_log_worker answers before it returns, so the reply is already waiting; value() unwraps the
  // receiving side's own result, not the database outcome.
  LogRowsReply list(std::uint64_t offset, std::uint64_t limit) {
    auto [sender, receiver] = make_reply<LogRowsReply>();
    run_log_worker(*conn_, LogMsg::List{offset, limit, std::move(sender)});
    return receiver.wait().value();
  }
  LogRowsReply search(std::string keyword, std::uint64_t offset = 0, std::uint64_t limit = 100) {
    auto [sender, receiver] = make_reply<LogRowsReply>();
    run_log_worker(*conn_, LogMsg::Search{std::move(keyword), offset, limit, std::move(sender)});
    return receiver.wait().value();
  }
  AppResult<std::uint64_t> delete_before(std::int64_t before) {
    auto [sender, receiver] = make_reply<AppResult<std::uint64_t>>();
    run_log_worker(*conn_, LogMsg::DeleteBefore{before, std::move(sender)});
    return receiver.wait().value();
  }
  static std::vector<std::string> messages(const LogRowsReply& rows) {
    std::vector<std::string> out;
    for (const auto& row : *rows) out.push_back(row.msg);
    return out;
  }

  testing::TempDir dir_;
  std::filesystem::path old_;
  std::optional<sql::Connection> conn_;
};

// The message is not ASCII, to show that text round-trips unchanged.
TEST_F(LogWorkerTest, InsertStoresEveryColumn) {
  run_log_worker(*conn_,
                 LogMsg::Insert{1714550400123, 77, 2, "tarn_lib::func::crawl", "tarn_lib::func::crawl", "页 3 done"});
  auto stmt =
      conn_->prepare("SELECT created, hex(task_id), line, level, target, module_path, message FROM tarn_log").value();
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.column_int64(0).value(), 1714550400123);
  // No task id is passed, so the column holds the sixteen zero bytes the insert binds, which show
  // as 32 hex zeros.
  EXPECT_EQ(stmt.column_text(1).value(), std::string(32, '0'));
  EXPECT_EQ(stmt.column_int64(2).value(), 77);
  EXPECT_EQ(stmt.column_int64(3).value(), 2);
  EXPECT_EQ(stmt.column_text(4).value(), "tarn_lib::func::crawl");
  EXPECT_EQ(stmt.column_text(5).value(), "tarn_lib::func::crawl");
  EXPECT_EQ(stmt.column_text(6).value(), "页 3 done");
  EXPECT_FALSE(stmt.step().value());

  auto rows = list(0, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The first row of a fresh table gets id 1.
  EXPECT_EQ(rows->at(0), (LogRow{1, 1714550400123, 2, "页 3 done"}));
}

TEST_F(LogWorkerTest, ListPagesNewestFirst) {
  for (int n = 1; n <= 5; ++n) insert(1000 + n, "m" + std::to_string(n));
  // The rows are m1 to m5, with m5 newest. Offset 4 with limit 2 leaves only m1; offset 5 equals
  // the row count and limit 0 asks for nothing, so both give no rows; limit 500 returns every row.
  const struct {
    std::uint64_t offset, limit;
    std::vector<std::string> expected;
  } cases[] = {
      {0, 2, {"m5", "m4"}}, {2, 2, {"m3", "m2"}}, {4, 2, {"m1"}},
      {5, 2, {}},           {0, 0, {}},           {0, 500, {"m5", "m4", "m3", "m2", "m1"}},
  };
  for (const auto& c : cases) {
    auto rows = list(c.offset, c.limit);
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(messages(rows), c.expected) << "offset " << c.offset << " limit " << c.limit;
  }
}

// All seven rows share created = 1, so the expected order is by id alone, the last inserted first.
TEST_F(LogWorkerTest, SearchUsesLikeAsGiven) {
  // Each keyword is wrapped as "%keyword%": "a_c" matches "adc", "abc" and "xABCx" as well as
  // itself, and "0% s" matches "1000 sure" because "%" spans the extra "0".
  for (auto m : {"xABCx", "abc", "a_c literal", "adc", "100% sure", "1000 sure", "none"}) insert(1, m);
  const struct {
    std::string keyword;
    std::vector<std::string> expected;
  } cases[] = {
      {"abc", {"abc", "xABCx"}},                        // ASCII case ignored
      {"a_c", {"adc", "a_c literal", "abc", "xABCx"}},  // "_" stays a wildcard
      {"0% s", {"1000 sure", "100% sure"}},             // so does "%"
      {"", {"none", "1000 sure", "100% sure", "adc", "a_c literal", "abc", "xABCx"}},
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    auto rows = search(c.keyword);
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(messages(rows), c.expected) << c.keyword;
  }
  // "sure" matches "1000 sure" and then "100% sure"; offset 1 with limit 1 skips the first and
  // keeps the second.
  EXPECT_EQ(messages(search("sure", 1, 1)), std::vector<std::string>{"100% sure"});
}

// Created times are 100, 200, 300, 300 and 400. The cutoff 300 is strict, so only 100 and 200 go
// and the count is 2; both 300 rows stay, and a second delete at 300 finds nothing.
TEST_F(LogWorkerTest, DeleteBeforeKeepsTheCutoffAndCounts) {
  for (std::int64_t created : {100, 200, 300, 300, 400}) insert(created, std::to_string(created));
  auto deleted = delete_before(300);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 2u);
  EXPECT_EQ(messages(list(0, 10)), (std::vector<std::string>{"400", "300", "300"}));
  EXPECT_EQ(delete_before(300).value(), 0u);
}

// 200 rows of about 2000 bytes fill many pages. Deleting created 0 to 194 leaves 5 rows, and the
// freed pages are only given back once Vacuum runs.
TEST_F(LogWorkerTest, VacuumCompactsAndKeepsRows) {
  for (int n = 0; n < 200; ++n) insert(n, std::string(2000, 'x'));
  ASSERT_EQ(delete_before(195).value(), 195u);
  auto pages = [&] {
    auto stmt = conn_->prepare("PRAGMA page_count;").value();
    EXPECT_TRUE(stmt.step().value());
    return stmt.column_int64(0).value();
  };
  std::int64_t before = pages();
  run_log_worker(*conn_, LogMsg::Vacuum{});
  EXPECT_LT(pages(), before);
  EXPECT_EQ(list(0, 500)->size(), 5u);
}

TEST_F(LogWorkerTest, ReadFailuresComeBackAsDatabaseErrors) {
  insert(1, "fine");
  // Level 256 is written past the worker's own insert path; it fits the column but not the uint8_t
  // of LogRow.
  ASSERT_TRUE(conn_->execute_batch("INSERT INTO tarn_log (created, level, message) VALUES (2, 256, 'loud');"));
  // A single bad row fails the whole page for List and for Search alike, with OutOfRange rather
  // than a partial list.
  for (auto reply : {list(0, 10), search("")}) {
    ASSERT_FALSE(reply);
    auto* database = std::get_if<AppError::Database>(&reply.error().value);
    ASSERT_NE(database, nullptr) << reply.error().debug();
    EXPECT_EQ(database->error.kind, sql::SqlError::Kind::OutOfRange);
  }
  // Limit and offset past the engine's signed range are refused by their binding, as every list refuses them;
  // the largest signed value is still a number.
  constexpr std::uint64_t signed_max = std::numeric_limits<std::int64_t>::max();
  // signed_max + 1 and the largest uint64_t cannot become the engine's 64-bit signed integer, so
  // binding fails with ToSqlConversion before anything is read.
  for (auto reply : {list(0, signed_max + 1), list(signed_max + 1, 10), search("", 0, signed_max + 1),
                     search("", std::numeric_limits<std::uint64_t>::max(), 10)}) {
    ASSERT_FALSE(reply);
    auto* database = std::get_if<AppError::Database>(&reply.error().value);
    ASSERT_NE(database, nullptr) << reply.error().debug();
    EXPECT_EQ(database->error.kind, sql::SqlError::Kind::ToSqlConversion) << reply.error().debug();
    EXPECT_EQ(reply.error().text(), "out of range integral type conversion attempted");
  }
  // At exactly signed_max, binding succeeds and the query simply finds no rows at that offset.
  EXPECT_EQ(list(signed_max, signed_max)->size(), 0u);

  // Once the table is gone, DeleteBefore answers its prepare failure as AppError::Database, while
  // the Insert after it has no reply and must only not throw.
  ASSERT_TRUE(conn_->execute_batch("DROP TABLE tarn_log;"));
  auto gone = delete_before(10);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(std::holds_alternative<AppError::Database>(gone.error().value));
  // A failed insert only reports on the console; the worker goes on.
  insert(3, "lost");
}

}  // namespace
}  // namespace tarn::web
