// The crawler registries and scheduler running the real crawl loop against a real HTTP server on 127.0.0.1
// playing a resource site, with real keyed resource, video and web databases in a temporary folder. The
// waits are shortened process-wide; the log texts keep the real numbers.
#include "tarn_web/web/admin/rsrc/crawler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_lib/func/crawl.hpp"
#include "tarn_lib/func/tests/site_server.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "util/log/log.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/allocation_limit.hpp"
#include "util/testing/eventually.hpp"
#include "util/testing/log_capture.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web {
namespace {

using lib::testing::SiteRequest;
using lib::testing::SiteServer;
using SiteAnswer = lib::testing::SiteReply;
using tarn::testing::eventually;

constexpr std::chrono::milliseconds short_pause{1};
constexpr std::chrono::milliseconds short_retry{5};

// Collects the scheduler's records for the life of the object.
struct LogCapture : tarn::testing::LogCapture {
  LogCapture() : tarn::testing::LogCapture("tarn_web::web::admin::rsrc::site=trace") {}
};

// Whether the site has a pending task of the kind. Read under the registry's lock: the scheduler logs its
// arming line and then records the task under that lock, so a test that saw the line finds the entry.
bool is_pending(const lib::Site& site, CrawlerKind kind) {
  PendingRegistry& pending = pending_crawlers(kind);
  std::shared_lock guard(pending.lock);
  return pending.map.count(site.id) == 1;
}

// The site's pending task of the kind, read under the registry's lock; none when it has none.
std::optional<TaskHandle<void>> pending_task(const lib::Site& site, CrawlerKind kind) {
  PendingRegistry& pending = pending_crawlers(kind);
  std::shared_lock guard(pending.lock);
  auto found = pending.map.find(site.id);
  if (found == pending.map.end()) return std::nullopt;
  return found->second.handle;
}

std::string detail_item(const std::string& prefix, int id) {
  return fmt::format(
      R"({{"vod_id":{0},"vod_name":"{1} {0}","vod_time":"2024-05-01 12:00:00",)"
      R"("vod_play_from":"m3u8$$$yun","vod_play_url":"第1集$http://v.test/{0}/1.m3u8$$$第1集$http://y.test/{0}/1.mp4",)"
      R"("vod_down_url":"下载$http://d.test/{0}.mp4"}})",
      id, prefix);
}

class CrawlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder and one runtime for the whole process: the database handles and registries are process-wide.
    static auto* dir = new tarn::testing::TempDir;
    std::filesystem::current_path(dir->path());
    static auto* runtime = new Runtime(4);
    use_crawler_executor(runtime->executor());
    set_pending_min_wait(std::chrono::milliseconds(30));
  }
  void SetUp() override { lib::set_crawl_pacing({short_pause, short_retry}); }
  void TearDown() override { lib::set_crawl_pacing({short_pause, short_retry}); }

  lib::Site make_site(std::int64_t detail_sleep_for = 0, std::int64_t list_sleep_for = 0) {
    lib::Site site;
    site.id = new_record_id(now_millis());
    site.created = site.modified = now_millis();
    site.title = fmt::format("Site {}", site.id.text());
    site.home_url = server_.url("/api.php/provide/vod/");
    site.meta.open_id.admin.id = new_record_id_text();
    site.meta.crawling.detail.setting = {0, detail_sleep_for, 0};
    site.meta.crawling.list.setting = {0, list_sleep_for, 0};
    return site;
  }
  lib::Site insert_site(lib::Site site) {
    auto reply = make_reply<lib::LibResult<lib::Site>>();
    auto stored =
        lib::request_site(lib::RsrcMsg::Insert{std::move(site), std::move(reply.first)}, std::move(reply.second));
    EXPECT_TRUE(stored) << stored.error().debug();
    return std::move(*stored);
  }

  // Every request gets one page with two items; `pagecount` pages in all. With `open` given, each answer waits
  // until it is ready.
  void serve(const std::string& prefix, std::uint32_t pagecount, std::shared_future<void> open = {}) {
    server_.route("/api.php/provide/vod/", [=](const SiteRequest&) {
      if (open.valid()) open.wait();
      return SiteAnswer::json(fmt::format(R"({{"pagecount":{},"list":[{},{}]}})", pagecount, detail_item(prefix, 1),
                                          detail_item(prefix, 2)));
    });
  }

  // The channel codes stored in the channel settings for the site, sorted; nothing when it has no entry.
  std::optional<std::vector<std::string>> stored_codes(const lib::Site& site) {
    Runtime runtime(1);
    auto reply = make_reply<SettingResult>();
    auto request =
        request_setting(SettingMsg::Get{SettingCode::Channel, std::move(reply.first)}, std::move(reply.second));
    auto row = runtime.block_on(std::move(request));
    EXPECT_TRUE(row) << row.error().text();
    auto channels = deserialize_setting_channel(row->data);
    EXPECT_TRUE(channels) << channels.error().text();
    auto found = channels->channels.find(site.id.text());
    if (found == channels->channels.end()) return std::nullopt;
    std::vector<std::string> codes;
    for (const auto& item : found->second.items) codes.push_back(item.channel_code_source);
    std::sort(codes.begin(), codes.end());
    return codes;
  }

  LogCapture log_;
  SiteServer server_;
};

