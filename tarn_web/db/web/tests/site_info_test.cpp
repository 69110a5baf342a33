// The cached site information and the template folder, through the real web worker (`web_db()`). Each case
// runs as a child process of its own, so that the process-wide cache and handle start cold every time.
#include "tarn_web/db/web/site_info.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <barrier>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/web/account.hpp"
#include "tarn_web/db/web/msg.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/worker.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web {
namespace {

using tarn::testing::in_child;

// Prints the failed condition and its line, flushes stdout so the parent sees the text in the
// child's output, then leaves with code 1 through `_Exit`, which runs no destructors or exit
// handlers while worker threads still run.
#define CHILD_CHECK(condition)                                            \
  do {                                                                    \
    if (!(condition)) {                                                   \
      std::printf("check failed at line %d: %s\n", __LINE__, #condition); \
      std::fflush(stdout);                                                \
      std::_Exit(1);                                                      \
    }                                                                     \
  } while (0)

// A hang is the failure these cases look for: the child reports it instead of waiting for ever. The wait is
// a bound for a hang, not a timing (opening the keyed database alone takes seconds on a busy machine), and
// ends before the runner's own limit of 10 minutes.
void start_watchdog() {
  // The watchdog is detached and never joined: if the case finishes first, `child_done` ends the
  // process while it sleeps. Exit code 2 sets a hang apart from a failed check (1) and a finished
  // case (0).
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    std::puts("timed out: a request never got its answer");
    std::fflush(stdout);
    std::_Exit(2);
  }).detach();
}

// The parent requires both exit code 0 and this "child done" text. The flush comes first because
// `_Exit` does not flush stdio buffers.
[[noreturn]] void child_done() {
  std::puts("child done");
  std::fflush(stdout);
  std::_Exit(0);  // worker threads live on; leave without running exit-time clean-up
}

// Sends a `TemplateDir` request to the process-wide worker and blocks on its reply. The outer
// `has_value` means a reply arrived, the inner one that the worker answered with a folder; both
// are checked before the double dereference.
std::filesystem::path template_dir_blocking() {
  auto [sender, receiver] = make_reply<AppResult<std::filesystem::path>>();
  CHILD_CHECK(web_db().send(WebMsg::TemplateDir{std::move(sender)}).has_value());
  auto answer = receiver.wait();
  CHILD_CHECK(answer.has_value() && answer->has_value());
  return **answer;
}

// `build` gets the reply sender and makes the setting message, which is wrapped in
// `WebMsg::Setting`. Both fallback callbacks of `lib::round_trip` yield `AppError::Recv`, so every
// outcome other than the worker's own answer reaches the caller as that one error.
SettingResult setting_blocking(std::function<SettingMsg(SettingReply)> build) {
  return lib::round_trip<SettingResult>(
      web_db(), [&](SettingReply reply) { return WebMsg::Setting{build(std::move(reply))}; },
      [](WebMsg) -> SettingResult { return std::unexpected(AppError(AppError::Recv{})); },
      []() -> SettingResult { return std::unexpected(AppError(AppError::Recv{})); });
}

// Under a plain test run this case only skips; it does its work when `SiteInfoProcessTest` starts
// it in a child process.
TEST(SiteInfoChild, TemplateRequestQueuedAheadOfTheFirstLoad) {
  if (!in_child()) GTEST_SKIP() << "runs only as a child process";
  start_watchdog();
  // The template request reaches the worker before the page thread's load request: the worker must
  // answer it without waiting for that load, which waits for the worker.
  auto [sender, receiver] = make_reply<AppResult<std::filesystem::path>>();
  CHILD_CHECK(web_db().send(WebMsg::TemplateDir{std::move(sender)}).has_value());
  // On a cold cache this read asks the worker for the stored row, while the template request sent
  // just before is still waiting in the worker's queue.
  auto info = read_site_info();
  // The wait comes only after the read has returned. A stored setting does not exist yet, so both
  // answers are the defaults: the default site info and the folder `templates/default`.
  auto dir = receiver.wait();
  CHILD_CHECK(info.has_value() && *info == default_site_info());
  CHILD_CHECK(dir.has_value() && dir->has_value() && **dir == std::filesystem::path("templates") / "default");
  child_done();
}

