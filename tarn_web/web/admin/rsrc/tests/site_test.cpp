// The resource sites page: its rows and their order, the add form's checks, the edit's changes, and the edit
// and delete tasks against a real resource database with the real crawler registries.
#include "tarn_web/web/admin/rsrc/site.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/func/crawl.hpp"
#include "tarn_lib/func/tests/site_server.hpp"
#include "tarn_web/web/admin/rsrc/crawl_control.hpp"
#include "tarn_web/web/admin/rsrc/crawler.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/eventually.hpp"
#include "util/testing/log_capture.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web {
namespace {

using tarn::testing::eventually;
using tarn::testing::LogCapture;

constexpr std::string_view scheme_message = "`home_url` should start with `https://` or `http://`";

// Fills the form as the page would send it: `interval` becomes the request interval, `hours` the
// window, and `minutes` the detail pause. `id` and `action` stay empty unless an edit or delete
// test names the site's admin id and action.
SiteForm site_form(std::string title, std::string home_url, std::uint32_t interval = 3000, std::uint32_t hours = 3,
                   std::uint32_t minutes = 20, std::string id = "", std::string action = "") {
  return {.id = std::move(id),
          .title = std::move(title),
          .home_url = std::move(home_url),
          .action = std::move(action),
          .interval = interval,
          .hours_before = hours,
          .detail_sleep_minutes = minutes};
}

// GB18030 puts ASCII before Chinese and orders common Chinese characters by pinyin, so 阿 comes
// before 安, and 中 comes last. A title that is a prefix of another sorts first. The ids are each
// row's first position, so the two 安全 rows coming out as #1 then #4 shows the sort is stable.
TEST(SiteRows, OrderedByTheGb18030FormOfTheirTitlesEqualTitlesKeepingTheirOrder) {
  std::vector<SiteRow> rows;
  for (std::string title : {"中文站", "安全", "b", "阿", "安全", "安", "B"})
    rows.push_back({.id = std::to_string(rows.size()), .title = title});
  sort_site_rows(rows);
  std::vector<std::string> order;
  for (const auto& row : rows) order.push_back(row.title + "#" + row.id);
  EXPECT_EQ(order, (std::vector<std::string>{"B#6", "b#2", "阿#3", "安#5", "安全#1", "安全#4", "中文站#0"}));
}

TEST(SiteRows, ShowTheDetailSettingsInFormUnitsAndTheAdminId) {
  lib::Site site;
  site.title = "站";
  site.home_url = "https://a.test";
  site.meta.open_id.admin.id = "admin-id";
  // The members are in the order request interval, pause, window. The interval keeps only its low
  // 32 bits, so 2^32 + 3000 shows as 3000. The pause and the window are floored to whole minutes
  // and hours, so 20 min + 59999 ms gives 20 and 3 h + 1 ms gives 3.
  site.meta.crawling.detail.setting = {(std::int64_t{1} << 32) + 3000, 20 * 60000 + 59999, 3 * 3600000 + 1};
  site.meta.crawling.list.setting = {1, 2, 3};
  // The two flags become the row's crawling markers. The list setting above never reaches the row.
  SiteRow row = site_row(site, true, false);
  EXPECT_EQ(row.id, "admin-id");
  EXPECT_EQ(row.detail_interval, 3000u);  // the low 32 bits
  EXPECT_EQ(row.detail_hours_before, 3u);
  EXPECT_EQ(row.detail_sleep_minutes, 20u);
  EXPECT_TRUE(row.crawling_detail);
  EXPECT_FALSE(row.crawling_list);
}

TEST(NewSite, TheAddressIsCleanedAndMustNameItsScheme) {
  struct Case {
    std::string_view sent;
    std::string stored_or_error;
  } cases[] = {
      {"", "Empty Home URL"},
      {"  \t ", "Empty Home URL"},
      {"\u3000", "Empty Home URL"},
      {"HTTPS://a.test", std::string(scheme_message)},
      {"ftp://a.test", std::string(scheme_message)},
      {"a.test", std::string(scheme_message)},
      {" https://a.test/ ", "https://a.test"},
      {"http://a.test/api.php/provide/vod/", "http://a.test/api.php/provide/vod/"},
  };
  for (const auto& c : cases) {
    // The second argument is the creation time; 1 is enough where only the address is checked.
    auto site = new_site(site_form("t", std::string(c.sent)), 1);
    EXPECT_EQ(site ? site->home_url : site.error().text(), c.stored_or_error) << c.sent;
  }
}

TEST(NewSite, BothCrawlersTakeTheIntervalAndWindowAndOnlyTheDetailCrawlerAPause) {
  const std::int64_t before = now_millis();
  // An interval of 500 is raised to the floor of 1000. 3 hours gives 10800000 ms and 20 minutes
  // gives 1200000 ms. The list crawler copies the interval and window but gets no pause. The title
  // loses its surrounding U+3000, spaces and newline.
  auto site = new_site(site_form("\u3000 新站 \n", "https://a.test", 500, 3, 20), before);
  ASSERT_TRUE(site);
  EXPECT_EQ(site->title, "新站");
  EXPECT_EQ((std::array{site->deleted, site->modified}), (std::array<std::int64_t, 2>{0, 0}));
  EXPECT_GE(site->created, before);
  EXPECT_EQ(site->meta.crawling.detail.setting.request_interval, 1000);
  EXPECT_EQ(site->meta.crawling.detail.setting.sleep_for, 1200000);
  EXPECT_EQ(site->meta.crawling.detail.setting.time_frame, 10800000);
  EXPECT_EQ(site->meta.crawling.list.setting.request_interval, 1000);
  EXPECT_EQ(site->meta.crawling.list.setting.sleep_for, 0);
  EXPECT_EQ(site->meta.crawling.list.setting.time_frame, 10800000);
  EXPECT_EQ(site->data.text(), "{}");
  EXPECT_TRUE(RecordId::parse(site->meta.open_id.admin.id));
  EXPECT_NE(site->meta.open_id.admin.id, site->id.text());

  // The largest 32-bit values are multiplied in int64, so 4294967295 hours gives about 1.5e16 ms,
  // far below the int64 limit.
  auto large = new_site(site_form("t", "https://a.test", 4294967295u, 4294967295u, 4294967295u), before);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->meta.crawling.detail.setting.request_interval, 4294967295);
  EXPECT_EQ(large->meta.crawling.detail.setting.time_frame, 4294967295 * std::int64_t{3600000});
  EXPECT_EQ(large->meta.crawling.detail.setting.sleep_for, 4294967295 * std::int64_t{60000});
}

