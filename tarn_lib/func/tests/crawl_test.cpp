// The crawl loop against a real HTTP server on 127.0.0.1 playing a resource site, with real keyed resource
// and video databases in a temporary folder. The waits are shortened process-wide; the log texts keep the
// real numbers.
#include "tarn_lib/func/crawl.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_lib/func/tests/site_server.hpp"
#include "util/log/log.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/log_capture.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::lib {
namespace {

using testing::SiteReply;
using testing::SiteRequest;
using testing::SiteServer;

// Collects the crawl loop's records for the life of the object.
// Collects the crawl loop's records for the life of the object.
struct LogCapture : tarn::testing::LogCapture {
  LogCapture() : tarn::testing::LogCapture("tarn_lib::func::crawl=trace") {}
};

// A detail item as resource sites send them: two play sources and a download list.
std::string detail_item(const std::string& prefix, int id) {
  return fmt::format(
      R"({{"vod_id":{0},"vod_name":"{1} {0}","vod_time":"2024-05-01 12:00:00","type_name":"剧情",)"
      R"("vod_play_from":"m3u8$$$yun","vod_play_url":"第1集$http://v.test/{0}/1.m3u8#第2集$http://v.test/{0}/2.m3u8)"
      R"($$$第1集$http://y.test/{0}/1.mp4","vod_down_url":"下载$http://d.test/{0}.mp4"}})",
      id, prefix);
}

std::string page_body(std::uint32_t pagecount, const std::vector<std::string>& items) {
  std::string list;
  for (const auto& item : items) list += (list.empty() ? "" : ",") + item;
  return fmt::format(R"({{"code":1,"pagecount":{},"list":[{}]}})", pagecount, list);
}

// The `pg` value of a request, or nothing when it has none.
std::optional<std::string> pg_of(const SiteRequest& request) {
  auto at = request.target.find("pg=");
  if (at == std::string::npos) return std::nullopt;
  auto end = request.target.find('&', at);
  return request.target.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

class CrawlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder for the whole process: the database handles are process-wide and stay open.
    static auto* dir = new tarn::testing::TempDir;
    std::filesystem::current_path(dir->path());
    set_crawl_pacing({std::chrono::milliseconds(1), std::chrono::milliseconds(20)});
  }

  // A stored site whose collection interface is the test server's.
  Site insert_site(std::uint32_t saved_page = 0, CrawlerKind kind = CrawlerKind::Detail, std::string title = {},
                   std::string path = "/api.php/provide/vod/") {
    Site site;
    site.id = new_record_id(now_millis());
    site.created = site.modified = now_millis();
    site.title = title.empty() ? fmt::format("Site {}", site.id.text()) : std::move(title);
    site.home_url = server_.url(path);
    site.meta.open_id.admin.id = new_record_id_text();
    site.meta.crawling.block(kind).setting.request_interval = 0;
    site.meta.crawling.block(kind).crawled.page = saved_page;
    auto reply = make_reply<LibResult<Site>>();
    auto stored = request_site(RsrcMsg::Insert{site, std::move(reply.first)}, std::move(reply.second));
    EXPECT_TRUE(stored) << stored.error().debug();
    return std::move(*stored);
  }

  static Site load_site(const RecordId& id) {
    auto reply = make_reply<LibResult<Site>>();
    auto loaded = request_site(RsrcMsg::Get{id, std::move(reply.first)}, std::move(reply.second));
    EXPECT_TRUE(loaded) << loaded.error().debug();
    return std::move(*loaded);
  }

  // The id of the newest crawled item, which also names its record.
  static RecordId newest_item_id() {
    auto reply = make_reply<LibResult<std::vector<Crawled>>>();
    auto latest = request_crawled_list(CrawledMsg::Latest{0, 1, std::move(reply.first)}, std::move(reply.second));
    EXPECT_TRUE(latest && latest->size() == 1);
    return latest && !latest->empty() ? latest->front().id : RecordId{};
  }

  LibResult<ChannelCodes> crawl(const Site& site, CrawlerKind kind = CrawlerKind::Detail,
                                std::vector<QueryPair> query = {}) {
    CrawlJob job{clone_site(site), rsrc_db(), vod_db(), token_, kind, std::move(query)};
    return runtime_.block_on(crawl_site(std::move(job)));
  }

  // Serves `pages` (page 1 first) and notes, at every request, the page then stored in the site's record.
  void serve(const Site& site, std::uint32_t pagecount, std::map<std::string, std::vector<std::string>> pages,
             std::string path = "/api.php/provide/vod/") {
    server_.route(std::move(path), [this, id = site.id, pagecount, pages](const SiteRequest& request) {
      {
        std::lock_guard guard(lock_);
        stored_at_request_.push_back(load_site(id).meta.crawling.detail.crawled.page);
      }
      auto found = pages.find(pg_of(request).value_or("1"));
      return SiteReply::json(page_body(pagecount, found == pages.end() ? std::vector<std::string>{} : found->second));
    });
  }

  std::vector<std::optional<std::string>> pgs() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& request : server_.requests()) out.push_back(pg_of(request));
    return out;
  }

  LogCapture log_;
  Runtime runtime_{2};
  SiteServer server_;
  CancellationToken token_;
  std::mutex lock_;
  std::vector<std::uint32_t> stored_at_request_;
};