TEST(TimeFrameQuery, WholeHoursOfTheWindowOrNothing) {
  struct Case {
    std::int64_t time_frame;
    std::vector<std::string> pair;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0, {}},
           {3599999, {}},
           {3600000, {"h", "1"}},
           {5400000, {"h", "1"}},
           {172800000, {"h", "48"}},
           {-3599999, {}},
           {-3600000, {"h", "4294967295"}},  // the low 32 bits of the quotient
       }) {
    auto query = time_frame_query(c.time_frame);
    std::vector<std::string> got;
    for (const auto& pair : query) got.insert(got.end(), {pair.key, pair.value});
    EXPECT_EQ(got, c.pair) << "time_frame " << c.time_frame;
  }
}

TEST(PendingWait, AtLeastOneMinute) {
  struct Case {
    std::int64_t sleep_for, waits;
  };
  for (const Case& c : std::initializer_list<Case>{
           {-5, 60000}, {0, 60000}, {30000, 60000}, {60000, 60000}, {90000, 90000}, {120000, 120000}})
    EXPECT_EQ(pending_wait(c.sleep_for).count(), c.waits) << "sleep_for " << c.sleep_for;
}

TEST_F(CrawlerTest, ArmingNamesWholeMinutesAndRemovalCancelsThePendingTask) {
  struct Case {
    std::int64_t sleep_for;
    std::string_view says;
  };
  for (const Case& c : std::initializer_list<Case>{
           {30000, "0 minutes"}, {90000, "1 minute"}, {120000, "2 minutes"}, {3600000, "60 minutes"}}) {
    lib::Site site = make_site(c.sleep_for);
    schedule_crawler(site, CrawlerKind::Detail);
    remove_pending_crawler(site, CrawlerKind::Detail);
    std::string cancelled = fmt::format("Detail pending task of `{}` is cancelled", site.title);
    EXPECT_TRUE(eventually([&] { return log_.has(cancelled); })) << site.title;
    // The task logs its end on its own thread once the token fires, so it may come before the remover's line.
    auto lines = log_.about(site.title);
    ASSERT_EQ(lines.size(), 3u) << site.title;
    EXPECT_EQ(lines[0], fmt::format("Detail crawler `{}` will start in {}", site.title, c.says));
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(
        (std::vector<std::string>(lines.begin() + 1, lines.end())),
        (std::vector<std::string>{cancelled, fmt::format("Detail pending task of site `{}` is removed", site.title)}));
  }
}

