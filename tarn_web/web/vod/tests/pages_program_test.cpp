// The public pages of the real program over HTTP, on a catalogue that the real crawler filled from two
// loopback sites (catalogue.hpp). The test process shares the program's database files: fixture records the
// crawl cannot make are written through the video worker of this process, as another writer would, and
// every page must show them on the next request.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <csignal>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tarn_web/testing/program.hpp"
#include "tarn_web/web/vod/testing/catalogue.hpp"
#include "util/misc/time.hpp"

namespace tarn::web::testing {
namespace {

class PagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder for the whole process: the test's database handles are process-wide.
    dir_ = new tarn::testing::TempDir;
    std::filesystem::current_path(dir_->path());
    copy_default_theme(TARN_SOURCE_DIR, dir_->path().string());
    catalogue_ = new TestCatalogue(fill_test_catalogue());
    program_ = new Program({.dir = dir_->path()});
  }
  static void TearDownTestSuite() {
    delete program_;
    program_ = nullptr;
  }

  static HttpClient client() { return program_->client(); }
  static std::string id_of(const std::string& title) { return catalogue_->major_ids.at(title).text(); }
  static std::string minor_id_of(const std::string& title) { return catalogue_->minor_ids.at(title).text(); }

  static tarn::testing::TempDir* dir_;
  static TestCatalogue* catalogue_;
  static Program* program_;
};
tarn::testing::TempDir* PagesTest::dir_ = nullptr;
TestCatalogue* PagesTest::catalogue_ = nullptr;
Program* PagesTest::program_ = nullptr;

// Every match of the pattern's one group, in order.
std::vector<std::string> all_of(const std::string& body, const std::string& pattern) {
  RE2 re(pattern);
  std::vector<std::string> found;
  re2::StringPiece rest(body);
  std::string group;
  while (RE2::FindAndConsume(&rest, re, &group)) found.push_back(group);
  return found;
}

std::vector<std::string> card_titles(const std::string& body) {
  return all_of(body, R"re(<h2 class="card-title">([^<]*)</h2>)re");
}