std::vector<std::string> items(const std::string& prefix, int from, int count) {
  std::vector<std::string> out;
  for (int i = from; i < from + count; ++i) out.push_back(detail_item(prefix, i));
  return out;
}

TEST_F(CrawlTest, WalksThreePagesFromTheStartSavingThePositionAfterEach) {
  Site site = insert_site();
  serve(site, 3, {{"1", items(site.title, 1, 2)}, {"2", items(site.title, 3, 2)}, {"3", items(site.title, 5, 1)}});

  auto codes = crawl(site);

  ASSERT_TRUE(codes) << codes.error().debug();
  std::vector<std::optional<std::string>> expected_pgs{std::nullopt, "2", "3"};
  EXPECT_EQ(pgs(), expected_pgs);
  EXPECT_EQ(stored_at_request_, (std::vector<std::uint32_t>{0, 1, 2}));
  Site stored = load_site(site.id);
  EXPECT_EQ(stored.meta.crawling.detail.crawled.page, 0u);
  EXPECT_GT(stored.meta.crawling.detail.crawled.time, 0);
  EXPECT_EQ(stored.meta.crawling.list.crawled.page, 0u);
  std::vector<std::string> progress{
      fmt::format("Crawled {}: page 1/3, crawled: 2, updated: 2, skipped: 0", site.title),
      fmt::format("Crawled {}: page 2/3, crawled: 4, updated: 4, skipped: 0", site.title),
      fmt::format("Crawled {}: page 3/3, crawled: 5, updated: 5, skipped: 0", site.title)};
  std::vector<std::string> traces = log_.messages(log::Level::Trace);
  std::vector<std::string> progress_seen;
  for (const auto& line : traces)
    if (line.find(": page ") != std::string::npos) progress_seen.push_back(line);
  EXPECT_EQ(progress_seen, progress);
  EXPECT_EQ(std::count(traces.begin(), traces.end(), fmt::format("Crawled {}: {} 3", site.title, site.title)), 1);
  std::vector<std::string> debugs = log_.messages(log::Level::Debug);
  ASSERT_EQ(debugs.size(), 3u);
  EXPECT_EQ(debugs[1], fmt::format("Crawling {}: {}?ac=detail&pg=2", site.title, site.home_url));
  std::sort(codes->begin(), codes->end());
  EXPECT_EQ(*codes, (std::vector<std::string>{"download", "m3u8", "yun"}));
}

// A test's hook is removed while a run is held inside it, as when a failed assertion ends the test there:
// the call the run is in still has its hook whole when it wakes, and the run, which goes on to its end,
// calls it no more.
TEST_F(CrawlTest, ARunHeldInTheSeamWhenItsHookIsRemovedFinishesThatCallAndMakesNoOther) {
  Site site = insert_site();
  serve(site, 2, {{"1", items(site.title, 1, 2)}, {"2", items(site.title, 3, 2)}});
  struct Calls {
    std::vector<std::string> steps;
    bool held_call_returned = false;
  };
  // Written by the run's thread alone, read once the run has ended.
  auto calls = std::make_shared<Calls>();
  std::promise<void> held;
  std::promise<void> release;
  LibResult<ChannelCodes> codes = std::unexpected(LibError::Msg{"the run did not end"});
  std::thread run;
  {
    auto installed = page_step_seam().install(
        [calls, &held, released = release.get_future().share()](const Site&, CrawlerKind, PageStep step) {
          constexpr std::string_view names[] = {"upserts", "stores", "save", "saved"};
          calls->steps.emplace_back(names[static_cast<int>(step)]);
          if (step != PageStep::Stores || calls->steps.size() != 2) return;
          held.set_value();
          released.wait();
          calls->held_call_returned = true;
        });
    run = std::thread([&] { codes = crawl(site); });
    held.get_future().wait();
  }
  release.set_value();
  run.join();

  ASSERT_TRUE(codes) << codes.error().debug();
  EXPECT_EQ(calls->steps, (std::vector<std::string>{"upserts", "stores"}));
  EXPECT_TRUE(calls->held_call_returned);
  EXPECT_EQ(load_site(site.id).meta.crawling.detail.crawled.page, 0u);
  EXPECT_EQ(pgs(), (std::vector<std::optional<std::string>>{std::nullopt, "2"}));
}

