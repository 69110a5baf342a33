// The default theme (templates/default) rendered through the real render job and helpers with the fixture
// data: every page renders, every value is escaped in the context it lands in, crawled addresses reach
// href and src only when they are web addresses, and every page carries the account links.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tarn_web/db/web/site_info.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/prelude/testing/page_fixtures.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web {
namespace {

namespace fs = std::filesystem;
using namespace tarn::web::testing;

const std::string media = "http://media.test/";

// The theme copied below a fresh working folder, as the program reads it ("templates/default").
class DefaultTheme : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::create_directories(dir_.path() / "templates");
    fs::copy(fs::path(TARN_SOURCE_DIR) / "templates" / "default", dir_.path() / "templates" / "default",
             fs::copy_options::recursive);
    fs::current_path(dir_.path());
    replace_site_info({"Tarn 影视", "default", {}});
  }
  void TearDown() override { fs::current_path(old_); }

  std::string render(const std::string& page, PageData data) {
    auto html = render_public_page_now("templates/default", page, data);
    EXPECT_TRUE(html.has_value()) << page << ": " << (html ? "" : html.error().text());
    return html.value_or("");
  }

  tarn::testing::TempDir dir_;
  fs::path old_;
};

bool has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

// A card's kinds: a crawled list with any of its separators, or one item, read the same way.
TEST_F(DefaultTheme, ACardJoinsItsKindsWhateverTheirSeparators) {
  const std::pair<std::string, std::string> cases[] = {
      {"剧情", "剧情"},
      {"  剧情 ", "剧情"},
      {"", ""},
      {"   ", ""},
      {"纪录片,自然,历史", "纪录片 · 自然 · 历史"},
      {"纪录片，自然、历史/人文", "纪录片 · 自然 · 历史 · 人文"},
      {" 动作 , ,科幻,", "动作 · 科幻"},
      {"アニメ", "アニメ"},  // its lead bytes are a separator's, and it has none
      {"Ｓ级", "Ｓ级"},
      {"<b>&", "&lt;b&gt;&amp;"},
  };
  for (const auto& [kind, shown] : cases) {
    IndexPage page = fixture_index_page(1, media);
    page.vod_lists.last_updated.front().kind = kind;
    std::string home = render("index.html", PageData(std::move(page)));
    EXPECT_TRUE(has(home, "<p class=\"card-meta\">" + shown + "</p>")) << "kind \"" << kind << "\"";
  }
}

User user_with_role(Role role) {
  User user;
  user.username = "u";
  user.role = role;
  return user;
}