// The page's window title, as the theme writes it.
std::string window_title(const std::string& body) {
  auto found = all_of(body, R"re(<title>([^<]*)</title>)re");
  return found.empty() ? "" : found[0];
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A public record of its own, older than every crawled one, so that no list shows it.
lib::Detail fixture_record(std::string title, std::optional<std::string> major = std::nullopt) {
  lib::Detail d;
  d.id = new_record_id(now_millis());
  d.created = d.modified = now_millis();
  d.updated = 1000;
  d.custom = 3;
  d.title = std::move(title);
  if (major) d.meta.major = lib::Major{*major};
  return d;
}

TEST_F(PagesTest, HomeListsTheNewestHundredMajorsWithoutTheLeftOutKind) {
  auto reply = client().get("/?x=1");
  ASSERT_EQ(reply.status, 200) << reply.describe();
  EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
  // The 110 newest public majors are A's 120 … 11 (B's newer records of A's titles are minors); every 20th is
  // of kind 伦理片, and the list stops at 100.
  std::vector<std::string> expected;
  for (int n = 120; n >= 1 && expected.size() < 100; --n) {
    if (n % 20 != 0) expected.push_back(catalogue_title(n));
  }
  EXPECT_EQ(card_titles(reply.body), expected);
  EXPECT_EQ(window_title(reply.body), "Tarn");
  // The page's own address whatever was asked: the sign-in link carries "/".
  EXPECT_NE(reply.body.find(R"(href="/auth/?next=/")"), std::string::npos);
}

TEST_F(PagesTest, HideShowAndMergeShowOnTheNextHomeRequest) {
  const RecordId newest = catalogue_->major_ids.at(catalogue_title(119));
  const RecordId next = catalogue_->major_ids.at(catalogue_title(118));
  auto titles = [&] { return card_titles(client().get("/").body); };
  ASSERT_EQ(titles().front(), catalogue_title(119));

  lib::Detail record = get_record(newest);
  record.custom = 1;
  update_record(record);
  EXPECT_EQ(titles().front(), catalogue_title(118));

  record.custom = 3;
  update_record(record);
  EXPECT_EQ(titles().front(), catalogue_title(119));

  record.meta.major = lib::Major{next.text()};
  update_record(record);
  auto merged = titles();
  EXPECT_EQ(merged.front(), catalogue_title(118));
  EXPECT_EQ(std::ranges::count(merged, catalogue_title(119)), 0);

  record.meta.major.reset();
  update_record(record);
  EXPECT_EQ(titles().front(), catalogue_title(119));
}

TEST_F(PagesTest, DetailOfAMajorShowsWhatItsMinorBrings) {
  const std::string id = id_of(catalogue_title(1));
  auto reply = client().get("/vod/detail/?id=" + id);
  ASSERT_EQ(reply.status, 200) << reply.describe();
  EXPECT_EQ(window_title(reply.body), "影片001 详情 - Tarn");
  // The summary is escaped once, its line break a <br>.
  EXPECT_NE(reply.body.find("第1部影片的简介。<br>它说：&#34;好看&#34; &amp; &#39;x&#39; &lt; 五"), std::string::npos);
  // A's own channels and B's, in weight order: 高清 (9), 备用 (7), 云播 (5); the download list has no code.
  EXPECT_EQ(all_of(reply.body, R"re(<h3>([^ <]*) <small>)re"), (std::vector<std::string>{"高清", "备用", "云播"}));
  EXPECT_NE(reply.body.find(fmt::format("/vod/play/?id={}&amp;ch=bhd&amp;ep=2", id)), std::string::npos);
  // The finished memo of the minor wins.
  EXPECT_NE(reply.body.find("<dd>已完结</dd>"), std::string::npos);
}

TEST_F(PagesTest, DetailRedirectsToTheCanonicalIdOfTheShownRecord) {
  const std::string id = id_of(catalogue_title(2));
  struct Case {
    std::string asked;
    std::string location;
  };
  const Case cases[] = {
      {upper(id), "?id=" + id},
      {"{" + id + "}", "?id=" + id},
      {"urn:uuid:" + id, "?id=" + id},
      {minor_id_of(catalogue_title(2)), "?id=" + id},
  };
  for (const auto& c : cases) {
    auto reply = client().get("/vod/detail/?id=" + c.asked);
    EXPECT_EQ(reply.status, 308) << c.asked << ": " << reply.describe();
    EXPECT_EQ(reply.header("location"), c.location) << c.asked;
    EXPECT_EQ(reply.body, "");
  }
}

TEST_F(PagesTest, DetailFailures) {
  lib::Detail hidden = fixture_record("隐藏");
  hidden.custom = 1;
  hidden = insert_record(hidden);
  struct Case {
    std::string target;
    int status;
    std::string body_holds;
  };
  const Case cases[] = {
      {"/vod/detail/?id=" + new_record_id_text(), 404, "<html"},
      {"/vod/detail/?id=" + hidden.id.text(), 404, "<html"},
      {"/vod/detail/?id=abc", 500, RecordId::parse("abc").error().text()},
      {"/vod/detail/", 400, "Failed to deserialize query string: missing field `id`"},
  };
  for (const auto& c : cases) {
    auto reply = client().get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target << ": " << reply.describe();
    EXPECT_NE(reply.body.find(c.body_holds), std::string::npos) << c.target << ": " << reply.describe();
  }
}

TEST_F(PagesTest, ChainOfTwentyFiveEndsAtTheTwentyFirstRecord) {
  std::vector<lib::Detail> chain;
  for (int i = 0; i < 25; ++i) chain.push_back(fixture_record(fmt::format("链{}", i)));
  for (int i = 0; i + 1 < 25; ++i) chain[i].meta.major = lib::Major{chain[i + 1].id.text()};
  for (auto& record : chain) insert_record(record);

  auto reply = client().get("/vod/detail/?id=" + chain[0].id.text());
  EXPECT_EQ(reply.status, 308) << reply.describe();
  EXPECT_EQ(reply.header("location"), "?id=" + chain[20].id.text());
  EXPECT_TRUE(
      program_->wait_for_error_text(fmt::format("The chain of major is too long: 链20 {}", chain[20].id.text())));
  // Asked for itself, the 21st record starts a chain of its own, which reaches the top.
  reply = client().get("/vod/detail/?id=" + chain[20].id.text());
  EXPECT_EQ(reply.status, 308) << reply.describe();
  EXPECT_EQ(reply.header("location"), "?id=" + chain[24].id.text());
  EXPECT_EQ(client().get("/vod/detail/?id=" + chain[24].id.text()).status, 200);
}

TEST_F(PagesTest, RecordNamingItselfAsMajorIsRepairedAndShown) {
  lib::Detail self = fixture_record("自指");
  self.meta.major = lib::Major{self.id.text()};
  insert_record(self);
  auto reply = client().get("/vod/detail/?id=" + self.id.text());
  EXPECT_EQ(reply.status, 200) << reply.describe();
  EXPECT_FALSE(get_record(self.id).meta.major);
}

TEST_F(PagesTest, PlayRedirectChainOfAMinorEndsOnTheMajorsFirstEpisode) {
  const std::string minor = minor_id_of(catalogue_title(3));
  const std::string major = id_of(catalogue_title(3));
  HttpClient http = client();
  const std::pair<int, std::string> hops[] = {
      {303, "?id=" + minor + "&ch=hd&ep=0"},
      {308, "?id=" + minor + "&ch=hd&ep=1"},
      {308, "?id=" + major + "&ch=hd&ep=1"},
  };
  std::string target = "/vod/play/?id=" + minor + "&ch=&ep=0";
  for (const auto& [status, location] : hops) {
    auto reply = http.get(target);
    ASSERT_EQ(reply.status, status) << target << ": " << reply.describe();
    ASSERT_EQ(reply.header("location"), location) << target;
    target = "/vod/play/" + location;
  }
  auto page = http.get(target);
  ASSERT_EQ(page.status, 200) << page.describe();
  EXPECT_EQ(window_title(page.body), "影片003 第1集 - Tarn");
  EXPECT_NE(page.body.find("hls/index.m3u8?a=3\\u0026e=1"), std::string::npos);
}

TEST_F(PagesTest, PlayNormalisesTheAddress) {
  const std::string id = id_of(catalogue_title(4));
  struct Case {
    std::string query;
    int status;
    std::string location;
  };
  const Case cases[] = {
      {"id=" + id + "&ch=hd&ep=3", 200, ""},
      {"id=" + id + "&ch=hd&ep=99", 303, "?id=" + id + "&ch=hd&ep=3"},
      {"id=" + id + "&ch=yun&ep=1", 200, ""},
      // A channel the record lacks: the heaviest it has (hd 9 before bhd 7 and yun 5).
      {"id=" + id + "&ch=zz&ep=2", 303, "?id=" + id + "&ch=hd&ep=2"},
      {"id=" + upper(id) + "&ch=hd&ep=2", 308, "?id=" + id + "&ch=hd&ep=2"},
      {"id=" + new_record_id_text() + "&ch=hd&ep=1", 404, ""},
      // Decided before any record: also for an id that names none, and any text travels encoded.
      {"id=nothing&ch=hd&ep=0", 308, "?id=nothing&ch=hd&ep=1"},
      {"id=%7Bx%7D&ch=a%0D%0ASet-Cookie:%20id=1&ep=0", 308, "?id=%7Bx%7D&ch=a%0D%0ASet-Cookie%3A%20id%3D1&ep=1"},
      {"id=urn:uuid:x&ch=a%26ep%3D5%23&ep=0", 308, "?id=urn%3Auuid%3Ax&ch=a%26ep%3D5%23&ep=1"},
      {"id=x&ch=&ep=7", 303, "?id=x&ch=hd&ep=7"},
  };
  for (const auto& c : cases) {
    auto reply = client().get("/vod/play/?" + c.query);
    EXPECT_EQ(reply.status, c.status) << c.query << ": " << reply.describe();
    if (!c.location.empty()) {
      EXPECT_EQ(reply.header("location"), c.location) << c.query;
      EXPECT_TRUE(reply.headers_named("set-cookie").empty()) << c.query;
    }
  }
}

TEST_F(PagesTest, SearchPagesThroughTheMatches) {
  struct Case {
    std::string query;
    std::size_t results;
    std::string next;  // the next page's link, or none
    std::string prev;
  };
  // A's 120 titles match "影片"; B's records of the same titles are minors and never listed.
  const Case cases[] = {
      {"kw=%E5%BD%B1%E7%89%87", 20, "o=20", ""},
      {"kw=%E5%BD%B1%E7%89%87&o=40", 20, "o=60", "o=20"},
      {"kw=%E5%BD%B1%E7%89%87&o=110", 10, "", "o=90"},
      {"kw=%E5%BD%B1%E7%89%87&o=10", 20, "o=30", "o=0"},
      {"kw=%E5%BD%B1%E7%89%87020", 1, "", ""},
      {"kw=%E4%B9%99%E7%89%87", 3, "", ""},
      {"kw=nothing", 0, "", ""},
  };
  for (const auto& c : cases) {
    auto reply = client().get("/vod/search/?" + c.query);
    ASSERT_EQ(reply.status, 200) << c.query << ": " << reply.describe();
    EXPECT_EQ(card_titles(reply.body).size(), c.results) << c.query;
    auto links = all_of(reply.body, R"re(<a class="button" href="/vod/search/\?kw=[^&"]*&amp;(o=\d+)">)re");
    std::vector<std::string> expected;
    if (!c.prev.empty()) expected.push_back(c.prev);
    if (!c.next.empty()) expected.push_back(c.next);
    EXPECT_EQ(links, expected) << c.query;
  }
  // The kind filter of the home page does not apply here; the page title is the keyword as sent.
  auto reply = client().get("/vod/search/?kw=%20%E5%BD%B1%E7%89%87020");
  EXPECT_EQ(window_title(reply.body), " 影片020 - Tarn");
  EXPECT_NE(reply.body.find("伦理片"), std::string::npos);
}

TEST_F(PagesTest, SearchFailures) {
  auto reply = client().get("/vod/search/?o=20");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "Failed to deserialize query string: missing field `kw`");
  reply = client().get("/vod/search/?kw=a&o=18446744073709551615");
  EXPECT_EQ(reply.status, 500) << reply.describe();
  EXPECT_EQ(reply.body, "out of range integral type conversion attempted");
}

// A keyword over 1,000 bytes is not searched; the page says why, under the site's header and its search box
// holding the keyword, as it does for a search out of time. 1,000 bytes are still searched.
TEST_F(PagesTest, SearchKeywordTooLongShowsTheMessage) {
  struct Case {
    std::size_t bytes;
    bool too_long;
  };
  for (const Case& c : {Case{1001, true}, Case{4000, true}, Case{1000, false}}) {
    const std::string keyword(c.bytes, 'k');
    auto reply = client().get("/vod/search/?kw=" + keyword);
    ASSERT_EQ(reply.status, 200) << c.bytes << " bytes: " << reply.describe();
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.body.find(R"(<p class="notice">关键词过长</p>)") != std::string::npos, c.too_long) << c.bytes;
    EXPECT_NE(reply.body.find(R"(<header class="topbar">)"), std::string::npos) << c.bytes;
    EXPECT_NE(reply.body.find(R"(<input type="search" name="kw" value=")" + keyword + "\""), std::string::npos)
        << c.bytes;
    EXPECT_TRUE(card_titles(reply.body).empty());
  }
}