TEST_F(CrawlerTest, APauseLongerThanTheClockCanCountIsArmedForItsLargestTimeNotAtOnce) {
  // The form takes pauses up to 4,294,967,295 minutes; the clock's nanoseconds end after 153,722,867.
  for (std::int64_t minutes : {153'722'867LL, 153'722'868LL, 4'294'967'295LL}) {
    lib::Site site = make_site(minutes * 60000);
    auto pause = std::chrono::milliseconds(minutes * 60000);
    auto before = WaitClock::now();
    schedule_crawler(site, CrawlerKind::Detail);
    auto after = WaitClock::now();
    auto wakes_at = pending_crawler_wakes_at(site, CrawlerKind::Detail);
    remove_pending_crawler(site, CrawlerKind::Detail);

    ASSERT_TRUE(wakes_at) << minutes;
    EXPECT_GE(*wakes_at, deadline_after(before, pause)) << minutes;
    EXPECT_LE(*wakes_at, deadline_after(after, pause)) << minutes;
    EXPECT_GT(*wakes_at - after, std::chrono::hours(24 * 365 * 290)) << minutes;
    EXPECT_TRUE(log_.has(fmt::format("Detail crawler `{}` will start in {} minutes", site.title, minutes)));
  }
}

TEST_F(CrawlerTest, ArmingBothKindsSkipsAPauseOfZero) {
  lib::Site site = make_site(3600000, 0);
  schedule_crawlers(site);
  EXPECT_EQ(log_.about(site.title),
            (std::vector<std::string>{fmt::format("Detail crawler `{}` will start in 60 minutes", site.title)}));
  remove_pending_crawlers(site);
  EXPECT_FALSE(is_pending(site, CrawlerKind::Detail));
  EXPECT_TRUE(log_.has(fmt::format("Detail pending task of site `{}` is removed", site.title)));
}

TEST_F(CrawlerTest, LinesQuoteAtMostTheFirst200BytesOfTheSiteTitle) {
  lib::Site site = make_site(90000);
  site.title = std::string(100, 'x') + std::string(100, 'y') + "z";
  schedule_crawler(site, CrawlerKind::Detail);
  remove_pending_crawler(site, CrawlerKind::Detail);
  std::string quoted = std::string(100, 'x') + std::string(100, 'y') + "…";
  EXPECT_TRUE(log_.has(fmt::format("Detail crawler `{}` will start in 1 minute", quoted)));
  EXPECT_TRUE(log_.has(fmt::format("Detail pending task of site `{}` is removed", quoted)));
  EXPECT_TRUE(eventually([&] { return log_.has(fmt::format("Detail pending task of `{}` is cancelled", quoted)); }));
}

TEST_F(CrawlerTest, ConcurrentArmingLeavesNoPendingTaskThatARemovalCannotReach) {
  lib::Site site = make_site(3600000);
  std::vector<std::thread> armers;
  for (int i = 0; i < 8; ++i)
    armers.emplace_back([&] {
      for (int n = 0; n < 50; ++n) schedule_crawler(site, CrawlerKind::Detail);
    });
  for (auto& t : armers) t.join();
  remove_pending_crawler(site, CrawlerKind::Detail);

  // Every task armed ends once no token of the site is left in the registry.
  std::string armed = fmt::format("Detail crawler `{}` will start in 60 minutes", site.title);
  std::string ended = fmt::format("Detail pending task of `{}` is cancelled", site.title);
  auto count = [&](const std::string& line) {
    auto lines = log_.about(site.title);
    return std::count(lines.begin(), lines.end(), line);
  };
  EXPECT_EQ(count(armed), 400);
  EXPECT_TRUE(eventually([&] { return count(ended) == 400; })) << count(ended) << " of 400 pending tasks ended";
  EXPECT_FALSE(is_pending(site, CrawlerKind::Detail));
}

TEST_F(CrawlerTest, ConcurrentStartsRunOneCrawler) {
  lib::Site site = insert_site(make_site());
  // The site holds its answer until every start is made, so the run cannot end while a start is on its way.
  std::promise<void> opened;
  serve(site.title, 1, opened.get_future().share());

  std::vector<std::thread> starters;
  for (int i = 0; i < 8; ++i) starters.emplace_back([&] { start_crawler(lib::clone_site(site), CrawlerKind::Detail); });
  for (auto& t : starters) t.join();
  EXPECT_TRUE(is_crawler_running(running_crawlers(CrawlerKind::Detail), site));
  opened.set_value();
  std::string finished = fmt::format("Detail crawler `{}` is finished", site.title);
  ASSERT_TRUE(eventually([&] { return log_.has(finished); }));
  EXPECT_TRUE(eventually([&] { return !is_crawler_running(running_crawlers(CrawlerKind::Detail), site); }));

  EXPECT_EQ(server_.requests().size(), 1u);
  auto lines = log_.about(site.title);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), fmt::format("Detail crawler `{}` is running", site.title)), 1);
  // A start after the run ended replaces the stale entry. The test waits for that run to end: one still writing
  // as the process exits would write through databases whose statics are being destroyed.
  start_crawler(lib::clone_site(site), CrawlerKind::Detail);
  EXPECT_TRUE(eventually([&] {
    auto lines = log_.about(site.title);
    return std::count(lines.begin(), lines.end(), finished) == 2;
  }));
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(CrawlerTest, AFinishedRunReportsItsCodesThenArmsTheNextRun) {
  lib::Site site = insert_site(make_site(3600000));
  serve(site.title, 1);

  start_crawler(lib::clone_site(site), CrawlerKind::Detail);
  std::string armed = fmt::format("Detail crawler `{}` will start in 60 minutes", site.title);
  ASSERT_TRUE(eventually([&] { return log_.has(armed); }));

  EXPECT_EQ(log_.about(site.title), (std::vector<std::string>{
                                        fmt::format("Detail crawler `{}` is running", site.title),
                                        fmt::format("Detail crawler `{}` is finished", site.title),
                                        armed,
                                    }));
  EXPECT_EQ(stored_codes(site), (std::vector<std::string>{"download", "m3u8", "yun"}));

  // Between runs a stop still forgets the stale entry, and the pending task keeps waiting.
  stop_crawler(site, CrawlerKind::Detail);
  EXPECT_EQ(log_.about(site.title).back(), fmt::format("Detail crawler `{}` is stopping", site.title));
  EXPECT_EQ(running_crawlers(CrawlerKind::Detail).map.count(site.id), 0u);
  EXPECT_TRUE(is_pending(site, CrawlerKind::Detail));
  remove_pending_crawlers(site);
}

