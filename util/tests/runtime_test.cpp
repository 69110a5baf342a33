#include "util/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "util/runtime/blocking_pool.hpp"
#include "util/runtime/cancel.hpp"
#include "util/runtime/deadline.hpp"
#include "util/testing/no_threads.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

template <class T>
T run(Runtime& runtime, asio::awaitable<T> task) {
  auto future = asio::co_spawn(runtime.executor(), std::move(task), asio::use_future);
  if (future.wait_for(60s) != std::future_status::ready) ADD_FAILURE() << "task did not finish";
  return future.get();
}

TEST(Cancel, TokenFiredBeforeAWaitEndsItAtOnce) {
  Runtime runtime(2);
  CancellationToken token;
  CancellationToken clone = token;
  clone.cancel();
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run(runtime, sleep_or_cancel(1h, token)));
  run(runtime, token.cancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(Cancel, TokenFiredFromAnotherThreadEndsASleep) {
  Runtime runtime(2);
  CancellationToken token;
  std::thread canceller([token] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  EXPECT_TRUE(run(runtime, sleep_or_cancel(1h, token)));
  canceller.join();
}

TEST(Cancel, SleepRunsOutWhenNotCancelled) {
  Runtime runtime(1);
  CancellationToken token;
  EXPECT_FALSE(run(runtime, sleep_or_cancel(5ms, token)));
  token.cancel();  // after the sleep: nothing left to wake
}

TEST(Cancel, ShortSleepsRacingATokenResumeExactlyOnce) {
  // A timer that fires at once and a token fired from another thread race to resume the same coroutine.
  Runtime runtime(4);
  for (int round = 0; round < 300; ++round) {
    CancellationToken token;
    std::thread canceller([token, round] {
      if (round % 3 == 0) std::this_thread::yield();
      token.cancel();
    });
    run(runtime, [&]() -> asio::awaitable<int> {
      for (int i = 0; i < 5; ++i) co_await sleep_or_cancel(std::chrono::milliseconds(i % 2), token);
      co_return 0;
    }());
    canceller.join();
  }
}

// The clock counts nanoseconds in 64 bits: 153,722,867 minutes still fit after its epoch, one more does not.
TEST(Deadline, AWaitTheClockCannotCountEndsAtItsLargestTime) {
  using std::chrono::minutes;
  using Time = WaitClock::time_point;
  constexpr Time epoch{};
  constexpr Time latest = Time::max();
  struct Case {
    Time now;
    std::chrono::milliseconds wait;
    Time ends;
  };
  for (const Case& c : std::initializer_list<Case>{
           {epoch, 0ms, epoch},
           {epoch + 5s, -5ms, epoch + 5s},
           {epoch + 5s, 1ms, epoch + 5s + 1ms},
           {epoch, minutes(153'722'867), epoch + minutes(153'722'867)},
           {epoch, minutes(153'722'868), latest},
           {epoch + 5s, minutes(4'294'967'295), latest},
           {epoch, std::chrono::milliseconds::max(), latest},
           {latest - 1s, 999ms, latest - 1ms},
           {latest - 1s, 1000ms, latest - 1s + 1000ms},
           {latest - 1s, 1001ms, latest},
           {latest, 1ms, latest},
       }) {
    EXPECT_EQ(deadline_after(c.now, c.wait).time_since_epoch().count(), c.ends.time_since_epoch().count())
        << "now " << c.now.time_since_epoch().count() << " ns, wait " << c.wait.count() << " ms";
  }
  // Coarser units too, and from the clock's real time.
  EXPECT_EQ(deadline_after(std::chrono::hours::max()), latest);
  EXPECT_EQ(deadline_after(epoch, minutes(1)), epoch + 60s);
}

TEST(Cancel, ASleepLongerThanTheClockCanCountEndsOnlyByItsToken) {
  Runtime runtime(2);
  for (std::chrono::milliseconds wait :
       {std::chrono::milliseconds(std::chrono::minutes(153'722'868)),
        std::chrono::milliseconds(std::chrono::minutes(4'294'967'295)), std::chrono::milliseconds::max()}) {
    CancellationToken token;
    std::thread canceller([token] {
      std::this_thread::sleep_for(20ms);
      token.cancel();
    });
    // Whenever the token fires, before the sleep began or during it, the sleep reports it; a deadline that
    // overflowed into the past would end the sleep by its timer instead.
    EXPECT_TRUE(run(runtime, sleep_or_cancel(wait, token))) << wait.count() << " ms";
    canceller.join();
  }
}

TEST(Task, HandleReportsFinishedValueAndFailure) {
  Runtime runtime(2);
  auto ok = spawn(runtime.executor(), []() -> asio::awaitable<int> { co_return 7; }());
  EXPECT_EQ(ok.wait().value(), 7);
  EXPECT_TRUE(ok.is_finished());

  auto failed = spawn(runtime.executor(), []() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  auto result = failed.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, JoinError::Kind::Failed);
  EXPECT_EQ(result.error().text(), fmt::format("task {} panicked with message \"boom\"", failed.id()));
  EXPECT_EQ((JoinError{JoinError::Kind::Cancelled, 9, {}}.text()), "task 9 was cancelled");
}

TEST(BlockingPool, BlockingTasksDoNotHoldRuntimeThreads) {
  // Two blocking tasks that wait for each other need two pool threads, and the single runtime thread
  // stays free for the coroutines that await them.
  Runtime runtime(1);
  std::promise<void> a_ran, b_ran;
  auto fa = a_ran.get_future().share();
  auto fb = b_ran.get_future().share();
  auto first = asio::co_spawn(runtime.executor(), spawn_blocking([&] {
                                a_ran.set_value();
                                fb.wait();
                                return 1;
                              }),
                              asio::use_future);
  auto second = asio::co_spawn(runtime.executor(), spawn_blocking([&] {
                                 b_ran.set_value();
                                 fa.wait();
                                 return 2;
                               }),
                               asio::use_future);
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(first.get() + second.get(), 3);
}

TEST(BlockingLane, RunsAtMostItsWidthAtOnceTheRestInOrder) {
  // Each job waits until the test lets it end, so the jobs started at any moment are the ones running.
  Runtime runtime(1);
  // Never destroyed, as the program's lanes: a pool thread takes the lane's lock once more after a job's
  // answer is out, which may be after the test has seen every answer.
  static auto* lane = new BlockingLane(2);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> started;
  int allowed_to_end = 0;
  std::vector<std::future<int>> done;
  for (int i = 0; i < 5; ++i) {
    done.push_back(asio::co_spawn(runtime.executor(), lane->run([&, i] {
      std::unique_lock guard(lock);
      started.push_back(i);
      changed.notify_all();
      changed.wait(guard, [&] { return allowed_to_end > 0; });
      --allowed_to_end;
      return i;
    }),
                                  asio::use_future));
  }
  auto started_count = [&](std::size_t n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 60s, [&] { return started.size() >= n; });
  };
  ASSERT_TRUE(started_count(2));
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(started.size(), 2u) << "a third job started while two ran";
    allowed_to_end = 1;
  }
  changed.notify_all();
  ASSERT_TRUE(started_count(3));
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(started.size(), 3u);
    allowed_to_end = 100;
  }
  changed.notify_all();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(done[i].wait_for(60s), std::future_status::ready);
    EXPECT_EQ(done[i].get(), i);
  }
  // The first waiting job is the first to start when a place frees up.
  EXPECT_EQ(started[2], 2);
}

// Child-only: posts blocking jobs after the process has lost the right to start threads, with one pool
// thread already running (TARN_TEST_POOL_THREAD) or none.
TEST(BlockingPoolChild, RefusedThread) {
  if (!testing::in_child()) GTEST_SKIP() << "runs only as a child process";
  std::promise<void> first_started, release_first, second_ran;
  std::future<void> release = release_first.get_future();  // the first job waits on it past the block below
  if (std::getenv("TARN_TEST_POOL_THREAD")) {
    post_blocking([&] {
      first_started.set_value();
      release.wait();
    });
    first_started.get_future().wait();
  }
  testing::refuse_new_threads();
  post_blocking([&] { second_ran.set_value(); });
  release_first.set_value();
  if (second_ran.get_future().wait_for(60s) == std::future_status::ready) std::puts("second job ran");
  std::fflush(stdout);
  std::_Exit(0);
}

TEST(BlockingPool, AThreadTheSystemRefusesLeavesTheJobToThePoolOrIsAFatalReport) {
  testing::TempDir dir;
  // A running pool thread takes the job once it is free.
  auto with_thread =
      testing::run_child("BlockingPoolChild.RefusedThread", dir.path(), {{"TARN_TEST_POOL_THREAD", "1"}});
  EXPECT_EQ(with_thread.exit_code, 0) << with_thread.output;
  EXPECT_NE(with_thread.output.find("second job ran"), std::string::npos) << with_thread.output;
  // With no thread at all nothing would ever run it: the fatal report, not an exception into the caller.
  auto without = testing::run_child("BlockingPoolChild.RefusedThread", dir.path());
  EXPECT_EQ(without.exit_code, 101) << without.output;
  EXPECT_NE(without.output.find("The blocking pool thread could not be started"), std::string::npos) << without.output;
  EXPECT_EQ(without.output.find("second job ran"), std::string::npos) << without.output;
}

TEST(Runtime, WorkerThreadsComeFromTheEnvironment) {
  setenv("TARN_WORKER_THREADS", "3", 1);
  EXPECT_EQ(Runtime::configured_threads(), 3u);
  setenv("TARN_WORKER_THREADS", "zero", 1);
  EXPECT_GE(Runtime::configured_threads(), 1u);
  unsetenv("TARN_WORKER_THREADS");
}

}  // namespace
}  // namespace tarn
