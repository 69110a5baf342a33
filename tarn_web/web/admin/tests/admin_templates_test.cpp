// The built-in site settings, users and log templates, rendered by the real admin render helper.
#include <gtest/gtest.h>

#include "tarn_web/web/prelude/lua_helpers.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/templates/builtin.hpp"

namespace tarn::web {
namespace {

// Shared page data for a signed-in super admin with all three role flags set. The sign-in,
// sign-out and sign-up links end with the given current URL, e.g. "/admin/site/" gives
// "/auth/?next=/admin/site/".
Com admin_com(std::string title, std::string current) {
  return Com{.site = {.title = "Tarn"},
             .title = std::move(title),
             .user = {.signed_in = true, .is_super_admin = true, .is_admin = true},
             .urls = {.admin = "/admin/",
                      .my = "/my/",
                      .current = current,
                      .sign_in = "/auth/?next=" + current,
                      .sign_out = "/sign-out/?next=" + current,
                      .sign_up = "/auth/?a=sign_up&next=" + current,
                      .sign_out_home = "/sign-out/"}};
}

// Renders synchronously. On failure the expectation records the error text and the empty string
// returned makes every later check on the page fail, instead of dereferencing an error.
std::string render(std::string_view name, const std::string& text, PageData data) {
  auto html = render_admin_page_now(BuiltinBase::Admin, name, text, data);
  EXPECT_TRUE(html) << html.error().text();
  return html ? *html : "";
}

bool has(const std::string& html, std::string_view part) { return html.find(part) != std::string::npos; }

// The search restarts one character past each match's start, so overlapping matches count, e.g.
// "aa" in "aaa" gives 2. The tests use it to see the paging links exactly twice.
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

class AdminTemplates : public ::testing::Test {
 protected:
  // Dates in these pages are written at UTC+08:00.
  void SetUp() override {
    // An offset of 8 * 3600 = 28800 seconds, so a timestamp of 0 prints as 1970-01-01 08:00:00.
    set_utc_offset_source([]() -> std::optional<std::int32_t> { return 8 * 3600; });
  }
  // Clearing the source keeps the fixed offset from leaking into other tests.
  void TearDown() override { set_utc_offset_source(nullptr); }
};

TEST_F(AdminTemplates, SiteFormShowsTheTitleEscapedAndTheSwitch) {
  // Both states of the sign-up switch, since the checkbox markup differs between them.
  for (bool on : {true, false}) {
    SiteSettingPage page{.com = admin_com("站点设置", "/admin/site/"), .sign_up_enabled = on};
    // The title holds a quote, angle brackets and an ampersand, which should come out as &#34;,
    // &lt;, &gt; and &amp; in both the <title> and the input value.
    page.com.site.title = R"(My "<Site>" & co)";
    std::string html = render("site.html", builtin::site_html, page);
    EXPECT_TRUE(has(html, R"(<title>站点设置 - My &#34;&lt;Site&gt;&#34; &amp; co</title>)")) << html;
    EXPECT_TRUE(has(html, R"(<form class="site-form" action="" method="POST">)"));
    EXPECT_TRUE(has(html, R"(站点标题：<input type="text" name="title" value="My &#34;&lt;Site&gt;&#34; &amp; co">)"));
    // Exactly one of the two checkbox forms appears for each state: checked when on, plain when
    // off.
    EXPECT_EQ(has(html, R"(name="sign_up_enabled" value="true" checked="checked">)"), on);
    EXPECT_EQ(has(html, R"(name="sign_up_enabled" value="true">)"), !on);
    EXPECT_TRUE(has(html, "开放注册："));
    EXPECT_TRUE(has(html, R"(<button type="submit">提交</button>)"));
    EXPECT_FALSE(has(html, "<Site>"));
  }
}

TEST_F(AdminTemplates, UsersPageMarksRolesAndCarriesTheTokenOnTheSwitch) {
  UserListPage page{.com = admin_com("用户管理", "/admin/user/?o=20"),
                    .users = {{.username = "chief1", .nickname = "<b>C</b>", .created = 0, .visited = 1000, .role = 1},
                              {.username = "helper", .nickname = "H", .created = 0, .visited = 0, .role = 2},
                              {.username = "member", .nickname = "M", .created = 0, .visited = 0, .role = 0},
                              {.username = "banned", .nickname = "B", .created = 0, .visited = 0, .role = 4}},
                    .offset_prev = 0,
                    .offset_next = 40,
                    .sign_up_enabled = true,
                    .link_token = "0123abcd"};
  std::string html = render("user.html", builtin::user_html, page);
  // The switch link carries the opposite value and the token, with the & escaped as &amp; inside
  // the attribute.
  EXPECT_TRUE(has(html, R"(开放注册中<a href="?sign_up_enabled=false&amp;token=0123abcd">点此禁止注册</a>)")) << html;
  EXPECT_TRUE(has(html, R"(<div class="user-row role-super-admin" title="超级管理员">)"));
  EXPECT_TRUE(has(html, R"(<div class="user-row role-admin" title="管理员">)"));
  EXPECT_TRUE(has(html, R"(<div class="user-row role-banned" title="禁止登录">)"));
  EXPECT_TRUE(has(
      html,
      R"(<div class="user-row"><div class="user-check"><input type="checkbox" name="names" value="member" form="users-form">)"));
  EXPECT_TRUE(has(html, R"(<div title="&lt;b&gt;C&lt;/b&gt;">&lt;b&gt;C&lt;/b&gt;</div>)"));
  // A visited value of 1000 shows as 08:00:01, i.e. one second after the epoch at UTC+08:00.
  EXPECT_TRUE(has(html, R"(<div title="1970-01-01 08:00:01">1970-01-01 08:00:01</div>)"));
  EXPECT_FALSE(has(html, "<b>C"));
  // The action list, empty first and selected.
  EXPECT_TRUE(has(html,
                  "<select name=\"action\">\n<option value=\"\" selected></option>\n"
                  "<option value=\"ban\">禁止登录</option>\n<option value=\"subscriber\">设为普通账号</option>\n"
                  "<option value=\"admin\">设为管理员</option>\n<option value=\"super_admin\">设为超级管理员</option>\n"
                  "<option value=\"delete\">删除账号（不可恢复）</option>\n</select>"));
  // Previous offset 0 and next offset 40 become ?o=0 and ?o=40, and the whole paging run appears
  // twice.
  EXPECT_EQ(count_of(html, R"(<a href=".">首页</a><a href="?o=0">上一页</a><a href="?o=40">下一页</a>)"), 2u);

  page.sign_up_enabled = false;
  // An offset_next of 0 means no next page, so the paging ends after the previous-page link and
  // the rendered text lacks the next-page word.
  page.offset_next = 0;
  page.users.clear();
  html = render("user.html", builtin::user_html, page);
  EXPECT_TRUE(has(html, R"(<a href="?sign_up_enabled=true&amp;token=0123abcd">点此开放注册</a>禁止注册中)"));
  EXPECT_EQ(count_of(html, R"(<a href=".">首页</a><a href="?o=0">上一页</a></p>)"), 2u);
  EXPECT_FALSE(has(html, "下一页"));
  EXPECT_FALSE(has(html, "name=\"names\""));
}

TEST_F(AdminTemplates, LogPageKeepsTheKeywordThroughItsLinks) {
  // Levels 5 to 1 map to TRACE, DEBUG, INFO, WARN and ERROR; levels 0 and 6 get an empty level
  // cell, hence the count of 2 below.
  LogPage page{.com = admin_com("日志", "/admin/log/?kw=a"),
               .logs = {{.id = 9, .created = 0, .level = 5, .msg = "<script>x</script>"},
                        {.id = 8, .created = 0, .level = 4, .msg = "d"},
                        {.id = 7, .created = 0, .level = 3, .msg = "i"},
                        {.id = 6, .created = 0, .level = 2, .msg = "w"},
                        {.id = 5, .created = 0, .level = 1, .msg = "e"},
                        {.id = 4, .created = 0, .level = 0, .msg = "none"},
                        {.id = 3, .created = 0, .level = 6, .msg = "none"}},
               .kw = R"(a<"&b c%_)",
               .offset_prev = 50,
               .offset_next = 150};
  std::string html = render("log.html", builtin::log_html, page);
  // Inside the search input's value the keyword is HTML-escaped only; in the links below it is
  // percent-encoded instead.
  EXPECT_TRUE(has(html, R"x(value="a&lt;&#34;&amp;b c%_" onfocus="this.select()">)x")) << html;
  EXPECT_TRUE(has(html, R"(<form class="search-bar" method="GET" action=".">)"));
  // In the links < becomes %3C, " %22, & %26, space %20 and % %25, while _ stays as is.
  std::string kw = "kw=a%3C%22%26b%20c%25_";
  std::string links = "<a href=\"?" + kw + "\">首页</a><a href=\"?" + kw + "&amp;o=50\">上一页</a><a href=\"?" + kw +
                      "&amp;o=150\">下一页</a>";
  EXPECT_EQ(count_of(html, links), 2u) << links;
  EXPECT_TRUE(has(html, R"(<div class="log-msg">&lt;script&gt;x&lt;/script&gt;</div>)"));
  EXPECT_FALSE(has(html, "<script>x"));
  EXPECT_TRUE(
      has(html, R"(<div class="log"><div class="log-id">9</div><div class="log-crt">1970-01-01 08:00:00</div>)"));
  for (std::string level : {R"(<span class="lvl-t">TRACE</span>)", R"(<span class="lvl-d">DEBUG</span>)",
                            R"(<span class="lvl-i">INFO</span>)", R"(<span class="lvl-w">WARN</span>)",
                            R"(<span class="lvl-e">ERROR</span>)"})
    EXPECT_EQ(count_of(html, level), 1u) << level;
  EXPECT_EQ(count_of(html, R"(<div class="log-lvl"></div>)"), 2u);
  EXPECT_TRUE(has(html, R"(<div id="back-to-top">)"));

  page.kw = "";
  page.offset_prev = 0;
  page.offset_next = 0;
  page.logs.clear();
  html = render("log.html", builtin::log_html, page);
  // With an empty keyword the links drop kw=, so the first page is "." and the previous one
  // "?o=0".
  EXPECT_EQ(count_of(html, R"(<div class="paging"><a href=".">首页</a><a href="?o=0">上一页</a></div>)"), 2u);
  EXPECT_FALSE(has(html, "下一页"));
  EXPECT_FALSE(has(html, "class=\"log\""));
}

}  // namespace
}  // namespace tarn::web
