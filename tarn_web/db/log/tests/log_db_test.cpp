#include "tarn_web/db/log/worker.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tarn_web/db/log/request.hpp"
#include "util/log/log.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view here = "tarn_web::db::log::tests";

// The log page's way: Search for a keyword, List without one.
boost::asio::awaitable<LogRowsReply> ask(std::string keyword) {
  auto channel = make_reply<LogRowsReply>();
  LogMsg msg = keyword.empty() ? LogMsg(LogMsg::List{0, 10, std::move(channel.first)})
                               : LogMsg(LogMsg::Search{std::move(keyword), 0, 10, std::move(channel.first)});
  // Called apart from the co_await: see request.hpp.
  auto pending = request_log_rows(std::move(msg), std::move(channel.second));
  co_return co_await std::move(pending);
}

void print_rows(std::string_view label, const LogRowsReply& rows) {
  if (!rows) {
    std::printf("%.*s failed: %s\n", int(label.size()), label.data(), rows.error().text().c_str());
    return;
  }
  for (const auto& row : *rows)
    std::printf("%.*s %u %s\n", int(label.size()), label.data(), row.level, row.msg.c_str());
}

// Logs from a second thread while the main thread is still opening the log database (the parent holds the
// file's write lock until it sees "logged"), then reads the rows back through the log page's request.
TEST(LogDbChild, LogWhileOpening) {
  if (!testing::in_child()) GTEST_SKIP() << "runs only as a child process";
  std::thread early([] {
    while (!log::enabled(log::Level::Error, "tarn_web")) std::this_thread::yield();
    TARN_INFO(here, "first {}", 1);
    TARN_WARN(here, "second {}", 2);
    TARN_ERROR(here, "third {}", 3);
    TARN_ERROR("hyper::client", "not ours");
    std::puts("logged");
    std::fflush(stdout);
  });
  log_db();
  early.join();

  Runtime runtime(1);
  auto listed = boost::asio::co_spawn(runtime.executor(), ask(""), boost::asio::use_future).get();
  print_rows("row", listed);
  auto found = boost::asio::co_spawn(runtime.executor(), ask("SEC"), boost::asio::use_future).get();
  print_rows("found", found);
  std::fflush(stdout);
  std::_Exit(0);
}

TEST(LogDb, RecordsLoggedWhileOpeningAreStoredInOrder) {
  testing::TempDir dir;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto conn = lib::open_keyed(log_db_spec).value();
  std::filesystem::current_path(old);
  // Hold the write lock on an otherwise empty file: the child cannot create the log tables until released.
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE other (x); BEGIN EXCLUSIVE;"));

  setenv("TARN_LOG", "tarn", 1);
  setenv("TARN_LOG_STYLE", "never", 1);
  auto child = testing::start_child("LogDbChild.LogWhileOpening", dir.path());
  std::string output, line;
  while (testing::read_line(child, line)) {
    output += line + "\n";
    if (line == "logged") break;
  }
  // Nothing of the log tables exists yet: the records are still in the channel.
  {
    auto tables = conn.prepare("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'tarn_log'").value();
    ASSERT_TRUE(tables.step().value());
    EXPECT_EQ(tables.column_int64(0).value(), 0);
  }
  ASSERT_TRUE(conn.execute_batch("ROLLBACK;"));
  auto done = testing::finish_child(child);
  output += done.output;
  ASSERT_EQ(done.exit_code, 0) << output;

  for (auto expected : {"INFO  tarn_web] first 1\n", "WARN  tarn_web] second 2\n", "ERROR tarn_web] third 3\n",
                        "row 1 third 3\nrow 2 second 2\nrow 3 first 1\n", "found 2 second 2\n"}) {
    EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
  }
  EXPECT_EQ(output.find("not ours"), std::string::npos) << output;

  auto stored = conn.prepare("SELECT target, module_path, line > 0 FROM tarn_log ORDER BY id").value();
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(stored.step().value());
    EXPECT_EQ(stored.column_text(0).value(), here);
    EXPECT_EQ(stored.column_text(1).value(), "tarn_web::db::log::tests::log_db_test");
    EXPECT_EQ(stored.column_int64(2).value(), 1);
  }
  EXPECT_FALSE(stored.step().value());
}

}  // namespace
}  // namespace tarn::web