TEST_F(CrawlerTest, StopOfACrawlerThatNeverRanChangesNothing) {
  lib::Site site = make_site();
  stop_crawler(site, CrawlerKind::List);
  EXPECT_TRUE(log_.about(site.title).empty());
}

TEST_F(CrawlerTest, AStoppedRunEndsInItsPauseAndStillReportsItsCodes) {
  lib::set_crawl_pacing({std::chrono::hours(1), short_retry});
  lib::Site site = insert_site(make_site());
  serve(site.title, 3);

  start_crawler(lib::clone_site(site), CrawlerKind::Detail);
  ASSERT_TRUE(eventually([&] {
    auto reply = make_reply<lib::LibResult<lib::Site>>();
    auto stored = lib::request_site(lib::RsrcMsg::Get{site.id, std::move(reply.first)}, std::move(reply.second));
    return stored && stored->meta.crawling.detail.crawled.page == 1;
  }));
  stop_crawler(site, CrawlerKind::Detail);
  EXPECT_FALSE(is_crawler_running(running_crawlers(CrawlerKind::Detail), site));
  std::string finished = fmt::format("Detail crawler `{}` is finished", site.title);
  ASSERT_TRUE(eventually([&] { return log_.has(finished); }));

  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(stored_codes(site), (std::vector<std::string>{"download", "m3u8", "yun"}));
  auto lines = log_.about(site.title);
  EXPECT_EQ(lines[1], fmt::format("Detail crawler `{}` is stopping", site.title));
}