TEST_F(PagesTest, SearchOutOfTimeShowsTheMessage) {
  // A program on the same files whose searches pause before their first step for longer than the public
  // search's 1,000 ms budget: however fast the machine, the query is out of time before the engine starts,
  // and its scan of every title (a word no title holds) runs far more steps than the engine makes between
  // two looks at the deadline.
  Program delayed({.dir = dir_->path(), .env = {{"TARN_TEST_SEARCH_DELAY_MS", "1100"}}});
  auto reply = delayed.client().get("/vod/search/?kw=no-such-title");
  ASSERT_EQ(reply.status, 200) << reply.describe();
  EXPECT_NE(reply.body.find("搜索结果过多，请使用更精确的关键词。"), std::string::npos);
  EXPECT_TRUE(card_titles(reply.body).empty());
  // Without the pause the same search answers in time, with nothing found.
  reply = client().get("/vod/search/?kw=no-such-title");
  ASSERT_EQ(reply.status, 200) << reply.describe();
  EXPECT_EQ(reply.body.find("搜索结果过多"), std::string::npos);
}

// Searches do not wait for each other and pages do not wait for them: in a program whose searches are held
// before their first step far longer than the harness waits for anything, two searches both begin and the
// home page (read by the video worker) answers while they are held. The program is killed at the end.
TEST_F(PagesTest, HeldSearchesHoldUpNeitherEachOtherNorThePages) {
  Program held({.dir = dir_->path(), .env = {{"TARN_TEST_SEARCH_DELAY_MS", "600000"}}});
  std::vector<std::thread> searches;
  for (std::string keyword : {"held-one", "held-two"}) {
    searches.emplace_back([&held, keyword] {
      try {
        held.client().get("/vod/search/?kw=" + keyword);
      } catch (const std::exception&) {
        // The program was killed under the held search.
      }
    });
  }
  EXPECT_TRUE(held.wait_for_error_text("Begin searching detail `held-one`"));
  EXPECT_TRUE(held.wait_for_error_text("Begin searching detail `held-two`"));
  auto home = held.client().get("/");
  EXPECT_EQ(home.status, 200) << home.describe();
  EXPECT_EQ(card_titles(home.body).size(), 100u);
  held.signal(SIGKILL);
  for (auto& search : searches) search.join();
}

}  // namespace
}  // namespace tarn::web::testing