class SiteEditTest : public ::testing::Test {
 protected:
  lib::Site stored() {
    lib::Site site;
    site.title = "站点";
    site.home_url = "https://a.test";
    site.meta.crawling.detail.setting = {1000, 20 * 60000, 3 * 3600000};
    site.meta.crawling.list.setting = {1000, 0, 3 * 3600000};
    return site;
  }
  // Debug level is enough to catch the edit's change lines.
  LogCapture log_{"tarn_web::web::admin::rsrc::site=debug"};
};

TEST_F(SiteEditTest, SameValuesChangeNothingAndAnIntervalBelowTheFloorIsTheFloor) {
  lib::Site site = stored();
  // 800 and 0 are raised to the floor of 1000, which equals the stored interval, so neither counts
  // as a change.
  for (std::uint32_t interval : {1000u, 800u, 0u}) {
    SiteEdit edit = apply_site_edit(site, site_form("站点", "https://a.test", interval, 3, 20));
    EXPECT_FALSE(edit.changed) << interval;
    EXPECT_FALSE(edit.pause_changed) << interval;
  }
  EXPECT_TRUE(log_.messages().empty());
}

TEST_F(SiteEditTest, EachChangeIsLoggedOldFirstAndTheListCrawlerFollowsWithoutALine) {
  lib::Site site = stored();
  // The window is set to 0 hours and the interval to 3000. The list crawler takes both silently;
  // only the detail names appear in the log.
  SiteEdit edit = apply_site_edit(site, site_form(" 新名 ", "https://b.test", 3000, 0, 20));
  EXPECT_TRUE(edit.changed);
  EXPECT_FALSE(edit.pause_changed);
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{
                                 "Rename `站点` -> ` 新名 `",
                                 "Edit home_url `https://a.test` -> `https://b.test`",
                                 "Edit detail_interval `1000` -> `3000`",
                                 "Edit detail_hours_before `3` -> `0`",
                             }));
  EXPECT_EQ(site.title, " 新名 ");  // the worker trims it when it stores
  EXPECT_EQ(site.meta.crawling.detail.setting.request_interval, 3000);
  EXPECT_EQ(site.meta.crawling.detail.setting.time_frame, 0);
  EXPECT_EQ(site.meta.crawling.list.setting.request_interval, 3000);
  EXPECT_EQ(site.meta.crawling.list.setting.time_frame, 0);
  EXPECT_EQ(site.meta.crawling.list.setting.sleep_for, 0);
}