TEST_F(CrawlerTest, AFailedRunLogsItsErrorAndReportsNoCodes) {
  lib::Site site = insert_site(make_site(0, 3600000));
  server_.route("/api.php/provide/vod/", [](const SiteRequest&) { return SiteAnswer::json(R"({"pagecount":1})"); });

  start_crawler(lib::clone_site(site), CrawlerKind::List);
  std::string armed = fmt::format("List crawler `{}` will start in 60 minutes", site.title);
  ASSERT_TRUE(eventually([&] { return log_.has(armed); }));

  auto lines = log_.messages();
  auto running = std::find(lines.begin(), lines.end(), fmt::format("List crawler `{}` is running", site.title));
  auto arming = std::find(lines.begin(), lines.end(), armed);
  ASSERT_NE(running, lines.end());
  ASSERT_GT(arming - running, 1);
  EXPECT_EQ(*(running + 1), lib::LibError(lib::LibError::InvalidValue{"Not found `$.list`"}).text());
  for (auto source = running + 2; source != arming; ++source) EXPECT_TRUE(source->starts_with("  Source: ")) << *source;
  EXPECT_FALSE(log_.has(fmt::format("List crawler `{}` is finished", site.title)));
  EXPECT_EQ(stored_codes(site), std::nullopt);
  remove_pending_crawlers(site);
}

TEST_F(CrawlerTest, AnExceptionOutOfARunIsLoggedAsAFailedRunAndTheNextRunIsArmed) {
  lib::Site site = insert_site(make_site(0, 3600000));
  // Reading this page grows one array to several MiB, where the allocation limit below makes it throw.
  std::string zeros = R"({"pagecount":1,"list":[0)";
  for (int i = 1; i < 300000; ++i) zeros += ",0";
  zeros += "]}";
  server_.route("/api.php/provide/vod/", [zeros](const SiteRequest&) { return SiteAnswer::json(zeros); });
  std::string armed = fmt::format("List crawler `{}` will start in 60 minutes", site.title);
  {
    tarn::testing::AllocationLimit limit(std::size_t{4} << 20);
    start_crawler(lib::clone_site(site), CrawlerKind::List);
    ASSERT_TRUE(eventually([&] { return log_.has(armed); }));
  }

  auto lines = log_.messages();
  auto running = std::find(lines.begin(), lines.end(), fmt::format("List crawler `{}` is running", site.title));
  ASSERT_NE(running, lines.end());
  ASSERT_LT(running + 2, lines.end());
  EXPECT_EQ(*(running + 1), "Failed To Crawl: std::bad_alloc");
  EXPECT_EQ(*(running + 2), armed);
  EXPECT_EQ(log_.lines()[running + 1 - lines.begin()].level, log::Level::Warn);
  EXPECT_EQ(stored_codes(site), std::nullopt);
  remove_pending_crawlers(site);
}

TEST_F(CrawlerTest, APendingTaskReloadsTheSiteStartsTheRunAndEnds) {
  lib::Site site = insert_site(make_site());  // stored with no pause, so the run it starts arms nothing
  serve(site.title, 1);
  lib::Site armed = lib::clone_site(site);
  armed.meta.crawling.detail.setting.sleep_for = 1;

  schedule_crawler(armed, CrawlerKind::Detail);
  std::string finished = fmt::format("Detail crawler `{}` is finished", site.title);
  ASSERT_TRUE(eventually([&] { return log_.has(finished); }));
  std::string cancelled = fmt::format("Detail pending task of `{}` is cancelled", site.title);
  ASSERT_TRUE(eventually([&] { return log_.has(cancelled); }));

  auto lines = log_.about(site.title);
  EXPECT_EQ(lines[0], fmt::format("Detail crawler `{}` will start in 0 minutes", site.title));
  EXPECT_EQ(lines[1], fmt::format("Detail crawler `{}` is started by pending", site.title));
  EXPECT_EQ(lines[2], fmt::format("Detail pending task of site `{}` is removed", site.title));
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_FALSE(is_pending(site, CrawlerKind::Detail));
}