// The codes a page's records bring are reported before the page's stores, each once in a run; a report that
// fails ends the run before them, and the next run stores what that page upserted.
TEST_F(CrawlTest, CodesAreReportedBeforeTheStoresThatBringThemAndAFailedReportEndsTheRunBeforeThem) {
  Site site = insert_site();
  serve(site, 2, {{"1", items(site.title, 1, 2)}, {"2", items(site.title, 3, 2)}});
  std::vector<ChannelCodes> reports;
  std::vector<std::size_t> records_at_report;
  auto records = [&] {
    auto stored = request_vod_details([&](DetailsReply reply) { return VodMsg::AdminList{0, 1000, std::move(reply)}; });
    EXPECT_TRUE(stored) << stored.error().debug();
    return std::count_if(stored->begin(), stored->end(),
                         [&](const Detail& d) { return d.title.starts_with(site.title); });
  };
  auto job = [&](LibResult<void> answer) {
    CrawlJob job{clone_site(load_site(site.id)), rsrc_db(), vod_db(), token_, CrawlerKind::Detail, {}};
    job.report_codes = [&, answer](const ChannelCodes& codes) {
      reports.push_back(codes);
      records_at_report.push_back(static_cast<std::size_t>(records()));
      return answer;
    };
    return job;
  };

  auto refused = runtime_.block_on(crawl_site(job(std::unexpected(LibError::Msg{"setting refused"}))));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "setting refused");
  EXPECT_EQ(records(), 0);

  auto again = runtime_.block_on(crawl_site(job({})));

  ASSERT_TRUE(again) << again.error().debug();
  const ChannelCodes codes{"download", "m3u8", "yun"};
  EXPECT_EQ(reports, (std::vector<ChannelCodes>{codes, codes}));
  EXPECT_EQ(records_at_report, (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(records(), 4);
}

TEST_F(CrawlTest, UnchangedItemsAreSkippedAndMeetNoCodes) {
  Site site = insert_site();
  serve(site, 1, {{"1", items(site.title, 1, 3)}});
  ASSERT_TRUE(crawl(site));

  auto again = crawl(load_site(site.id));

  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_TRUE(again->empty());
  auto traces = log_.messages(log::Level::Trace);
  EXPECT_EQ(traces.back(), fmt::format("Crawled {}: page 1/1, crawled: 3, updated: 0, skipped: 3", site.title));
  EXPECT_EQ(std::count(traces.begin(), traces.end(), fmt::format("Crawled {} (skipped): {} 2", site.title, site.title)),
            1);
}

TEST_F(CrawlTest, AnItemLeftWithoutItsRecordByAFailedStoreIsStoredByTheNextRun) {
  Site site = insert_site();
  serve(site, 1, {{"1", items(site.title, 1, 3)}});
  CrawlJob job{clone_site(site), rsrc_db(), make_channel<VodMsg>().first, token_, CrawlerKind::Detail, {}};
  auto broken = runtime_.block_on(crawl_site(std::move(job)));  // the video worker's channel is closed
  ASSERT_FALSE(broken);
  EXPECT_TRUE(std::holds_alternative<LibError::SendVod>(broken.error().value)) << broken.error().debug();

  auto again = crawl(load_site(site.id));

  ASSERT_TRUE(again) << again.error().debug();
  std::sort(again->begin(), again->end());
  EXPECT_EQ(*again, (std::vector<std::string>{"download", "m3u8", "yun"}));
  auto traces = log_.messages(log::Level::Trace);
  EXPECT_EQ(traces.back(), fmt::format("Crawled {}: page 1/1, crawled: 3, updated: 3, skipped: 0", site.title));
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(std::count(traces.begin(), traces.end(), fmt::format("Crawled {}: {} {}", site.title, site.title, i)), 1)
        << "item " << i;

  // A soft-deleted record counts as present: storing it again would fail on its id at every run.
  auto stored = crawl(load_site(site.id));
  ASSERT_TRUE(stored) << stored.error().debug();
  auto reply = make_reply<LibResult<std::uint64_t>>();
  ASSERT_TRUE(vod_db().send(VodMsg::Delete{newest_item_id(), std::move(reply.first)}));
  auto deleted = reply.second.wait();
  ASSERT_TRUE(deleted && *deleted && **deleted == 1u);
  auto after_delete = crawl(load_site(site.id));
  ASSERT_TRUE(after_delete) << after_delete.error().debug();
  EXPECT_EQ(log_.messages(log::Level::Trace).back(),
            fmt::format("Crawled {}: page 1/1, crawled: 3, updated: 0, skipped: 3", site.title));
}

// A write the engine refuses in the middle of the second page: a trigger on the real table, for this site's
// item 13 alone. Runs in a child process, whose database workers open their files in the folder where the
// trigger is made.
TEST_F(CrawlTest, AFailedUpsertOrStoreEndsTheRunAtThatItemAndTheNextRunGoesOnFromThere) {
  if (!tarn::testing::in_child()) GTEST_SKIP() << "runs only as a child process";
  struct Case {
    const DatabaseSpec& database;
    std::string_view trigger;  // {0} the site's id text, {1} its title
    std::string_view error;
  };
  const Case cases[] = {
      {rsrc_db_spec,
       "CREATE TRIGGER refuse BEFORE INSERT ON rsrc_crawled WHEN NEW.code = '13' AND NEW.site_id = unhex('{0}', '-')\n"
       "BEGIN SELECT RAISE(ABORT, 'upsert refused'); END;",
       "upsert refused"},
      {vod_db_spec,
       "CREATE TRIGGER refuse BEFORE INSERT ON vod_detail WHEN NEW.title = '{1} 13'\n"
       "BEGIN SELECT RAISE(ABORT, 'store refused'); END;",
       "store refused"},
  };
  for (const Case& c : cases) {
    std::string path = fmt::format("/api.php/provide/vod/{}/", c.error.substr(0, c.error.find(' ')));
    Site site = insert_site(0, CrawlerKind::Detail, {}, path);
    serve(site, 3, {{"1", items(site.title, 1, 3)}, {"2", items(site.title, 11, 5)}}, path);
    auto conn = open_ready_database(c.database);
    ASSERT_TRUE(conn) << conn.error().debug();
    ASSERT_TRUE(conn->execute_batch(fmt::format(fmt::runtime(c.trigger), site.id.text(), site.title)));

    auto failed = crawl(site);

    ASSERT_TRUE(conn->execute_batch("DROP TRIGGER refuse;"));
    ASSERT_FALSE(failed) << c.error;
    EXPECT_NE(failed.error().text().find(c.error), std::string::npos) << failed.error().text();
    // The items before the failed one are stored and logged, nothing after it, and the position stays.
    std::vector<std::string> lines;
    for (const auto& line : log_.messages(log::Level::Trace))
      if (line.find(site.title) != std::string::npos) lines.push_back(line);
    std::vector<std::string> expected;
    for (int i : {1, 2, 3}) expected.push_back(fmt::format("Crawled {0}: {0} {1}", site.title, i));
    expected.push_back(fmt::format("Crawled {}: page 1/3, crawled: 3, updated: 3, skipped: 0", site.title));
    for (int i : {11, 12}) expected.push_back(fmt::format("Crawled {0}: {0} {1}", site.title, i));
    EXPECT_EQ(lines, expected) << c.error;
    EXPECT_EQ(load_site(site.id).meta.crawling.detail.crawled.page, 1u) << c.error;

    // The next run asks for the second page again: 11 and 12 are stored, the rest is stored now.
    ASSERT_TRUE(crawl(load_site(site.id))) << c.error;
    EXPECT_TRUE(log_.has(fmt::format("Crawled {}: page 2/3, crawled: 5, updated: 3, skipped: 2", site.title)))
        << c.error;
  }
}

TEST(CrawlFailedWrite, EndsTheRunAtThatItemAndTheNextRunGoesOnFromThere) {
  tarn::testing::TempDir dir;
  auto child = tarn::testing::run_child(
      "CrawlTest.AFailedUpsertOrStoreEndsTheRunAtThatItemAndTheNextRunGoesOnFromThere", dir.path());
  EXPECT_EQ(child.exit_code, 0) << child.output;
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST_F(CrawlTest, LogLinesQuoteAtMostTheFirst200BytesOfTitlesAndAddresses) {
  std::string path = "/api.php/provide/vod/" + std::string(300, 'p') + "/";
  Site site = insert_site(0, CrawlerKind::Detail, std::string(300, 'T'), path);
  auto attempts = std::make_shared<int>(0);
  server_.route(path, [attempts](const SiteRequest&) {
    if ((*attempts)++ == 0) return SiteReply{.status = 404, .body = "gone"};
    return SiteReply::json(page_body(1, {fmt::format(R"({{"vod_id":1,"vod_name":"{}"}})", std::string(300, 'N'))}));
  });

  ASSERT_TRUE(crawl(site));

  std::string title = std::string(200, 'T') + "…";
  std::string url = server_.url(path).substr(0, 200) + "…";
  auto lines = log_.messages();
  EXPECT_EQ(lines.front(), fmt::format("Crawling {}: {}", title, url));
  EXPECT_EQ(lines[1], fmt::format("HTTP status client error (404) for url ({}). Will retry in 20 seconds", url));
  EXPECT_TRUE(log_.has(fmt::format("Crawled {}: {}…", title, std::string(200, 'N'))));
  for (const auto& line : lines)
    for (char c : {'T', 'N', 'p'}) EXPECT_EQ(line.find(std::string(201, c)), std::string::npos) << line;
}

TEST_F(CrawlTest, SavedPagePastPagecountEndsAfterThatPage) {
  Site site = insert_site(7);
  serve(site, 5, {{"8", items(site.title, 1, 1)}});

  auto codes = crawl(site);

  ASSERT_TRUE(codes) << codes.error().debug();
  EXPECT_EQ(pgs(), (std::vector<std::optional<std::string>>{"8"}));
  EXPECT_EQ(load_site(site.id).meta.crawling.detail.crawled.page, 0u);
  EXPECT_EQ(log_.messages(log::Level::Trace).back(),
            fmt::format("Crawled {}: page 8/5, crawled: 1, updated: 1, skipped: 0", site.title));
}

TEST_F(CrawlTest, EmptyListEndsTheRunWithThePositionResetAndNoProgressLine) {
  Site site = insert_site(2);
  serve(site, 5, {});

  auto codes = crawl(site);

  ASSERT_TRUE(codes) << codes.error().debug();
  EXPECT_TRUE(codes->empty());
  EXPECT_EQ(pgs(), (std::vector<std::optional<std::string>>{"3"}));
  Site stored = load_site(site.id);
  EXPECT_EQ(stored.meta.crawling.detail.crawled.page, 0u);
  EXPECT_GT(stored.meta.crawling.detail.crawled.time, 0);
  EXPECT_TRUE(log_.messages(log::Level::Trace).empty());
}

TEST_F(CrawlTest, ExtraPairsFollowTheKindAndPageAndTheListKindUsesItsOwnBlock) {
  Site site = insert_site(1, CrawlerKind::List);
  serve(site, 2, {{"2", items(site.title, 1, 1)}});

  auto codes = crawl(site, CrawlerKind::List, {{"h", "48"}});

  ASSERT_TRUE(codes) << codes.error().debug();
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api.php/provide/vod/?ac=list&pg=2&h=48");
  Site stored = load_site(site.id);
  EXPECT_EQ(stored.meta.crawling.list.crawled.page, 0u);
  EXPECT_GT(stored.meta.crawling.list.crawled.time, 0);
  EXPECT_EQ(stored.meta.crawling.detail.crawled.time, 0);
}

// Fails the first `failures` attempts at every page with a 500.
struct FlakySite {
  int failures;
  std::map<std::string, int> attempts;
};

TEST_F(CrawlTest, TwoFailuresThenSuccessRetryAfterTwentyAndFortySecondsOnEveryPage) {
  Site site = insert_site();
  auto flaky = std::make_shared<FlakySite>(FlakySite{2, {}});
  auto pages =
      std::map<std::string, std::vector<std::string>>{{"1", items(site.title, 1, 1)}, {"2", items(site.title, 2, 1)}};
  server_.route("/api.php/provide/vod/", [flaky, pages](const SiteRequest& request) {
    std::string pg = pg_of(request).value_or("1");
    if (flaky->attempts[pg]++ < flaky->failures) return SiteReply{.status = 500, .body = "busy"};
    return SiteReply::json(page_body(2, pages.at(pg)));
  });

  auto codes = crawl(site);

  ASSERT_TRUE(codes) << codes.error().debug();
  EXPECT_EQ(server_.requests().size(), 6u);
  auto warns = log_.messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 4u);
  EXPECT_TRUE(warns[0].ends_with(". Will retry in 20 seconds")) << warns[0];
  EXPECT_TRUE(warns[1].ends_with(". Will retry in 40 seconds")) << warns[1];
  EXPECT_TRUE(warns[2].ends_with(". Will retry in 20 seconds")) << warns[2];
  EXPECT_TRUE(warns[3].ends_with(". Will retry in 40 seconds")) << warns[3];
  EXPECT_EQ(load_site(site.id).meta.crawling.detail.crawled.page, 0u);
}

TEST_F(CrawlTest, ThirdFailureEndsTheRunWithItsErrorAndKeepsThePosition) {
  Site site = insert_site(1);
  auto attempts = std::make_shared<int>(0);
  server_.route("/api.php/provide/vod/", [attempts](const SiteRequest&) {
    return SiteReply::json(fmt::format(R"({{"pagecount":3,"attempt":{}}})", ++*attempts));
  });

  auto codes = crawl(site);

  ASSERT_FALSE(codes);
  EXPECT_EQ(codes.error().text(), LibError(LibError::InvalidValue{"Not found `$.list`"}).text());
  EXPECT_EQ(pgs(), (std::vector<std::optional<std::string>>{"2", "2", "2"}));
  EXPECT_EQ(log_.messages(log::Level::Warn).size(), 2u);
  Site stored = load_site(site.id);
  EXPECT_EQ(stored.meta.crawling.detail.crawled.page, 1u);
  EXPECT_EQ(stored.meta.crawling.detail.crawled.time, 0);
}

TEST_F(CrawlTest, ConnectionFailuresAreRetriedLikeBadAnswers) {
  Site site = insert_site();
  site.home_url = "http://127.0.0.1:1/api.php/provide/vod/";

  auto codes = crawl(site);

  ASSERT_FALSE(codes);
  EXPECT_TRUE(std::holds_alternative<LibError::Http>(codes.error().value)) << codes.error().debug();
  EXPECT_EQ(log_.messages(log::Level::Warn).size(), 2u);
}

TEST_F(CrawlTest, StopDuringThePauseEndsLikeAFinishedRunAfterTheSavedPage) {
  set_crawl_pacing({std::chrono::hours(1), std::chrono::milliseconds(20)});
  Site site = insert_site();
  server_.route("/api.php/provide/vod/", [this, title = site.title](const SiteRequest&) {
    token_.cancel();  // looked at only in the pause that follows this page
    return SiteReply::json(page_body(3, items(title, 1, 2)));
  });

  auto codes = crawl(site);
  set_crawl_pacing({std::chrono::milliseconds(1), std::chrono::milliseconds(20)});

  ASSERT_TRUE(codes) << codes.error().debug();
  EXPECT_EQ(codes->size(), 3u);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(log_.messages(log::Level::Debug).back(), fmt::format("Detail crawler `{}` is cancelled", site.title));
  EXPECT_EQ(load_site(site.id).meta.crawling.detail.crawled.page, 1u);
}

TEST_F(CrawlTest, StopDuringARetryWaitDropsTheErrorAndEndsNormally) {
  set_crawl_pacing({std::chrono::milliseconds(1), std::chrono::hours(1)});
  Site site = insert_site(0, CrawlerKind::List);
  server_.route("/api.php/provide/vod/", [this](const SiteRequest&) {
    token_.cancel();
    return SiteReply{.status = 503, .body = "down"};
  });

  auto codes = crawl(site, CrawlerKind::List);
  set_crawl_pacing({std::chrono::milliseconds(1), std::chrono::milliseconds(20)});

  ASSERT_TRUE(codes) << codes.error().debug();
  EXPECT_TRUE(codes->empty());
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(log_.messages(log::Level::Warn).size(), 1u);
  EXPECT_EQ(log_.messages(log::Level::Debug).back(), fmt::format("List crawler `{}` is cancelled", site.title));
}

TEST_F(CrawlTest, StopOnTheLastPageEndsWithoutTheCancellationLine) {
  set_crawl_pacing({std::chrono::hours(1), std::chrono::hours(1)});
  Site site = insert_site();
  token_.cancel();
  serve(site, 1, {{"1", items(site.title, 1, 1)}});

  auto codes = crawl(site);
  set_crawl_pacing({std::chrono::milliseconds(1), std::chrono::milliseconds(20)});

  ASSERT_TRUE(codes) << codes.error().debug();
  EXPECT_EQ(codes->size(), 3u);
  for (const auto& line : log_.messages(log::Level::Debug)) EXPECT_EQ(line.find("is cancelled"), std::string::npos);
  EXPECT_EQ(load_site(site.id).meta.crawling.detail.crawled.page, 0u);
}

// --- a run killed between its writes ------------------------------------------------------------------

// Writes left before the process kills itself; counted by the forwarders below.
std::atomic<int> writes_left{0};

// Hands `msg` to the real worker with a reply of its own in `slot`, waits for the worker's answer, and passes
// it on to the requester, unless this was the last write allowed: then the process dies with the write
// committed and before the run can act on it.
template <class Msg, class Answer>
void forward_write(const Sender<Msg>& worker, Msg& msg, ReplySender<Answer>& slot) {
  ReplySender<Answer> requester = std::move(slot);
  auto reply = make_reply<Answer>();
  slot = std::move(reply.first);
  if (!worker.send(std::move(msg))) return;
  auto answer = reply.second.wait();
  if (--writes_left == 0) kill(getpid(), SIGKILL);
  if (answer) requester.send(std::move(*answer));
}

// A channel in front of the resource worker that holds back the answers of a page's upserts.
Sender<RsrcMsg> rsrc_with_kill() {
  auto [requests, received] = make_channel<RsrcMsg>();
  std::thread([received = std::move(received)]() mutable {
    while (auto msg = received.recv()) {
      auto* crawled = std::get_if<RsrcMsg::Crawled>(&msg->value);
      auto* upserts = crawled ? std::get_if<CrawledMsg::UpsertPage>(&crawled->msg.value) : nullptr;
      if (upserts)
        forward_write(rsrc_db(), *msg, upserts->reply);
      else
        (void)rsrc_db().send(std::move(*msg));
    }
  }).detach();
  return requests;
}

// A channel in front of the video worker that holds back the answers of a page's stores.
Sender<VodMsg> vod_with_kill() {
  auto [requests, received] = make_channel<VodMsg>();
  std::thread([received = std::move(received)]() mutable {
    while (auto msg = received.recv()) {
      if (auto* stores = std::get_if<VodMsg::StorePage>(&msg->value))
        forward_write(vod_db(), *msg, stores->reply);
      else
        (void)vod_db().send(std::move(*msg));
    }
  }).detach();
  return requests;
}

// Crawls the site at TARN_TEST_SITE_URL from the position saved in this folder's databases. With
// TARN_TEST_KILL_AT=n the process kills itself once the n-th write request of the run (a page's upserts or
// its stores) is committed; a run that ends prints how many crawled items and records the databases hold,
// and how many crawled items have a record whose title is not theirs (or none).
TEST(CrawlKillChild, CrawlToTheEnd) {
  if (!tarn::testing::in_child()) GTEST_SKIP() << "runs only as a child process";
  set_crawl_pacing({std::chrono::milliseconds(0), std::chrono::milliseconds(20)});
  const char* url = std::getenv("TARN_TEST_SITE_URL");
  ASSERT_NE(url, nullptr);

  auto listing = make_reply<LibResult<std::vector<Site>>>();
  auto sites = request_sites(RsrcMsg::List{0, 10, std::move(listing.first)}, std::move(listing.second));
  ASSERT_TRUE(sites) << sites.error().debug();
  Site site;
  if (sites->empty()) {
    site.id = new_record_id(now_millis());
    site.created = site.modified = now_millis();
    site.title = "Killed";
    site.home_url = url;
    site.meta.open_id.admin.id = new_record_id_text();
    site.meta.crawling.detail.setting.request_interval = 0;
    auto reply = make_reply<LibResult<Site>>();
    auto stored = request_site(RsrcMsg::Insert{site, std::move(reply.first)}, std::move(reply.second));
    ASSERT_TRUE(stored) << stored.error().debug();
    site = std::move(*stored);
  } else {
    site = std::move(sites->front());
  }

  Sender<RsrcMsg> rsrc = rsrc_db();
  Sender<VodMsg> vod = vod_db();
  if (const char* kill_at = std::getenv("TARN_TEST_KILL_AT")) {
    writes_left = std::atoi(kill_at);
    rsrc = rsrc_with_kill();
    vod = vod_with_kill();
  }
  Runtime runtime(2);
  auto codes = runtime.block_on(crawl_site(CrawlJob{clone_site(site), rsrc, vod, {}, CrawlerKind::Detail, {}}));
  ASSERT_TRUE(codes) << codes.error().debug();

  auto crawled_reply = make_reply<LibResult<std::uint64_t>>();
  auto crawled =
      request_crawled_count(CrawledMsg::Count{0, std::move(crawled_reply.first)}, std::move(crawled_reply.second));
  auto records_reply = make_reply<LibResult<std::uint64_t>>();
  auto records = request_vod_count(VodMsg::Count{0, std::move(records_reply.first)}, std::move(records_reply.second));
  ASSERT_TRUE(crawled && records);
  auto listing_reply = make_reply<LibResult<std::vector<Crawled>>>();
  auto items = request_crawled_list(CrawledMsg::Latest{0, 100'000, std::move(listing_reply.first)},
                                    std::move(listing_reply.second));
  ASSERT_TRUE(items) << items.error().debug();
  int outdated = 0;
  for (const Crawled& item : *items) {
    auto reply = make_reply<LibResult<Detail>>();
    auto record = request_vod_detail(VodMsg::Get{.id = item.id, .reply = std::move(reply.first)}, vod_db(),
                                     std::move(reply.second));
    if (!record || record->title != item.title) ++outdated;
  }
  std::printf("crawled %llu records %llu outdated %d\n", static_cast<unsigned long long>(*crawled),
              static_cast<unsigned long long>(*records), outdated);
  std::fflush(stdout);
  std::_Exit(0);
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// Crawls in `dir` killed at write `kill_at`, then again to the end: the output of the second run.
std::string rerun_after_kill(const std::filesystem::path& dir, const Environment& env, int kill_at) {
  auto killing = env;
  killing.emplace_back("TARN_TEST_KILL_AT", std::to_string(kill_at));
  auto killed = tarn::testing::run_child("CrawlKillChild.CrawlToTheEnd", dir, killing);
  EXPECT_EQ(killed.exit_code, -1) << "killed at write " << kill_at << ":\n" << killed.output;
  return tarn::testing::run_child("CrawlKillChild.CrawlToTheEnd", dir, env).output;
}

TEST(CrawlKill, AKilledRunLeavesNoCrawledItemWithoutItsRecordOnceRunAgain) {
  // 400 items in 20 pages of 20.
  SiteServer server;
  server.route("/api.php/provide/vod/", [](const SiteRequest& request) {
    int pg = std::stoi(pg_of(request).value_or("1"));
    return SiteReply::json(page_body(20, items("Killed", (pg - 1) * 20 + 1, 20)));
  });
  Environment env{{"TARN_TEST_SITE_URL", server.url("/api.php/provide/vod/")}};

  // Each page is at least two write requests, its upserts and its stores (more when a transaction reaches its
  // bound): a kill after an upsert request leaves a page of items upserted without a record, one after a
  // store request leaves its records stored and the position not saved.
  for (int kill_at : {1, 2, 17, 39}) {
    tarn::testing::TempDir dir;
    std::string rerun = rerun_after_kill(dir.path(), env, kill_at);
    EXPECT_NE(rerun.find("crawled 400 records 400 outdated 0\n"), std::string::npos)
        << "killed at write " << kill_at << ":\n"
        << rerun;
  }
}

TEST(CrawlKill, ItemsChangedByAKilledRunAreStoredByTheNextRunThoughTheirRecordsExist) {
  // 40 items in 2 pages of 20, renamed by the site's second revision.
  SiteServer server;
  auto revision = std::make_shared<std::atomic<int>>(0);
  server.route("/api.php/provide/vod/", [revision](const SiteRequest& request) {
    int pg = std::stoi(pg_of(request).value_or("1"));
    return SiteReply::json(page_body(2, items(*revision ? "Renamed" : "Killed", (pg - 1) * 20 + 1, 20)));
  });
  Environment env{{"TARN_TEST_SITE_URL", server.url("/api.php/provide/vod/")}};

  // Write 1 is the first page's upserts (or their first transaction, when it reaches its bound): the kill
  // leaves those items upserted with their new titles and their records as they were. The later writes are
  // its stores, which leave the position unsaved, or the second page's upserts after the first page's save.
  for (int kill_at : {1, 2, 3}) {
    tarn::testing::TempDir dir;
    *revision = 0;
    auto first = tarn::testing::run_child("CrawlKillChild.CrawlToTheEnd", dir.path(), env);
    ASSERT_NE(first.output.find("crawled 40 records 40 outdated 0\n"), std::string::npos) << first.output;

    *revision = 1;
    std::string rerun = rerun_after_kill(dir.path(), env, kill_at);
    EXPECT_NE(rerun.find("crawled 40 records 40 outdated 0\n"), std::string::npos)
        << "killed at write " << kill_at << ":\n"
        << rerun;
  }
}

}  // namespace
}  // namespace tarn::lib