TEST_F(SiteEditTest, OnlyThePauseIsAPauseChangeAndTheListWindowAloneIsAChange) {
  lib::Site site = stored();
  // Only the pause differs, so the edit is both a change and a pause change.
  SiteEdit edit = apply_site_edit(site, site_form("站点", "https://a.test", 1000, 3, 0));
  EXPECT_TRUE(edit.changed);
  EXPECT_TRUE(edit.pause_changed);
  EXPECT_EQ(log_.messages(), std::vector<std::string>{"Edit detail_sleep_minutes `20` -> `0`"});
  EXPECT_EQ(site.meta.crawling.detail.setting.sleep_for, 0);

  lib::Site list_off = stored();
  list_off.meta.crawling.list.setting.time_frame = 0;
  list_off.meta.crawling.list.setting.request_interval = 5000;
  // The list window differs from the detail window, so the list takes the detail window and the
  // edit counts as a change. No line is logged, so the log keeps its single earlier line.
  edit = apply_site_edit(list_off, site_form("站点", "https://a.test", 1000, 3, 20));
  EXPECT_TRUE(edit.changed);
  EXPECT_FALSE(edit.pause_changed);
  EXPECT_EQ(list_off.meta.crawling.list.setting.time_frame, 3 * 3600000);
  EXPECT_EQ(list_off.meta.crawling.list.setting.request_interval, 5000);  // the detail interval did not change
  EXPECT_EQ(log_.messages().size(), 1u);
}

// The tasks against a real resource database, with the crawler registries and a loopback resource site.
class SiteTaskTest : public ::testing::Test {
 protected:
  // The folder and runtime are created once per process and never freed, so they outlive every
  // test. The working directory moves into the folder, so anything opened by a relative path lands
  // there.
  static void SetUpTestSuite() {
    static auto* dir = new tarn::testing::TempDir;
    std::filesystem::current_path(dir->path());
    static auto* runtime = new Runtime(2);
    use_crawler_executor(runtime->executor());
  }
  void SetUp() override {
    // Any path answers with three pages of one item, so a run always has pages left after its
    // first.
    server_.fallback([](const lib::testing::SiteRequest&) {
      return lib::testing::SiteReply::json(
          R"({"pagecount":3,"list":[{"vod_id":1,"vod_name":"片","vod_time":"2024-05-01 12:00:00"}]})");
    });
  }
  // Restores pacing of 1000 ms and 20 s, undoing the hour-long pause some tests set.
  void TearDown() override { lib::set_crawl_pacing({std::chrono::milliseconds(1000), std::chrono::seconds(20)}); }

