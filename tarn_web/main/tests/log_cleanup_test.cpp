/*
 * Runs clean_up_logs against a real log worker opened on a file in a temporary folder, with the
 * clock fixed so that the cutoff is known. Each case inserts rows around the cutoff and runs one
 * clean-up on the test's runtime. It then compares the count deleted, the trace lines captured,
 * whether a compaction was asked for and the rows left. Those rows are then deleted so the next
 * case starts empty. A second test sends to a channel with no receiver and expects the send
 * failure to be returned and logged once at warn level.
 */
#include "tarn_web/main/log_cleanup.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/log/worker.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/log_capture.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web {
namespace {

constexpr std::int64_t now = 1'700'000'000'000;
// The boundary the cases sit on: deletion takes rows created strictly before this value.
constexpr std::int64_t cutoff = now - log_retention_ms;

// A log worker of its own on a file in a temporary folder.
class LogCleanupTest : public ::testing::Test {
 protected:
  // The worker opens its file relative to the working folder, so the folder is switched only for
  // the opening and then restored.
  void SetUp() override {
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    log_ = lib::open_worker<LogMsg>(log_db_spec, run_log_worker);
    std::filesystem::current_path(old);
    // As the program's own handles do, one sending end is kept for ever: a worker that saw its channel close
    // would close its connection while the process exits.
    static auto* kept = new std::vector<Sender<LogMsg>>();
    kept->push_back(log_);
  }

  void insert(std::int64_t created, std::string message) {
    // Not waited for: the worker answers in order, so a later List or DeleteBefore sees the row.
    ASSERT_TRUE(log_.send(LogMsg::Insert{created, 0, 3, "tarn_web", "tarn_web", std::move(message)}));
  }

  std::vector<std::string> stored() {
    auto reply = make_reply<LogRowsReply>();
    EXPECT_TRUE(log_.send(LogMsg::List{0, 100, std::move(reply.first)}));
    // The outer check is for the reply arriving, the inner one for the query succeeding; either
    // failure leaves the list empty.
    auto rows = reply.second.wait();
    std::vector<std::string> messages;
    if (rows && *rows)
      for (const auto& row : **rows) messages.push_back(row.msg);
    return messages;
  }

  LogCleanupRun run() {
    // use_future makes this thread block until the coroutine has finished on the runtime.
    return boost::asio::co_spawn(runtime_.executor(), clean_up_logs(log_, now), boost::asio::use_future).get();
  }

  tarn::testing::TempDir dir_;
  Sender<LogMsg> log_;
  // Declared last, so it is destroyed first, before the sender and the temporary folder.
  Runtime runtime_{1};
};

TEST_F(LogCleanupTest, DeletesStrictlyBeforeTheCutoffAndCompactsAfterMoreThanOne) {
  struct Case {
    std::vector<std::int64_t> created;
    std::uint64_t deleted;
    std::vector<std::string> lines;
    bool vacuum;
    std::vector<std::string> kept;  // newest first
  };
  // Each row's message is named from its timestamp, so the rows kept can be compared by name.
  auto row = [](std::int64_t created) { return "row " + std::to_string(created); };
  // Rows at cutoff and cutoff+1 stay, since deletion is strict. Then one row goes, logged in the
  // singular without a compaction. Then two go, logged in the plural with a compaction requested.
  const std::vector<Case> cases = {
      {{cutoff, cutoff + 1}, 0, {}, false, {row(cutoff + 1), row(cutoff)}},
      {{cutoff - 1, cutoff}, 1, {"Auto deleted 1 log"}, false, {row(cutoff)}},
      {{cutoff - 5, cutoff - 1, cutoff}, 2, {"Auto deleted 2 logs"}, true, {row(cutoff)}},
  };
  for (const auto& c : cases) {
    for (auto created : c.created) insert(created, row(created));
    testing::LogCapture capture("tarn_web=trace");
    LogCleanupRun done = run();
    ASSERT_TRUE(done.deleted) << done.deleted.error().text();
    EXPECT_EQ(*done.deleted, c.deleted);
    EXPECT_EQ(capture.about("Auto deleted"), c.lines);
    EXPECT_EQ(done.vacuum_requested, c.vacuum);
    EXPECT_EQ(stored(), c.kept);
    // What is left goes before the next case.
    auto reply = make_reply<AppResult<std::uint64_t>>();
    // Every row in the cases lies at or before cutoff+1, which is below now+1, so this clears the
    // table.
    ASSERT_TRUE(log_.send(LogMsg::DeleteBefore{now + 1, std::move(reply.first)}));
    reply.second.wait();
  }
}

TEST_F(LogCleanupTest, AnUnreachableWorkerIsReportedAndNotRetried) {
  Sender<LogMsg> gone;
  {
    auto channel = make_channel<LogMsg>();
    // Only this copy of the sender outlives the block, so sends through it find the channel
    // closed.
    gone = channel.first;
  }
  testing::LogCapture capture("tarn_web=trace");
  LogCleanupRun done =
      boost::asio::co_spawn(runtime_.executor(), clean_up_logs(gone, now), boost::asio::use_future).get();
  ASSERT_FALSE(done.deleted);
  EXPECT_EQ(done.deleted.error().text(), "sending on a closed channel");
  // The failure is logged once at warn level, with no retry.
  EXPECT_EQ(capture.messages(log::Level::Warn), std::vector<std::string>{"sending on a closed channel"});
  EXPECT_FALSE(done.vacuum_requested);
}

}  // namespace
}  // namespace tarn::web