TEST_F(CrawlerTest, APendingTaskWhoseSiteVanishedLogsTheReloadErrorAndEnds) {
  lib::Site site = make_site(0, 1);  // never stored

  schedule_crawler(site, CrawlerKind::List);
  // Every line the task logs is written before it ends.
  auto task = pending_task(site, CrawlerKind::List);
  ASSERT_TRUE(task);
  ASSERT_TRUE(task->wait());

  auto lines = log_.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fmt::format("List crawler `{}` will start in 0 minutes", site.title));
  EXPECT_FALSE(lines[1].empty());
  EXPECT_FALSE(is_crawler_running(running_crawlers(CrawlerKind::List), site));
  EXPECT_TRUE(server_.requests().empty());
  remove_pending_crawlers(site);
}

// A record stored by a run still under way shows its play lists: the codes of its lists are in the channel
// settings, which the public pages show lists by, before its page is saved, long before the run ends. The
// run is held after its first page's stores through the crawl loop's page-step seam.
TEST_F(CrawlerTest, TheCodesOfAPagesRecordsAreInTheSettingWhileTheRunGoesOn) {
  lib::Site site = insert_site(make_site());
  serve(site.title, 2);
  auto held = std::make_shared<std::promise<void>>();
  auto at_save = held->get_future();
  auto first = std::make_shared<std::atomic<bool>>(true);
  std::promise<void> release;
  // The hook owns what it uses: a failed assertion below returns with the run still held, and the call the
  // run is in outlives this frame until the abandoned promise wakes it.
  auto installed = lib::page_step_seam().install([held, first, id = site.id, released = release.get_future().share()](
                                                     const lib::Site& crawled, CrawlerKind, lib::PageStep step) {
    if (crawled.id != id || step != lib::PageStep::Save || !first->exchange(false)) return;
    held->set_value();
    released.wait();
  });

  start_crawler(lib::clone_site(site), CrawlerKind::Detail);
  bool reached = at_save.wait_for(std::chrono::minutes(5)) == std::future_status::ready;
  std::optional<std::vector<std::string>> codes;
  std::vector<std::vector<std::string>> record_codes;
  if (reached) {
    codes = stored_codes(site);
    auto items = lib::request_crawled_list([](lib::CrawledListReply reply) {
      return lib::CrawledMsg::Latest{0, 1000, std::move(reply)};
    });
    EXPECT_TRUE(items) << items.error().text();
    for (const lib::Crawled& item : items.value_or(std::vector<lib::Crawled>{})) {
      if (item.site_id != site.id) continue;
      auto record = lib::request_vod_detail(lib::vod_db(), [&](lib::DetailReply reply) {
        return lib::VodMsg::Get{.id = item.id, .reply = std::move(reply)};
      });
      ASSERT_TRUE(record) << record.error().text();
      record_codes.emplace_back();
      for (const auto& entry : record->data.source.at(site.id.text()).urls) record_codes.back().push_back(entry.first);
    }
  }
  release.set_value();
  std::string finished = fmt::format("Detail crawler `{}` is finished", site.title);
  EXPECT_TRUE(eventually([&] { return log_.has(finished); }));

  ASSERT_TRUE(reached) << "the run never reached the save of its first page";
  ASSERT_EQ(record_codes.size(), 2u) << "the first page's records are not stored";
  for (const auto& stored : record_codes) EXPECT_EQ(stored, (std::vector<std::string>{"download", "m3u8", "yun"}));
  EXPECT_EQ(codes, (std::vector<std::string>{"download", "m3u8", "yun"}));
}

}  // namespace
}  // namespace tarn::web
