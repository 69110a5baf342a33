// The admin area's catalogue pages on the real program, driven over HTTP by an admin's client that keeps
// cookies, against resource sites played by loopback servers: sites added, refused, edited and deleted;
// crawlers started and stopped by hand; the crawled items and the records they make listed, searched,
// paged, hidden and shown; records merged and released; channels mapped. Every refusal text is checked.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/func/tests/resource_site.hpp"
#include "tarn_lib/func/tests/site_server.hpp"
#include "tarn_web/testing/program.hpp"
#include "tarn_web/web/vod/testing/catalogue.hpp"
#include "util/testing/eventually.hpp"

namespace tarn::web::testing {
namespace {

using lib::testing::SiteReply;
using lib::testing::SiteRequest;
using lib::testing::SiteServer;
using tarn::testing::eventually;

const std::string password = "Abc_12345";
const std::string id_pattern = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

// Holds the site's detail requests until opened: while one is held, the detail crawler runs.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = true;
  void set(bool value) {
    {
      std::lock_guard guard(lock);
      open = value;
    }
    changed.notify_all();
  }
  void pass() {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return open; });
  }
};

// A resource site: one page of items; each item plays on "m3u8" (two episodes) and "yun" (one).
class LoopbackSite {
 public:
  explicit LoopbackSite(std::vector<std::string> titles, int first_id = 1) {
    std::string list;
    for (std::size_t i = 0; i < titles.size(); ++i) {
      int id = first_id + static_cast<int>(i);
      if (!list.empty()) list += ',';
      list += fmt::format(
          R"({{"vod_id":{0},"vod_name":"{1}","vod_time":"2024-05-0{2} 12:00:00","type_name":"剧情片",)"
          R"("vod_remarks":"更新至第{2}集","vod_douban_id":{3},"vod_douban_score":"7.{2}",)"
          R"("vod_play_from":"m3u8$$$yun","vod_play_url":"第1集$http://v.test/{0}/1.m3u8#第2集$http://v.test/{0}/2.m3u8$$$正片$http://y.test/{0}"}})",
          id, titles[i], 1 + i % 9, 1000 + id);
    }
    std::string body = fmt::format(R"({{"code":1,"page":1,"pagecount":1,"list":[{}]}})", list);
    server_.route("/api.php/provide/vod/", [gate = gate_, body](const SiteRequest& request) {
      if (request.target.find("ac=detail") != std::string::npos) gate->pass();
      return SiteReply::json(body);
    });
  }
  ~LoopbackSite() { gate_->set(true); }

  std::string url() const { return server_.url("/api.php/provide/vod/"); }
  void hold_details(bool hold) { gate_->set(!hold); }
  std::size_t detail_requests() const {
    std::size_t n = 0;
    for (const auto& request : server_.requests()) n += request.target.find("ac=detail") != std::string::npos;
    return n;
  }

 private:
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  SiteServer server_;
};

bool has(const HttpReply& reply, std::string_view part) { return reply.body.find(part) != std::string::npos; }