TEST(SiteInfoChild, ManyFirstReadersAndTemplateRequestsAtOnce) {
  if (!in_child()) GTEST_SKIP() << "runs only as a child process";
  start_watchdog();
  // Opens the worker handle before any thread starts, so the barrier races only the first cache
  // reads against template requests.
  web_db();
  constexpr int pairs = 8;
  // The barrier counts 2 × 8 = 16 threads and releases them together: eight first readers and
  // eight template requests.
  std::barrier start(2 * pairs);
  std::vector<std::thread> threads;
  std::atomic<int> answered = 0;
  for (int i = 0; i < pairs; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      auto info = read_site_info();
      CHILD_CHECK(info && info->template_name == "default");
      ++answered;
    });
    threads.emplace_back([&] {
      start.arrive_and_wait();
      CHILD_CHECK(template_dir_blocking() == std::filesystem::path("templates") / "default");
      ++answered;
    });
  }
  for (auto& t : threads) t.join();
  // Reaching 16 means every thread got its answer. A thread that blocked forever would be reported
  // by the watchdog instead.
  CHILD_CHECK(answered == 2 * pairs);
  child_done();
}

TEST(SiteInfoChild, StoredTemplateNameAndReplacement) {
  if (!in_child()) GTEST_SKIP() << "runs only as a child process";
  start_watchdog();
  // Reads the stored site-info row and replaces its data with a title "Mine" and template "dark".
  // It is saved through the worker before any read, so nothing has filled the cache yet.
  auto row = setting_blocking([](SettingReply r) { return SettingMsg::Get{SettingCode::SiteInfo, std::move(r)}; });
  CHILD_CHECK(row.has_value());
  row->data = setting_site_info_to_json(SettingSiteInfo{"Mine", "dark", {true}}).value();
  CHILD_CHECK(setting_blocking([&](SettingReply r) { return SettingMsg::Save{*row, std::move(r)}; }).has_value());

  // The cache is still cold: the worker fills it from the stored row.
  CHILD_CHECK(template_dir_blocking() == std::filesystem::path("templates") / "dark");
  CHILD_CHECK(read_site_info()->title == "Mine");

  // `replace_site_info` writes the cache directly. Both the worker's folder answer and the next
  // read must reflect "light" and "Other" at once.
  replace_site_info(SettingSiteInfo{"Other", "light", {false}});
  CHILD_CHECK(template_dir_blocking() == std::filesystem::path("templates") / "light");
  CHILD_CHECK(read_site_info()->title == "Other");
  child_done();
}

TEST(SiteInfoChild, PoisonedCacheAnswersTheDefaultFolder) {
  if (!in_child()) GTEST_SKIP() << "runs only as a child process";
  start_watchdog();
  // This read fills the cache with the default, so the replacement and the failing writer below
  // act on a loaded cache.
  CHILD_CHECK(read_site_info()->template_name == "default");
  replace_site_info(SettingSiteInfo{"Mine", "dark", {true}});
  bool thrown = false;
  try {
    // The writer changes the name to "half" and then throws. The exception reaches the caller, and
    // afterwards the cache reads as having no value.
    update_site_info([](SettingSiteInfo& info) {
      info.template_name = "half";
      throw std::runtime_error("writer failed");
    });
  } catch (const std::runtime_error&) {
    thrown = true;
  }
  CHILD_CHECK(thrown);
  CHILD_CHECK(!read_site_info().has_value());
  // With the cache poisoned, the worker answers the default folder, not "half" and not the earlier
  // "dark".
  CHILD_CHECK(template_dir_blocking() == std::filesystem::path("templates") / "default");
  child_done();
}

