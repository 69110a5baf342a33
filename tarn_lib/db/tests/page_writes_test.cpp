// The page frame on a real engine connection: what is committed, what a failed item keeps, the bound of
// one transaction, and the failures that end the whole transaction (a trigger's RAISE(ROLLBACK), a deferred
// foreign key refused at COMMIT).
#include "tarn_lib/db/page_writes.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarn::lib {
namespace {

// An item writes its value, then fails when asked to (after its write).
struct Item {
  int value = 0;
  bool fail = false;
};

class PageWritesTest : public ::testing::Test {
 protected:
  static constexpr std::size_t bound_items = PageBound{}.items;
  static constexpr PageBound no_time_bound{.items = bound_items, .time = std::chrono::hours(1)};

  void SetUp() override {
    conn_.emplace(sql::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value());
    ASSERT_TRUE(conn_->execute_batch(
        "PRAGMA foreign_keys = ON;\n"
        "CREATE TABLE parent (id INTEGER PRIMARY KEY);\n"
        "CREATE TABLE t (v INTEGER, p INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);\n"
        // -1 ends the whole transaction, as an engine error of that kind does.
        "CREATE TRIGGER t_rollback BEFORE INSERT ON t WHEN NEW.v = -1 BEGIN SELECT RAISE(ROLLBACK, 'gone'); END;\n"
        // -4 fails its statement only.
        "CREATE TRIGGER t_abort BEFORE INSERT ON t WHEN NEW.v = -4 BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }

  LibResult<int> write(const Item& item) {
    auto stmt = conn_->prepare_cached("INSERT INTO t (v, p) VALUES (?1, CASE WHEN ?1 = -2 THEN 99 END);");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(item.value); !bound) return std::unexpected(bound.error());
    if (auto done = stmt->execute(); !done) return std::unexpected(done.error());
    if (item.fail) return std::unexpected(LibError::Msg{"item failed"});
    return item.value;
  }

  // Within the items bound of the workers and a time no machine reaches, so that the items bound is the one
  // met however busy the machine.
  PageResults<int, Item> run(std::vector<Item> items, FailedItemWrites writes = FailedItemWrites::Keep) {
    return run_page<int>(
        *conn_, std::move(items), writes, [&](Item& item) { return write(item); }, no_time_bound);
  }

  std::vector<int> values() {
    std::vector<int> out;
    auto stmt = conn_->prepare("SELECT v FROM t ORDER BY rowid;").value();
    while (stmt.step().value()) out.push_back(static_cast<int>(stmt.column_int64(0).value()));
    return out;
  }

  static std::vector<std::string> outcomes(const PageResults<int, Item>& page) {
    std::vector<std::string> out;
    for (const auto& result : page.results) out.push_back(result ? std::to_string(*result) : result.error().text());
    return out;
  }

  std::optional<sql::Connection> conn_;
};

TEST_F(PageWritesTest, ItemsRunInOrderInOneTransactionAndAFailedItemEndsThePage) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    FailedItemWrites writes;
    std::vector<std::string> outcomes;
    std::vector<int> stored;
  };
  const std::vector<Case> cases{
      {"all succeed", {{1}, {2}, {3}}, FailedItemWrites::Keep, {"1", "2", "3"}, {1, 2, 3}},
      {"a failed item keeps its writes", {{1}, {2, true}, {3}}, FailedItemWrites::Keep, {"1", "item failed"}, {1, 2}},
      {"or drops them", {{1}, {2, true}, {3}}, FailedItemWrites::Discard, {"1", "item failed"}, {1}},
      {"an engine error fails its item only", {{1}, {-4}, {3}}, FailedItemWrites::Keep, {"1", "refused"}, {1}},
      {"an error that ends the transaction fails every item",
       {{1}, {2}, {-1}, {4}},
       FailedItemWrites::Keep,
       {"gone", "gone", "gone"},
       {}},
      {"a refused COMMIT fails every item",
       {{1}, {-2}, {3}},
       FailedItemWrites::Keep,
       {"FOREIGN KEY constraint failed", "FOREIGN KEY constraint failed", "FOREIGN KEY constraint failed"},
       {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(conn_->execute_batch("DELETE FROM t;"));
    auto page = run(c.items, c.writes);
    std::vector<std::string> seen = outcomes(page);
    ASSERT_EQ(seen.size(), c.outcomes.size()) << c.name;
    for (std::size_t i = 0; i < seen.size(); ++i)
      EXPECT_NE(seen[i].find(c.outcomes[i]), std::string::npos) << c.name << ", item " << i << ": " << seen[i];
    EXPECT_TRUE(page.rest.empty()) << c.name;
    EXPECT_EQ(values(), c.stored) << c.name;
    EXPECT_FALSE(conn_->in_transaction()) << c.name;
  }
}

TEST_F(PageWritesTest, ATransactionStopsAtItsBoundAndHandsTheRestBack) {
  std::vector<Item> items;
  for (int i = 0; i < 120; ++i) items.push_back({i});
  auto page = run(items);
  ASSERT_EQ(page.results.size(), bound_items);
  ASSERT_EQ(page.rest.size(), items.size() - bound_items);
  EXPECT_EQ(page.rest.front().value, static_cast<int>(bound_items));
  EXPECT_EQ(values().size(), bound_items);  // committed before the answer
  EXPECT_FALSE(conn_->in_transaction());
}

TEST_F(PageWritesTest, ATransactionPastItsTimeStopsAfterTheItemThatTookIt) {
  int runs = 0;
  const PageBound bound;  // the workers' own
  auto page = run_page<int>(
      *conn_, std::vector<Item>{{1}, {2}, {3}}, FailedItemWrites::Keep,
      [&](Item& item) {
        ++runs;
        std::this_thread::sleep_for(bound.time);
        return write(item);
      },
      bound);
  EXPECT_EQ(runs, 1);  // at least one item always
  EXPECT_EQ(outcomes(page), std::vector<std::string>{"1"});
  ASSERT_EQ(page.rest.size(), 2u);
  EXPECT_EQ(values(), std::vector<int>{1});
}

// The requester sends the rest again until the page is done; a request that cannot be sent fails the first
// item left, and the items answered before keep their results.
TEST_F(PageWritesTest, TheRequesterSendsTheRestAgainAndReportsAGoneWorkerAtTheNextItem) {
  using Page = PageResults<int, Item>;
  struct Msg {
    std::vector<Item> items;
    ReplySender<Page> reply;
  };
  auto [to, from] = make_channel<Msg>();
  std::thread worker([&, from = std::move(from)]() mutable {
    for (int request = 1; request <= 2; ++request) {
      auto msg = from.recv();
      auto page = run(std::move(msg->items));
      if (request == 2) auto gone = std::move(from);  // the worker goes, before its last answer
      msg->reply.send(std::move(page));
    }
  });
  std::vector<Item> items;
  for (int i = 0; i < 2 * static_cast<int>(bound_items) + 5; ++i) items.push_back({i});
  auto results = request_pages<int>(
      to, std::move(items),
      [](std::vector<Item> rest, ReplySender<Page> reply) {
        return Msg{std::move(rest), std::move(reply)};
      },
      [](Msg) -> LibError { return LibError::Msg{"worker gone"}; });
  worker.join();
  ASSERT_EQ(results.size(), 2 * bound_items + 1);
  EXPECT_TRUE(results[2 * bound_items - 1]);
  ASSERT_FALSE(results.back());
  EXPECT_EQ(results.back().error().text(), "worker gone");
  EXPECT_EQ(values().size(), 2 * bound_items);
}

}  // namespace
}  // namespace tarn::lib