  lib::Site add(std::string title, std::uint32_t minutes = 0) {
    // Each title gets its own address path, since a second site with the same address is refused.
    auto site = add_site_task(site_form(title, server_.url("/api.php/provide/vod/" + title), 1000, 3, minutes), "boss");
    EXPECT_TRUE(site) << site.error().debug();
    return std::move(*site);
  }
  lib::Site reload(const lib::Site& site) {
    auto loaded = site_by_admin_id_task(site.meta.open_id.admin.id);
    EXPECT_TRUE(loaded) << loaded.error().debug();
    return std::move(*loaded);
  }
  lib::testing::SiteServer server_;
  LogCapture log_{"tarn_web::web::admin::rsrc::site=trace"};
};

TEST_F(SiteTaskTest, AddStoresTheSiteAndASecondAddOfItsAddressIsRefusedWithItsTitle) {
  auto site = add("first");
  EXPECT_TRUE(log_.has("Admin `boss` is adding site `first`"));
  EXPECT_EQ(reload(site).id, site.id);
  std::string bare = server_.url("/api.php/provide/vod/first").substr(std::string_view("http://").size());
  auto again = add_site_task(site_form("second", " https://" + bare + " ", 1000, 3, 0), "boss");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "相同网址已存在: first");
  auto bad = add_site_task(site_form("third", "HTTP://x.test"), "boss");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), scheme_message);
}

TEST_F(SiteTaskTest, EditOrDeleteOfASiteWhoseCrawlerRunsIsRefusedWhateverTheAction) {
  // An hour-long pause holds the run after its first page, so the crawler is still running while
  // the edits arrive.
  lib::set_crawl_pacing({std::chrono::hours(1), std::chrono::seconds(20)});
  auto site = add("busy");
  start_crawler(lib::clone_site(site), CrawlerKind::List);
  ASSERT_TRUE(eventually([&] { return reload(site).meta.crawling.list.crawled.page == 1; }));

  // Every action is refused the same way, even an unknown one. The refusal comes back as a
  // message, not an error, and each attempt logs one warning.
  for (std::string action : {"edit", "delete", "other"}) {
    auto message =
        edit_site_task(site_form("renamed", site.home_url, 5000, 1, 1, site.meta.open_id.admin.id, action), "boss");
    ASSERT_TRUE(message) << message.error().debug();
    EXPECT_EQ(*message, "不能在 `busy` 爬虫运行时编辑站点") << action;
  }
  lib::Site after = reload(site);
  EXPECT_EQ(after.title, "busy");
  EXPECT_EQ(after.meta.crawling.detail.setting.request_interval, 1000);
  EXPECT_EQ(log_.messages(log::Level::Warn),
            std::vector<std::string>(3, "Can not modify site `busy` while it is crawling"));
  EXPECT_FALSE(log_.has("Admin `boss` is editing site `busy`"));

  stop_crawler(site, CrawlerKind::List);
  // The stopped run ends at its wait; the test waits for it, so that no run outlives the test.
  ASSERT_TRUE(eventually([&] { return log_.has("List crawler `busy` is finished"); }));
  // Once the run has ended, the same admin id can be edited, and an empty message means success.
  auto message =
      edit_site_task(site_form("renamed", site.home_url, 1000, 3, 0, site.meta.open_id.admin.id, "edit"), "boss");
  ASSERT_TRUE(message) << message.error().debug();
  EXPECT_EQ(*message, "");
  EXPECT_EQ(reload(site).title, "renamed");
}