// The folder pages read without asking the worker follows the cache, poisoned included, and is what the
// worker answers.
TEST(SiteInfoChild, PublishedFolderFollowsTheCache) {
  if (!in_child()) GTEST_SKIP() << "runs only as a child process";
  start_watchdog();
  // Nothing is published before the first request. `template_dir_now` then publishes the folder it
  // answers.
  CHILD_CHECK(published_template_dir() == nullptr);
  auto asked = template_dir_now();
  CHILD_CHECK(asked.has_value() && *asked == std::filesystem::path("templates") / "default");
  CHILD_CHECK(published_template_dir() && *published_template_dir() == *asked);

  // Each pair is a stored template name and the folder expected for it: "../up" and the empty name
  // both map to `templates/default`.
  const std::pair<const char*, const char*> cases[] = {
      {"light", "light"}, {"../up", "default"}, {"", "default"}, {"dark", "dark"}};
  for (auto [name, folder] : cases) {
    replace_site_info(SettingSiteInfo{"Mine", name, {true}});
    auto published = published_template_dir();
    CHILD_CHECK(published && *published == std::filesystem::path("templates") / folder);
    CHILD_CHECK(template_dir_blocking() == *published);
  }
  // A writer that throws without changing anything still poisons the cache, and the published
  // folder drops back to the default.
  try {
    update_site_info([](SettingSiteInfo&) { throw std::runtime_error("writer failed"); });
  } catch (const std::runtime_error&) {
  }
  CHILD_CHECK(*published_template_dir() == std::filesystem::path("templates") / "default");
  CHILD_CHECK(template_dir_blocking() == *published_template_dir());
  // The coroutine path on a one-thread runtime answers the same default folder as the blocking
  // send.
  Runtime runtime(1);
  auto dir = runtime.block_on(request_template_dir());
  CHILD_CHECK(dir.has_value() && *dir == std::filesystem::path("templates") / "default");
  child_done();
}

TEST(SiteInfoChild, AsyncRequestsAwaitTheWorker) {
  if (!in_child()) GTEST_SKIP() << "runs only as a child process";
  start_watchdog();
  Runtime runtime(1);
  auto dir = runtime.block_on(request_template_dir());
  CHILD_CHECK(dir.has_value() && *dir == std::filesystem::path("templates") / "default");
  // The reply channel is made first. The message takes the sender and `request_setting` takes the
  // receiver, so the awaited result is the worker's answer to this `Get`.
  auto row = runtime.block_on([]() -> boost::asio::awaitable<SettingResult> {
    auto channel = make_reply<SettingResult>();
    SettingMsg msg = SettingMsg::Get{SettingCode::Channel, std::move(channel.first)};
    auto request = request_setting(std::move(msg), std::move(channel.second));
    co_return co_await std::move(request);
  }());
  CHILD_CHECK(row.has_value() && row->code == SettingCode::Channel);
  // On this child's empty database the first sign-up becomes the super admin.
  auto user = runtime.block_on(request_sign_up("member", "abc12345", ""));
  CHILD_CHECK(user.has_value() && user->role == Role::SuperAdmin);
  auto count = runtime.block_on([]() -> boost::asio::awaitable<UserCountResult> {
    auto channel = make_reply<UserCountResult>();
    // Banning "member" with the flag set to true changes exactly one row, the account signed up
    // just above.
    UserMsg msg = UserMsg::Ban{{"member"}, true, std::move(channel.first)};
    auto request = request_user_update(std::move(msg), std::move(channel.second));
    co_return co_await std::move(request);
  }());
  CHILD_CHECK(count.has_value() && *count == 1);
  child_done();
}

// Each parameter names one `SiteInfoChild` case. Running it in a fresh process gives it a cold
// cache and a cold handle.
class SiteInfoProcessTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SiteInfoProcessTest, ChildRunsToItsEnd) {
  tarn::testing::TempDir dir;
  // The child is started in a new temporary directory, so each case begins with its own database.
  auto done = tarn::testing::run_child("SiteInfoChild." + GetParam(), dir.path());
  // The child's output is attached to each expectation, so a failed check or a timeout message
  // shows up in the parent's report.
  EXPECT_EQ(done.exit_code, 0) << done.output;
  EXPECT_NE(done.output.find("child done"), std::string::npos) << done.output;
}

// Each string must match a `SiteInfoChild` test name exactly, or the child finds no case and never
// prints "child done". The last lambda uses the name as the test's suffix.
INSTANTIATE_TEST_SUITE_P(Cases, SiteInfoProcessTest,
                         ::testing::Values("TemplateRequestQueuedAheadOfTheFirstLoad",
                                           "ManyFirstReadersAndTemplateRequestsAtOnce",
                                           "StoredTemplateNameAndReplacement", "PoisonedCacheAnswersTheDefaultFolder",
                                           "PublishedFolderFollowsTheCache", "AsyncRequestsAwaitTheWorker"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tarn::web