// The first group of the first match, or the empty text.
std::string first_match(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

// Every text of the database's one-column query, run in the program's folder.
std::vector<std::string> texts(const Program& program, const lib::DatabaseSpec& spec, const std::string& sql) {
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(program.dir());
  auto conn = lib::open_ready_database(spec);
  std::filesystem::current_path(old);
  EXPECT_TRUE(conn) << conn.error().debug();
  std::vector<std::string> out;
  if (!conn) return out;
  auto stmt = conn->prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  while (stmt && stmt->step().value()) out.push_back(stmt->column_text(0).value_or(""));
  return out;
}

// The stored major link of a record, or the empty text.
std::string stored_major(const Program& program, const std::string& id) {
  auto rows = texts(program, lib::vod_db_spec,
                    fmt::format(R"(SELECT coalesce("meta" ->> '$.major.id', '') FROM "vod_detail" WHERE "id" = x'{}')",
                                std::regex_replace(id, std::regex("-"), "")));
  return rows.empty() ? "<none>" : rows[0];
}

// A working folder holding the default theme, so that the public pages render.
ProgramOptions with_theme(const tarn::testing::TempDir& dir) {
  copy_default_theme(TARN_SOURCE_DIR, dir.path().string());
  return {.dir = dir.path()};
}

class CatalogueProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto up = admin_.post_form(
        "/auth/?a=sign_up",
        {{"username", "admin1"}, {"password", password}, {"password2", password}, {"action", "sign_up"}});
    ASSERT_EQ(up.status, 303) << up.body;
  }

  HttpReply post_site(const std::string& id, const std::string& title, const std::string& home_url,
                      const std::string& action, const std::string& minutes = "0", const Headers& headers = {}) {
    return admin_.post_form("/admin/vod/site/",
                            {{"id", id},
                             {"title", title},
                             {"home_url", home_url},
                             {"action", action},
                             {"interval", "500"},
                             {"hours_before", "0"},
                             {"detail_sleep_minutes", minutes}},
                            headers);
  }
  // The admin open id of the site titled `title` on the sites page, and the page's link token.
  std::pair<std::string, std::string> site_handle(const std::string& title) {
    auto page = admin_.get("/admin/vod/site/");
    std::smatch match;
    std::regex row(
        "title=\"" + title +
        R"x(">[^<]*</div><div class="site-home[^>]*>[^<]*</div><div class="site-action"><a class="crawl-link" href="/admin/vod/site/crawl/\?id=([^&]+)&amp;t=detail(?:&amp;a=stop)?&amp;token=([0-9a-f]+)")x");
    if (!std::regex_search(page.body, match, row)) return {};
    return {match[1].str(), match[2].str()};
  }
  HttpReply crawl(const std::string& title, const std::string& query) {
    auto [id, token] = site_handle(title);
    return admin_.get(fmt::format("/admin/vod/site/crawl/?id={}&{}&token={}", id, query, token));
  }
  // Adds a site and runs its detail crawler once, to its end: the records get their play sources and the
  // channel setting the site's codes.
  void add_and_crawl(const std::string& title, const LoopbackSite& site, std::size_t items) {
    ASSERT_EQ(post_site("", title, site.url(), "add").status, 200);
    ASSERT_EQ(crawl(title, "t=detail").status, 303);
    ASSERT_TRUE(eventually([&] { return logged("Detail crawler `" + title + "` is finished"); }));
    ASSERT_TRUE(has(admin_.get("/admin/vod/crawled/"), fmt::format("共：{}", items)));
  }
  // Whether the program logs `line`; its log reaches the test through a pipe, so a line written before a
  // response may be read a little after it.
  bool logged(const std::string& line) {
    return eventually([&] { return program_.error_text().find(line) != std::string::npos; });
  }
  // Whether the sites page comes to show no crawler running. A run that ends by itself logs its end and arms
  // the next run before its task ends, and counts as running until then: an edit sent on the log line may
  // meet it still running.
  bool shown_idle() {
    return eventually([&] { return !has(admin_.get("/admin/vod/site/"), "crawling\">"); });
  }
  // The record ids on the video list, by title.
  std::map<std::string, std::string> record_ids(const std::string& query = "") {
    auto page = admin_.get("/admin/vod/" + query);
    std::map<std::string, std::string> ids;
    std::regex row(R"x(<a href="/admin/vod/detail/\?id=()x" + id_pattern + R"x()" target="_blank" title="([^"]*)")x");
    for (std::sregex_iterator it(page.body.begin(), page.body.end(), row), end; it != end; ++it)
      ids[(*it)[2].str()] = (*it)[1].str();
    return ids;
  }
  tarn::testing::TempDir dir_;
  Program program_{with_theme(dir_)};
  HttpClient admin_ = program_.client();
  HttpClient visitor_ = program_.client();
};

TEST_F(CatalogueProgram, SitesAreAddedRefusedEditedAndDeletedAndTheirCrawlersControlledByHand) {
  LoopbackSite site({"甲片1", "甲片2", "甲片3"});
  auto empty = admin_.get("/admin/vod/site/");
  ASSERT_EQ(empty.status, 200) << empty.describe();
  EXPECT_TRUE(has(empty, "<title>资源站点 - Tarn</title>"));
  EXPECT_FALSE(has(empty, "crawl/?id="));

  auto added = post_site("", "  甲站 ", site.url(), "add");
  ASSERT_EQ(added.status, 200) << added.describe();
  EXPECT_TRUE(has(added, R"(title="甲站">甲站</div>)"));
  EXPECT_TRUE(has(added, "var err = \"\";"));
  EXPECT_TRUE(logged("Admin `admin1` is adding site `甲站`"));

  // Every refusal of an add, as the body of a 500 answer; nothing is stored.
  const std::string bare = site.url().substr(std::string_view("http://").size());
  struct Refusal {
    std::string home_url, body;
  } refusals[] = {
      {"https://" + bare, "相同网址已存在: 甲站"},
      {" " + site.url() + " ", "相同网址已存在: 甲站"},
      {" " + bare + " ", "`home_url` should start with `https://` or `http://`"},
      {"   ", "Empty Home URL"},
      {"ftp://a.test", "`home_url` should start with `https://` or `http://`"},
      {"HTTPS://a.test", "`home_url` should start with `https://` or `http://`"},
  };
  for (const auto& r : refusals) {
    auto reply = post_site("", "乙站", r.home_url, "add");
    EXPECT_EQ(reply.status, 500) << r.home_url;
    EXPECT_EQ(reply.body, r.body) << r.home_url;
  }
  auto undecodable = admin_.post_form("/admin/vod/site/", {{"id", ""},
                                                           {"title", "x"},
                                                           {"home_url", "https://x.test"},
                                                           {"action", "add"},
                                                           {"interval", "-1"},
                                                           {"hours_before", "0"},
                                                           {"detail_sleep_minutes", "0"}});
  EXPECT_EQ(undecodable.status, 422);
  EXPECT_EQ(undecodable.body, "Failed to deserialize form body: interval: invalid digit found in string");
  auto foreign = post_site("", "乙站", "https://b.test", "add", "0", {{"Origin", "http://evil.test"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(texts(program_, lib::rsrc_db_spec, R"(SELECT "title" FROM "rsrc_site" WHERE "deleted" = 0)"),
            std::vector<std::string>{"甲站"});

  // The crawl control: its link token, its query, its site.
  auto [admin_id, token] = site_handle("甲站");
  ASSERT_FALSE(admin_id.empty());
  std::string wrong_token = token;
  wrong_token[0] = token[0] == '0' ? '1' : '0';  // one digit off, whatever the token's first digit is
  for (const std::string& query : {"?id=" + admin_id, "?id=" + admin_id + "&token=" + wrong_token}) {
    auto refused = admin_.get("/admin/vod/site/crawl/" + query);
    EXPECT_EQ(refused.status, 403) << query;
    EXPECT_EQ(refused.body, "Forbidden: this link lacks its token");
  }
  auto no_id = admin_.get("/admin/vod/site/crawl/?token=" + token);
  EXPECT_EQ(no_id.status, 400);
  EXPECT_EQ(no_id.body, "Failed to deserialize query string: missing field `id`");
  auto record_id = texts(program_, lib::rsrc_db_spec, R"(SELECT lower(hex("id")) FROM "rsrc_site")");
  ASSERT_EQ(record_id.size(), 1u);
  EXPECT_EQ(admin_.get("/admin/vod/site/crawl/?id=" + record_id[0] + "&token=" + token).status, 404);
  EXPECT_TRUE(site.detail_requests() == 0);

  auto started = crawl("甲站", "t=list");
  EXPECT_EQ(started.status, 303);
  EXPECT_EQ(started.header("location"), "/admin/vod/site/");
  EXPECT_TRUE(logged("Admin `admin1` starts the list crawler `甲站`"));
  ASSERT_TRUE(eventually([&] { return logged("List crawler `甲站` is finished"); }));
  EXPECT_TRUE(has(admin_.get("/admin/vod/crawled/"), "共：3"));

  // While the detail crawler runs the page shows it, and neither an edit nor a delete is done.
  site.hold_details(true);
  ASSERT_EQ(crawl("甲站", "t=detail").status, 303);
  ASSERT_TRUE(eventually([&] { return site.detail_requests() == 1; }));
  auto running = admin_.get("/admin/vod/site/");
  EXPECT_TRUE(has(running, R"(<div class="site crawling">)"));
  EXPECT_TRUE(has(running, "&amp;t=detail&amp;a=stop&amp;token=" + token + R"(">停止采集详情)"));
  for (std::string action : {"edit", "delete"}) {
    auto refused = post_site(admin_id, "甲站 新", site.url(), action, "30");
    EXPECT_EQ(refused.status, 200) << action;
    EXPECT_TRUE(has(refused, "var err = \"不能在 `甲站` 爬虫运行时编辑站点\";")) << action;
  }
  EXPECT_TRUE(logged("Can not modify site `甲站` while it is crawling"));
  EXPECT_EQ(texts(program_, lib::rsrc_db_spec, R"(SELECT "title" FROM "rsrc_site" WHERE "deleted" = 0)"),
            std::vector<std::string>{"甲站"});

  // "STOP" is no stop: it starts the running crawler again, which does nothing more.
  EXPECT_EQ(crawl("甲站", "t=detail&a=STOP").status, 303);
  EXPECT_TRUE(logged("Admin `admin1` starts the detail crawler `甲站`"));
  EXPECT_EQ(crawl("甲站", "t=detail&a=stop").status, 303);
  EXPECT_TRUE(logged("Admin `admin1` stops the detail crawler `甲站`"));
  site.hold_details(false);
  ASSERT_TRUE(eventually([&] { return logged("Detail crawler `甲站` is finished"); }));
  auto idle = admin_.get("/admin/vod/site/");
  EXPECT_FALSE(has(idle, "crawling\">"));
  EXPECT_TRUE(has(idle, R"(">采集详情</a>)"));
  EXPECT_EQ(site.detail_requests(), 1u);

  // Now the edit is done; a new pause re-arms the detail crawler.
  auto edited = post_site(admin_id, "甲站 新", site.url(), "edit", "30");
  EXPECT_EQ(edited.status, 200);
  EXPECT_TRUE(has(edited, R"(title="甲站 新">甲站 新</div>)"));
  EXPECT_TRUE(logged("Rename `甲站` -> `甲站 新`"));
  EXPECT_TRUE(logged("Edit detail_sleep_minutes `0` -> `30`"));
  EXPECT_TRUE(logged("Detail crawler `甲站 新` will start in 30 minutes"));

  // An unknown action only logs the editing line; an unknown admin id is the not-found page.
  EXPECT_EQ(post_site(admin_id, "x", "y", "other").status, 200);
  EXPECT_EQ(site_handle("甲站 新").first, admin_id);
  EXPECT_EQ(post_site("0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2b", "x", "y", "edit").status, 404);

  auto deleted = post_site(admin_id, "", "", "delete");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_FALSE(has(deleted, "甲站 新"));
  EXPECT_TRUE(logged("Site `甲站 新` has been deleted"));
  EXPECT_EQ(admin_.get(fmt::format("/admin/vod/site/crawl/?id={}&token={}", admin_id, token)).status, 404);
  // A deleted site frees its address.
  EXPECT_EQ(post_site("", "丙站", site.url(), "add").status, 200);
}

TEST_F(CatalogueProgram, ASiteWithTheLongestPauseTheFormTakesStaysStoppableEditableAndDeletable) {
  // 4,294,967,295 minutes is more than the clock's nanoseconds can count: a deadline that overflowed would
  // start the detail crawler again right after every run, and an edit would meet it running.
  const std::string longest = "4294967295";
  LoopbackSite site({"甲片1"});
  ASSERT_EQ(post_site("", "甲站", site.url(), "add", longest).status, 200);
  auto [admin_id, token] = site_handle("甲站");
  ASSERT_FALSE(admin_id.empty());
  ASSERT_EQ(crawl("甲站", "t=detail").status, 303);
  ASSERT_TRUE(logged("Detail crawler `甲站` is finished"));
  const std::string armed = "Detail crawler `甲站` will start in " + longest + " minutes";
  // Armed when added, and again by the end of the run.
  ASSERT_TRUE(eventually([&] {
    std::string errors = program_.error_text();
    auto first = errors.find(armed);
    return first != std::string::npos && errors.find(armed, first + 1) != std::string::npos;
  }));
  ASSERT_TRUE(shown_idle());

  auto edited = post_site(admin_id, "甲站 新", site.url(), "edit", longest);
  EXPECT_TRUE(has(edited, R"(title="甲站 新">甲站 新</div>)")) << edited.body;
  EXPECT_TRUE(has(edited, "var err = \"\";"));
  EXPECT_EQ(crawl("甲站 新", "t=detail&a=stop").status, 303);
  auto deleted = post_site(admin_id, "", "", "delete");
  EXPECT_TRUE(has(deleted, "var err = \"\";")) << deleted.body;
  EXPECT_TRUE(logged("Site `甲站 新` has been deleted"));
  EXPECT_EQ(site.detail_requests(), 1u);
}

TEST_F(CatalogueProgram, RecordsAreListedHiddenShownAndMerged) {
  LoopbackSite a({"甲片1", "甲片2", "甲片3", "a&b#c+d%e"});
  add_and_crawl("甲站", a, 4);
  auto ids = record_ids();
  ASSERT_EQ(ids.size(), 4u);
  const std::string one = ids["甲片1"], two = ids["甲片2"], three = ids["甲片3"];

  auto list = admin_.get("/admin/vod/");
  EXPECT_TRUE(has(list, "<title>可点播资源 - Tarn</title>"));
  EXPECT_TRUE(has(list, "最近 24 小时更新：0&nbsp;共：4"));  // the items are from May 2024
  EXPECT_TRUE(has(list, R"(<div class="vod-site">甲站</div>)"));
  auto found = admin_.get("/admin/vod/?kw=%E7%94%B2%E7%89%872");
  EXPECT_TRUE(has(found, "<title>甲片2 - 第 1 页 - 可点播资源 - Tarn</title>"));
  EXPECT_EQ(record_ids("?kw=%E7%94%B2%E7%89%872").size(), 1u);
  EXPECT_EQ(record_ids("?kw=a%26b%23c%2Bd%25e").size(), 1u);
  auto paged = admin_.get("/admin/vod/?l=3");
  EXPECT_TRUE(has(paged, R"(<a href="?o=3">下一页</a>)"));
  EXPECT_EQ(record_ids("?o=3&l=3").size(), 1u);

  // Hide two, by any text form of their ids; again: nothing to do.
  std::string upper_two = two;
  for (char& c : upper_two) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto hidden = admin_.post_form("/admin/vod/", {{"ids", one}, {"ids", upper_two}, {"action", "hide"}});
  ASSERT_EQ(hidden.status, 200) << hidden.describe();
  EXPECT_TRUE(has(hidden, fmt::format(R"(title="甲片1" class="vod-disabled">)")));
  EXPECT_TRUE(logged(fmt::format("Admin `admin1` hides `甲片1` (`{}`)", one)));
  EXPECT_TRUE(logged(fmt::format("Admin `admin1` hides `甲片2` (`{}`)", upper_two)));
  auto customs =
      texts(program_, lib::vod_db_spec, R"(SELECT CAST("custom" AS TEXT) FROM "vod_detail" ORDER BY "title")");
  EXPECT_EQ(customs, (std::vector<std::string>{"3", "1", "1", "3"}));
  EXPECT_EQ(visitor_.get("/vod/detail/?id=" + one).status, 404);
  EXPECT_EQ(visitor_.get("/vod/detail/?id=" + three).status, 200);
  EXPECT_EQ(admin_.post_form("/admin/vod/", {{"ids", one}, {"action", "HIDE"}}).status, 200);
  // Shown again from the crawled items page, which posts the items' ids.
  auto shown = admin_.post_form("/admin/vod/crawled/", {{"ids", one}, {"action", "show"}});
  EXPECT_EQ(shown.status, 200);
  EXPECT_TRUE(has(shown, "<title>已采集资源 - Tarn</title>"));
  EXPECT_TRUE(logged(fmt::format("Admin `admin1` shows `甲片1` (`{}`)", one)));
  EXPECT_EQ(visitor_.get("/vod/detail/?id=" + one).status, 200);

  // The action's refusals: no ticked row, a text that is no id, an id without a record.
  auto none = admin_.post_form("/admin/vod/", {{"action", "hide"}});
  EXPECT_EQ(none.status, 422);
  EXPECT_EQ(none.body, "Failed to deserialize form body: missing field `ids`");
  auto bad = admin_.post_form("/admin/vod/", {{"ids", "abc"}, {"ids", three}, {"action", "hide"}});
  EXPECT_EQ(bad.status, 500);
  const std::string not_an_id = "invalid length: expected length 32 for simple format, found 3";
  EXPECT_EQ(bad.body, not_an_id);
  EXPECT_EQ(
      admin_.post_form("/admin/vod/", {{"ids", "0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2b"}, {"action", "hide"}}).status,
      404);
  EXPECT_EQ(
      texts(program_, lib::vod_db_spec, R"(SELECT CAST("custom" AS TEXT) FROM "vod_detail" WHERE "title" = '甲片3')"),
      std::vector<std::string>{"3"});

  // The record page: any text form of the id, the not-found page, the id parser's text.
  auto record = admin_.get("/admin/vod/detail/?id=" + upper_two);
  EXPECT_EQ(record.status, 200);
  EXPECT_TRUE(has(record, "<title>甲片2 - Tarn</title>"));
  EXPECT_TRUE(has(record, R"(<div class="channel-title">m3u8</div>)")) << record.body;
  EXPECT_EQ(admin_.get("/admin/vod/detail/?id=0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2b").status, 404);
  auto not_id = admin_.get("/admin/vod/detail/?id=abc");
  EXPECT_EQ(not_id.status, 500);
  EXPECT_EQ(not_id.body, not_an_id);
  EXPECT_EQ(admin_.get("/admin/vod/detail/").status, 400);

  // Merge two under one: stored as sent; the page names the major and the major lists its public minor; the
  // public page of the minor sends visitors on to the major, whose page shows what the minor brings (the
  // later episode of its memo).
  EXPECT_FALSE(has(visitor_.get("/vod/detail/?id=" + one), "更新至第3集"));
  auto merged = admin_.post_form("/admin/vod/detail/?id=" + three, {{"major_id", one}});
  EXPECT_EQ(merged.status, 200);
  EXPECT_TRUE(has(merged, "document.getElementById(\"major-id\").value = \"" + one + "\";"));
  EXPECT_TRUE(logged(fmt::format("Admin `admin1` is editing vod detail `{}`", three)));
  EXPECT_TRUE(logged(fmt::format("Set 甲片3 major ID `{}`", one)));
  EXPECT_EQ(stored_major(program_, three), one);
  EXPECT_TRUE(has(admin_.get("/admin/vod/detail/?id=" + one), fmt::format(R"(title="{}">甲片3</a>)", three)));
  auto moved = visitor_.get("/vod/detail/?id=" + three);
  EXPECT_EQ(moved.status, 308);
  EXPECT_EQ(moved.header("location"), "?id=" + one);
  EXPECT_TRUE(has(visitor_.get("/vod/detail/?id=" + one), "更新至第3集"));
  auto rows = admin_.get("/admin/vod/");
  EXPECT_TRUE(has(
      rows,
      fmt::format(R"(<div class="vod-major"></div><div class="vod-title"><a href="/admin/vod/detail/?id={}")", three)));

  // The record's own id in another form, and a major whose chain leads back to the record: nothing changes.
  ASSERT_EQ(admin_.post_form("/admin/vod/detail/?id=" + one, {{"major_id", upper_two}}).status, 200);
  EXPECT_EQ(stored_major(program_, one), upper_two);
  std::string bare_one = std::regex_replace(one, std::regex("-"), "");
  for (const std::string& refused : {bare_one, "{" + one + "}", three}) {
    EXPECT_EQ(admin_.post_form("/admin/vod/detail/?id=" + two, {{"major_id", refused}}).status, 200) << refused;
    EXPECT_EQ(stored_major(program_, two), "") << refused;
  }
  EXPECT_EQ(admin_.post_form("/admin/vod/detail/?id=" + one, {{"major_id", one}}).status, 200);
  EXPECT_EQ(stored_major(program_, one), upper_two);
  auto blank = admin_.post_form("/admin/vod/detail/?id=" + two, {{"major_id", " " + one}});
  EXPECT_EQ(blank.status, 500);
  EXPECT_EQ(blank.body,
            "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found ` ` at 1");
  EXPECT_EQ(
      admin_.post_form("/admin/vod/detail/?id=" + two, {{"major_id", "0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2b"}}).status,
      404);
  EXPECT_EQ(stored_major(program_, two), "");

  // Release.
  auto released = admin_.post_form("/admin/vod/detail/?id=" + three, {{"major_id", ""}});
  EXPECT_EQ(released.status, 200);
  EXPECT_FALSE(has(released, "major-id\").value"));
  EXPECT_TRUE(logged(fmt::format("Remove 甲片3 major ID `{}`", one)));
  EXPECT_EQ(stored_major(program_, three), "");
  EXPECT_EQ(visitor_.get("/vod/detail/?id=" + three).status, 200);
}

// A crawl stores revised items while the admin hides and shows every record: each record ends as the crawl
// stored its item, however the hides and shows fell around the stores (an admin's change writes only the flag).
TEST_F(CatalogueProgram, HidingAndShowingDuringACrawlLeavesNoRecordBehindItsItem) {
  constexpr int items = 60;
  std::atomic<int> revision = 0;
  SiteServer site;
  site.route("/api.php/provide/vod/", [&](const SiteRequest& request) {
    std::string page = first_match(request.target, "[?&]pg=([0-9]+)");
    return SiteReply::json(lib::testing::collection_page({.items = items, .revision = revision.load()},
                                                         first_match(request.target, "[?&]ac=([a-z]+)"),
                                                         page.empty() ? 1 : std::stoi(page), std::nullopt, 0));
  });
  auto runs_finished = [&] {
    const std::string line = "Detail crawler `甲站` is finished";
    std::string errors = program_.error_text();
    int n = 0;
    for (auto at = errors.find(line); at != std::string::npos; at = errors.find(line, at + 1)) ++n;
    return n;
  };
  const std::string records = R"(SELECT lower(hex("id")) || ' ' || "updated" FROM "vod_detail" ORDER BY 1)";
  const std::string crawled = R"(SELECT lower(hex("id")) || ' ' || "updated" FROM "rsrc_crawled" ORDER BY 1)";
  ASSERT_EQ(post_site("", "甲站", site.url("/api.php/provide/vod/"), "add").status, 200);
  ASSERT_EQ(crawl("甲站", "t=detail").status, 303);
  ASSERT_TRUE(eventually([&] { return runs_finished() == 1; }));
  auto first = texts(program_, lib::vod_db_spec, records);
  ASSERT_EQ(first.size(), std::size_t{items});
  ASSERT_TRUE(shown_idle());

  Headers hide{{"action", "hide"}}, show{{"action", "show"}};
  for (const auto& [title, id] : record_ids("?l=100")) {
    hide.emplace_back("ids", id);
    show.emplace_back("ids", id);
  }
  ASSERT_EQ(hide.size(), std::size_t{items + 1});
  revision = 1;
  ASSERT_EQ(crawl("甲站", "t=detail").status, 303);
  int toggles = 0;
  for (; runs_finished() < 2 && toggles < 1000; toggles += 2) {
    ASSERT_EQ(admin_.post_form("/admin/vod/", hide).status, 200);
    ASSERT_EQ(admin_.post_form("/admin/vod/", show).status, 200);
  }
  ASSERT_TRUE(eventually([&] { return runs_finished() == 2; }));

  auto second = texts(program_, lib::vod_db_spec, records);
  EXPECT_EQ(second, texts(program_, lib::rsrc_db_spec, crawled)) << toggles << " toggles";
  std::size_t revised = 0;
  for (std::size_t i = 0; i < first.size() && i < second.size(); ++i) revised += first[i] != second[i];
  EXPECT_EQ(revised, std::size_t{items / 2});  // every second item is revised
  EXPECT_EQ(texts(program_, lib::vod_db_spec, R"(SELECT "id" FROM "vod_detail" WHERE "custom" <> 3)").size(), 0u);
}

TEST_F(CatalogueProgram, CrawledItemsAreSearchedAndPagedAndChannelsMapped) {
  LoopbackSite a({"甲片1", "甲片2", "甲片3", "甲片4", "甲片5"});
  LoopbackSite b({"乙片1"}, 100);
  add_and_crawl("甲站", a, 5);
  add_and_crawl("乙站", b, 6);

  auto crawled = admin_.get("/admin/vod/crawled/?l=2");
  EXPECT_TRUE(has(crawled, R"(<a href="?o=2">下一页</a>)"));
  EXPECT_TRUE(has(crawled, R"(<a href="https://movie.douban.com/subject/)"));
  auto last = admin_.get("/admin/vod/crawled/?o=4&l=2");
  EXPECT_TRUE(has(last, R"(<a href="?o=2">上一页</a>)"));
  EXPECT_TRUE(has(last, R"(<a href="?o=6">下一页</a>)"));
  EXPECT_FALSE(has(admin_.get("/admin/vod/crawled/?o=6&l=2"), "下一页"));
  auto search = admin_.get("/admin/vod/crawled/?kw=%E4%B9%99&o=0");
  EXPECT_TRUE(has(search, "<title>乙 - 第 1 页 - 已采集资源 - Tarn</title>"));
  EXPECT_TRUE(has(search, R"(<div class="vod-site">乙站</div>)"));
  EXPECT_FALSE(has(search, "甲片")) << search.body;
  EXPECT_TRUE(has(search, R"(<a href="?kw=%E4%B9%99">首页</a>)"));
  EXPECT_EQ(admin_.get("/admin/vod/crawled/?o=").status, 400);

  // The crawls reported their channel codes; both sites play on "m3u8".
  auto channels = admin_.get("/admin/vod/channel/");
  ASSERT_EQ(channels.status, 200);
  EXPECT_TRUE(has(channels, "<h3>线路设置</h3>"));
  std::string site_a = first_match(channels.body, "site_id: \"(" + id_pattern + R"()\", site_title: "甲站")");
  std::string site_b = first_match(channels.body, "site_id: \"(" + id_pattern + R"()\", site_title: "乙站")");
  ASSERT_FALSE(site_a.empty());
  ASSERT_FALSE(site_b.empty());
  auto post_channel = [&](const std::string& site, const std::string& source, const std::string& code,
                          const std::string& title, const std::string& weight) {
    return admin_.post_form("/admin/vod/channel/", {{"site_id", site},
                                                    {"channel_code_source", source},
                                                    {"channel_code", code},
                                                    {"title", title},
                                                    {"weight", weight}});
  };
  // A record's page lists its play list once, though both sites' rows carry its code.
  auto ids = record_ids();
  auto shared = admin_.get("/admin/vod/detail/?id=" + ids["甲片1"]);
  const std::string first_episode = "&amp;ch=m3u8&amp;ep=1\"";
  const auto listed = shared.body.find(first_episode);
  EXPECT_NE(listed, std::string::npos) << shared.body;
  EXPECT_EQ(shared.body.find(first_episode, listed + 1), std::string::npos) << shared.body;
  // "m3u8" is A's code and B's: A's list keeps it while renamed and weighed.
  auto renamed = post_channel(site_a, "m3u8", "m3u8", "高清", "9");
  EXPECT_EQ(renamed.status, 200);
  EXPECT_TRUE(has(renamed, "<title>线路设置 - Tarn</title>"));
  EXPECT_TRUE(has(renamed, "var err = \"\";"));
  EXPECT_TRUE(has(renamed, "<td>甲站</td><td>m3u8</td><td>m3u8</td><td>高清</td><td>9</td>"));
  EXPECT_TRUE(logged("Edit title `m3u8` -> `高清`"));
  auto mapped = post_channel(site_a, "m3u8", "hd", "高清", "9");
  EXPECT_EQ(mapped.status, 200);
  EXPECT_TRUE(has(mapped, "var err = \"\";"));
  EXPECT_TRUE(has(mapped, "<td>甲站</td><td>m3u8</td><td>hd</td><td>高清</td><td>9</td>"));
  EXPECT_TRUE(logged("Admin `admin1` is editing channel m3u8"));
  EXPECT_TRUE(logged("Edit channel code `m3u8` -> `hd`"));
  // Taking a code another item has is refused.
  auto clash = post_channel(site_b, "m3u8", "hd", "高清", "9");
  EXPECT_EQ(clash.status, 200);
  EXPECT_TRUE(has(clash, "<title>线路 - Tarn</title>"));
  EXPECT_TRUE(has(clash, R"(<p class="err-msg">与 m3u8 的线路编码重复</p>)"));
  EXPECT_TRUE(has(clash, R"(var err = "与 m3u8 的线路编码重复";)"));
  EXPECT_TRUE(has(clash, "<td>乙站</td><td>m3u8</td><td>m3u8</td><td>m3u8</td>"));
  // Empty codes may repeat; a form naming no item changes nothing and says nothing.
  EXPECT_TRUE(has(post_channel(site_b, "m3u8", "", "备用", "0"), "<td>乙站</td><td>m3u8</td><td></td><td>备用</td>"));
  auto unknown = post_channel(site_b, "none", "x", "x", "1");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_TRUE(has(unknown, "<title>线路设置 - Tarn</title>"));
  auto heavy = post_channel(site_a, "yun", "yun", "云播", "65536");
  EXPECT_EQ(heavy.status, 422);
  EXPECT_EQ(heavy.body, "Failed to deserialize form body: weight: number too large to fit in target type");

  // The record page lists the record's episodes under the mapped channel, and the play page plays them there.
  auto play = visitor_.get(fmt::format("/vod/play/?id={}&ch=hd&ep=2", ids["甲片1"]));
  EXPECT_EQ(play.status, 200) << play.describe();
  EXPECT_TRUE(has(play, R"(url: "http://v.test/1/2.m3u8")"));
  EXPECT_NE(visitor_.get(fmt::format("/vod/play/?id={}&ch=m3u8&ep=2", ids["甲片1"])).status, 200);
  auto record = admin_.get("/admin/vod/detail/?id=" + ids["甲片1"]);
  EXPECT_TRUE(
      has(record,
          fmt::format(R"(<a href="/vod/play/?id={}&amp;ch=hd&amp;ep=2" title="甲片1 http://v.test/1/2.m3u8">第2集</a>)",
                      ids["甲片1"])));
}

}  // namespace
}  // namespace tarn::web::testing