TEST_F(SiteTaskTest, AnEditThatChangesThePauseReArmsOnlyTheDetailCrawler) {
  // A pause of 0 arms no pending detail task at add time.
  auto site = add("pause", 0);
  EXPECT_EQ(pending_crawlers(CrawlerKind::Detail).map.count(site.id), 0u);
  // Every value as stored: no update, only the editing line.
  auto same = edit_site_task(site_form("pause", site.home_url, 1000, 3, 0, site.meta.open_id.admin.id, "edit"), "boss");
  ASSERT_TRUE(same);
  const std::int64_t modified = reload(site).modified;
  EXPECT_EQ(log_.about("pause"),
            (std::vector<std::string>{"Admin `boss` is adding site `pause`", "Admin `boss` is editing site `pause`"}));

  auto changed =
      edit_site_task(site_form("pause", site.home_url, 1000, 3, 60, site.meta.open_id.admin.id, "edit"), "boss");
  ASSERT_TRUE(changed) << changed.error().debug();
  EXPECT_GT(reload(site).modified, modified);
  EXPECT_EQ(reload(site).meta.crawling.detail.setting.sleep_for, 3600000);
  EXPECT_EQ(pending_crawlers(CrawlerKind::Detail).map.count(site.id), 1u);
  EXPECT_EQ(pending_crawlers(CrawlerKind::List).map.count(site.id), 0u);

  // A change of anything else leaves the pending task as it is.
  auto renamed =
      edit_site_task(site_form("pause 2", site.home_url, 2000, 3, 60, site.meta.open_id.admin.id, "edit"), "boss");
  ASSERT_TRUE(renamed);
  // Still one arming line: the rename and the new interval did not re-arm anything.
  EXPECT_EQ(log_.about("will start in").size(), 1u);

  // Delete: the row goes, and with it the pending start; the lookup by admin id then finds nothing.
  auto deleted = edit_site_task(site_form("", "", 0, 0, 0, site.meta.open_id.admin.id, "delete"), "boss");
  ASSERT_TRUE(deleted) << deleted.error().debug();
  EXPECT_EQ(*deleted, "");
  EXPECT_TRUE(log_.has("Site `pause 2` has been deleted"));
  EXPECT_EQ(pending_crawlers(CrawlerKind::Detail).map.count(site.id), 0u);
  // With the row gone, the admin id no longer resolves, and the task returns a not-found error.
  auto gone = edit_site_task(site_form("", "", 0, 0, 0, site.meta.open_id.admin.id, "delete"), "boss");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is_not_found()) << gone.error().debug();
}

TEST_F(SiteTaskTest, CrawlControlPicksTheKindExactlyAndLogsWhateverTheState) {
  // The hour-long pause holds each started run after its first page, so the stops below end runs
  // that are still under way.
  lib::set_crawl_pacing({std::chrono::hours(1), std::chrono::seconds(20)});
  auto site = add("control");
  struct Case {
    std::optional<std::string> t, a;
    std::string line;
  } cases[] = {
      {std::nullopt, "stop", "Admin `boss` stops the list crawler `control`"},
      {"Detail", "STOP", "Admin `boss` starts the list crawler `control`"},
      {"list", "stop", "Admin `boss` stops the list crawler `control`"},
      {"detail", std::nullopt, "Admin `boss` starts the detail crawler `control`"},
      {"detail", "start", "Admin `boss` starts the detail crawler `control`"},
      {"detail", "stop", "Admin `boss` stops the detail crawler `control`"},
  };
  for (const auto& c : cases) {
    control_crawler(reload(site), c.t, c.a, "boss");
    EXPECT_EQ(log_.about("Admin `boss` st").back(), c.line);
  }
  EXPECT_FALSE(is_crawler_running(running_crawlers(CrawlerKind::Detail), site));
  EXPECT_FALSE(is_crawler_running(running_crawlers(CrawlerKind::List), site));
  // After the final stops, both runs end at their pauses. The test waits for both to finish, so
  // that no run outlives the test.
  EXPECT_TRUE(eventually([&] {
    return log_.has("List crawler `control` is finished") && log_.has("Detail crawler `control` is finished");
  }));
}

}  // namespace
}  // namespace tarn::web