TEST_F(DefaultTheme, EveryPageEscapesEachValueOnceInItsContext) {
  std::string home = render("index.html", fixture_index_page(110, media));
  EXPECT_TRUE(has(home, "&lt;b&gt;粗体&lt;/b&gt;&amp;&#34;引号&#34; &lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_FALSE(has(home, "<script>alert(1)"));
  EXPECT_FALSE(has(home, "javascript:"));
  EXPECT_TRUE(has(home, "<img src=\"http://media.test/poster/1.svg\""));
  EXPECT_TRUE(has(home, "href=\"/vod/detail/?id=0190a0b0-0001-8000-8000-000000000001\""));
  EXPECT_TRUE(has(home, "<title>Tarn 影视</title>"));
  EXPECT_TRUE(has(home, "<p class=\"card-meta\">纪录片 · 自然 · 历史</p>"));
  EXPECT_TRUE(has(home, "最新 110 部"));

  std::string detail = render("vod/detail.html", fixture_detail_page(media));
  EXPECT_TRUE(has(detail, "<br>&lt;i&gt;不是标签&lt;/i&gt; &amp; 更多"));
  // Episode links say they are clicks, for the play page to start at once.
  EXPECT_TRUE(has(detail,
                  "href=\"/vod/play/?id=0190a0b0-0001-8000-8000-000000000001&amp;ch=hd&amp;ep=12"
                  "&amp;autoplay=1\""));
  EXPECT_TRUE(has(detail,
                  "href=\"/vod/play/?id=0190a0b0-0001-8000-8000-000000000001&amp;ch=bad&amp;ep=2"
                  "&amp;autoplay=1\""));
  EXPECT_TRUE(has(detail, "https://movie.douban.com/subject/35076714/"));
  EXPECT_TRUE(has(detail, "<title>山海情 详情 - Tarn 影视</title>"));

  std::string play = render("vod/play.html", fixture_play_page(media, "hd", 2));
  EXPECT_TRUE(has(play, R"(window.TARN_PLAY = { url: "http://media.test/hls/index.m3u8", next: "/vod/play/?id=)"
                        R"(0190a0b0-0001-8000-8000-000000000001\u0026ch=hd\u0026ep=3\u0026autoplay=1" };)"))
      << play;
  EXPECT_TRUE(has(play,
                  "class=\"playing\" aria-current=\"page\" href=\"/vod/play/?id=0190a0b0-0001-8000-8000-"
                  "000000000001&amp;ch=hd&amp;ep=2&amp;autoplay=1\""));
  EXPECT_TRUE(has(play, "/statics/js/hls.light.min.js"));

  for (auto [ch, ep] : {std::pair<std::string, int>{"bad", 1}, {"bad", 2}}) {
    std::string bad = render("vod/play.html", fixture_play_page(media, ch, ep));
    EXPECT_FALSE(has(bad, "=\"javascript:")) << ep;
    EXPECT_FALSE(has(bad, "=\"ftp:")) << ep;
    EXPECT_FALSE(has(bad, "TARN_PLAY")) << ep;
    EXPECT_FALSE(has(bad, "<video")) << ep;
    EXPECT_TRUE(has(bad, ep == 1 ? "<code>javascript:alert(1)</code>" : "<code>ftp://x/y.m3u8</code>")) << ep;
  }
  std::string odd_ch = render("vod/play.html", fixture_play_page(media, "a\"&<", 1));
  EXPECT_TRUE(has(odd_ch, "这一集的播放地址不能在网页中播放"));
}

TEST_F(DefaultTheme, SearchPagesLinkTheirNeighbours) {
  std::string first = render("vod/search.html", fixture_search_page(media, "山 海&", 0, 45));
  EXPECT_TRUE(has(first, "<span class=\"button disabled\">上一页</span>"));
  EXPECT_TRUE(has(first, "href=\"/vod/search/?kw=%E5%B1%B1%20%E6%B5%B7%26&amp;o=20\">下一页"));
  EXPECT_TRUE(has(first, "value=\"山 海&amp;\""));
  EXPECT_TRUE(has(first, "第 1 页"));
  std::string last = render("vod/search.html", fixture_search_page(media, "山 海&", 40, 45));
  EXPECT_TRUE(has(last, "href=\"/vod/search/?kw=%E5%B1%B1%20%E6%B5%B7%26&amp;o=20\">上一页"));
  EXPECT_TRUE(has(last, "<span class=\"button disabled\">下一页</span>"));
  EXPECT_TRUE(has(last, "第 3 页"));
  std::string none = render("vod/search.html", fixture_search_page(media, "<无>", 0, 0));
  EXPECT_TRUE(has(none, "没有找到与“&lt;无&gt;”相关的视频"));
  EXPECT_TRUE(has(none, "<a class=\"button\" href=\"/\">看看最近更新</a>"));
  EXPECT_FALSE(has(none, "class=\"pager\""));
}

// The heading names a long keyword by its first 20 characters, counted in characters, not bytes, and cut
// before an escape; the search box keeps it whole.
TEST_F(DefaultTheme, SearchHeadingCutsALongKeywordShort) {
  const std::string twenty = "山海情" + std::string(16, 'a') + "&";
  struct Case {
    std::string kw, heading;
  } cases[] = {
      {twenty, "山海情" + std::string(16, 'a') + "&amp;"},
      {twenty + "<b>", "山海情" + std::string(16, 'a') + "&amp;…"},
      {std::string(400, 'k'), std::string(20, 'k') + "…"},
      {"长", "长"},
  };
  for (const auto& c : cases) {
    std::string page = render("vod/search.html", fixture_search_page(media, c.kw, 0, 0));
    EXPECT_TRUE(has(page, "<h1>搜索：" + c.heading + "</h1>")) << c.kw;
  }
  const std::string long_kw(400, 'k');
  EXPECT_TRUE(has(render("vod/search.html", fixture_search_page(media, long_kw, 0, 0)), "value=\"" + long_kw + "\""));
}

// An empty keyword matches every title: the page asks for a keyword rather than list them.
TEST_F(DefaultTheme, SearchWithoutKeywordAsksForOne) {
  std::string empty = render("vod/search.html", fixture_search_page(media, "", 0, 45));
  EXPECT_TRUE(has(empty, "请输入片名或别名"));
  EXPECT_TRUE(has(empty, "<h1>搜索</h1>"));
  EXPECT_FALSE(has(empty, "class=\"card\""));
  EXPECT_FALSE(has(empty, "class=\"pager\""));
  EXPECT_FALSE(has(empty, "没有找到"));
  // The box holds no more than the program accepts: 1,000 bytes of UTF-8 at 3 bytes to a UTF-16 unit.
  EXPECT_TRUE(has(empty, "maxlength=\"333\""));
}

// A channel whose title is its own code is named by its place among the lists shown; the code is its tooltip.
TEST_F(DefaultTheme, ChannelsWithoutTitleAreNamedByTheirPlace) {
  for (const auto& [file, data] : {std::pair<std::string, PageData>{"vod/detail.html", fixture_detail_page(media)},
                                   {"vod/play.html", fixture_play_page(media, "ffm3u8", 1)}}) {
    std::string html = render(file, data);
    EXPECT_TRUE(has(html, "<h3 title=\"ffm3u8\">线路 5 <small>")) << file;
    EXPECT_TRUE(has(html, "<h3>高清线路 <small>")) << file;
    EXPECT_FALSE(has(html, ">ffm3u8")) << file;
  }
}

TEST_F(DefaultTheme, EveryPageCarriesTheAccountLinks) {
  struct Viewer {
    std::optional<User> user;
    std::vector<std::string> present, absent;
  };
  const Viewer viewers[] = {
      {std::nullopt,
       {">登录</a>", ">注册</a>"},
       {">管理</a>", ">账号</a>", ">登出</a>", "退出登录</a>", "账号管理</a>"}},
      {user_with_role(Role::Subscriber),
       {">账号</a>", ">登出</a>", "账号管理</a>", "退出登录</a>"},
       {">管理</a>", ">登录</a>", ">注册</a>"}},
      {user_with_role(Role::Admin),
       {">管理</a>", ">账号</a>", ">登出</a>", "账号管理</a>", "退出登录</a>"},
       {">登录</a>", ">注册</a>"}},
      {user_with_role(Role::Banned), {">登录</a>", ">注册</a>"}, {">管理</a>", "退出登录</a>", "账号管理</a>"}},
  };
  for (const auto& viewer : viewers) {
    const std::pair<std::string, PageData> pages[] = {
        {"index.html", fixture_index_page(3, media, viewer.user)},
        {"vod/detail.html", fixture_detail_page(media, viewer.user)},
        {"vod/play.html", fixture_play_page(media, "sd", 1, viewer.user)},
        {"vod/search.html", fixture_search_page(media, "x", 0, 3, viewer.user)},
        {"error/err_404.html", fixture_not_found_page("/no/such/?a=1&b=2", viewer.user)},
    };
    for (const auto& [file, data] : pages) {
      std::string html = render(file, data);
      std::string who = viewer.user ? role_name(viewer.user->role) : "visitor";
      for (const auto& part : viewer.present) EXPECT_TRUE(has(html, part)) << file << " " << who << ": " << part;
      for (const auto& part : viewer.absent) EXPECT_FALSE(has(html, part)) << file << " " << who << ": " << part;
    }
  }
  std::string not_found = render("error/err_404.html", fixture_not_found_page("/no/such/?a=1&b=2"));
  EXPECT_TRUE(has(not_found, "href=\"/auth/?next=/no/such/%3Fa=1%26b=2\""));
  std::string signed_in =
      render("error/err_404.html", fixture_not_found_page("/no/such/?a=1&b=2", user_with_role(Role::Subscriber)));
  // The sign-out carries the session's link token before the return path.
  EXPECT_TRUE(std::regex_search(signed_in,
                                std::regex(R"(href="/sign-out/\?token=[0-9a-f]{32}&amp;next=/no/such/%3Fa=1%26b=2")")))
      << signed_in;
}

}  // namespace
}  // namespace tarn::web
