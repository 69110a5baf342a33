// The two render helpers: the built-in bases (navigation, window title, the bold-link script, the account
// base's admin row), every built-in template rendered with data, the failure table, and the public helper
// end to end with the real web worker (an edited file shows at the next render; a stored template name that
// is not one plain folder name renders from templates/default).
#include "tarn_web/web/prelude/render.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tarn_web/db/web/site_info.hpp"
#include "tarn_web/web/prelude/testing/page_fixtures.hpp"
#include "tarn_web/web/prelude/tests/render_support.hpp"
#include "tarn_web/web/templates/builtin.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web {
namespace {

namespace fs = std::filesystem;
using testing::text_or_error;

// A page of the admin area as later pages write theirs: in a sub-folder, reaching the base and the partial
// through "../".
const std::string admin_page =
    "{| extend(\"../base.html\") |}{| block content |}<p>正文</p>{| include(\"../back_to_top.html\") |}"
    "{| end block content |}";
// Sits at the top level as "account.html", so it reaches its base without "../".
const std::string account_page = "{| extend(\"base.html\") |}{| block content |}<p>账号</p>{| end block content |}";

// Builds the page's common data for the given current address and title and renders it under a
// built-in base. With a role, the session holds a user of that role; without one, it holds no
// user. The Account base takes account_page as "account.html"; every other base takes admin_page
// as "vod/index.html". The result is the HTML or "error: …" text.
std::string render_admin(const std::string& current, const std::string& title, std::optional<std::int16_t> role = {},
                         BuiltinBase base = BuiltinBase::Admin) {
  // The angle brackets in the title let tests check that it is escaped, as &lt;站&gt;, wherever it
  // lands.
  replace_site_info({"影视<站>", "default", {}});
  std::optional<User> user;
  if (role) {
    user.emplace();
    user->role = static_cast<Role>(*role);
  }
  const bool account = base == BuiltinBase::Account;
  return text_or_error(
      render_admin_page_now(base, account ? "account.html" : "vod/index.html", account ? account_page : admin_page,
                            PageData(NotFoundPage{build_com(current, testing::fixture_session(user), title)})));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Only on the two video lists (/admin/vod/ and /admin/vod/crawled/) do both list links carry the
// current query, with & written as &amp;. For example, "/admin/vod/?kw=x&o=20" gives
// "/admin/vod/crawled/?kw=x&amp;o=20". A bare "?" or any other page, even /admin/vod/channel/,
// gives plain links.
TEST(AdminBase, VideoListLinksKeepTheQueryOnlyOnTheTwoLists) {
  struct Case {
    std::string current, crawled_href, vod_href, bold_path;
  };
  const Case cases[] = {
      {"/admin/vod/?kw=x&o=20", "/admin/vod/crawled/?kw=x&amp;o=20", "/admin/vod/?kw=x&amp;o=20", "/admin/vod/"},
      {"/admin/vod/crawled/?kw=x&o=20", "/admin/vod/crawled/?kw=x&amp;o=20", "/admin/vod/?kw=x&amp;o=20",
       "/admin/vod/crawled/"},
      {"/admin/vod/", "/admin/vod/crawled/", "/admin/vod/", "/admin/vod/"},
      {"/admin/vod/?", "/admin/vod/crawled/", "/admin/vod/", "/admin/vod/"},
      {"/admin/log/?kw=a", "/admin/vod/crawled/", "/admin/vod/", "/admin/log/"},
      {"/admin/vod/channel/?kw=x", "/admin/vod/crawled/", "/admin/vod/", "/admin/vod/channel/"},
  };
  for (const auto& c : cases) {
    std::string html = render_admin(c.current, "");
    EXPECT_TRUE(contains(html, "<a href=\"" + c.crawled_href + "\">已采集</a>")) << c.current << "\n" << html;
    EXPECT_TRUE(contains(html, "<a href=\"" + c.vod_href + "\">可点播</a>")) << c.current;
    // The script's path is the current address without its query; it is the value the bold-link
    // script uses.
    EXPECT_TRUE(contains(html, "var path = \"" + c.bold_path + "\";")) << c.current;
  }
  // Checks the whole navigation, the partial reached through "../", the footer and the escaped
  // heading on one page outside the video lists.
  std::string html = render_admin("/admin/log/?kw=a", "");
  for (const char* row : {"<a href=\"/\" target=\"_blank\">站点首页</a>", "<a href=\"/my/\">账号管理</a>",
                          "nav-item-fake\">视频点播</div>", "<a href=\"/admin/vod/channel/\">线路设置</a>",
                          "<a href=\"/admin/vod/site/\">资源站点</a>", "<a href=\"/admin/user/\">用户管理</a>",
                          "<a href=\"/admin/site/\">站点设置</a>", "<a href=\"/admin/log/\">日志</a>",
                          "<a href=\"/sign-out/\">登出</a>", "<p>正文</p>", "id=\"back-to-top\"", "Powered by Tarn",
                          "<h2 class=\"site-title\">影视&lt;站&gt; 管理面板</h2>"}) {
    EXPECT_TRUE(contains(html, row)) << row;
  }
}

// The token is 32 lowercase hex characters taken from the fixture session, on both built-in bases.
TEST(AdminBase, SignOutCarriesTheSessionsLinkToken) {
  for (BuiltinBase base : {BuiltinBase::Admin, BuiltinBase::Account}) {
    EXPECT_TRUE(std::regex_search(render_admin("/admin/", "", 1, base),
                                  std::regex(R"(<a href="/sign-out/\?token=[0-9a-f]{32}">登出</a>)")))
        << static_cast<int>(base);
    // Without a session there is no token and nobody to sign out: the plain address.
    EXPECT_TRUE(contains(render_admin("/admin/", "", std::nullopt, base), "<a href=\"/sign-out/\">登出</a>"))
        << static_cast<int>(base);
  }
}

TEST(AdminBase, WindowTitle) {
  for (BuiltinBase base : {BuiltinBase::Admin, BuiltinBase::Account}) {
    EXPECT_TRUE(contains(render_admin("/admin/", "", 1, base), "<title>影视&lt;站&gt; 管理面板</title>"));
    // With no page title the window reads "<site> 管理面板"; with one it reads "<title> - <site>".
    EXPECT_TRUE(contains(render_admin("/admin/log/", "日志", 1, base), "<title>日志 - 影视&lt;站&gt;</title>"));
  }
}

TEST(AdminBase, CurrentPathCannotEndTheScript) {
  std::string html = render_admin("/admin/</script><script>alert(1)//?x", "");
  EXPECT_TRUE(contains(html, R"(var path = "/admin/\u003C/script\u003E\u003Cscript\u003Ealert(1)//";)")) << html;
  EXPECT_FALSE(contains(html, "<script>alert(1)"));
}

TEST(AccountBase, AdminRowOnlyForAdmins) {
  // Role 0 gets no admin row; roles 1 and 2 get it.
  const std::pair<std::int16_t, bool> cases[] = {{0, false}, {1, true}, {2, true}};
  for (const auto& [role, admin_row] : cases) {
    std::string html = render_admin("/my/", "账号管理", role, BuiltinBase::Account);
    EXPECT_EQ(contains(html, "<a href=\"/admin/\">站点管理</a>"), admin_row) << role;
    EXPECT_TRUE(contains(html, "<a href=\"/my/\">账号管理</a>")) << role;
    // A signed-in visitor's sign-out carries the session's link token, and no `next`: it ends on the home page.
    EXPECT_TRUE(std::regex_search(html, std::regex(R"(<a href="/sign-out/\?token=[0-9a-f]{32}">登出</a>)"))) << role;
    EXPECT_TRUE(contains(html, "<p>账号</p>")) << role;
    // The account base carries neither the back-to-top partial nor the video navigation.
    EXPECT_FALSE(contains(html, "back-to-top")) << role;
    EXPECT_FALSE(contains(html, "已采集")) << role;
  }
}

TEST(AdminPage, TemplateThatExtendsNothingStillGetsTheBases) {
  replace_site_info({"站", "default", {}});
  auto html =
      render_admin_page_now(BuiltinBase::Admin, "auth.html", "{| include(\"back_to_top.html\") |}{{ ctx.com.title }}",
                            PageData(NotFoundPage{build_com("/auth/", UserSession(), "认证")}));
  ASSERT_TRUE(html.has_value()) << html.error().text();
  EXPECT_TRUE(contains(*html, "id=\"back-to-top\""));
  EXPECT_TRUE(contains(*html, "认证"));
}

TEST(ChannelPage, RendersRowsAndEveryValueInItsContext) {
  replace_site_info({"站", "default", {}});
  ChannelPage page{
      .com = build_com("/admin/vod/channel/", UserSession(), "线路"),
      .channels = {{"site-1", "源<站>", "src\"1", "hd", "高清</script>", 9}, {"site-2", "乙站", "m3u8", "", "", 0}},
      .err_msg = "与 src\"1 的线路编码重复</script>"};
  auto html = render_admin_page_now(BuiltinBase::Admin, "vod/channel.html", builtin::vod_channel_html, PageData(page));
  ASSERT_TRUE(html.has_value()) << html.error().text();
  for (const char* part : {"<td>源&lt;站&gt;</td><td>src&#34;1</td><td>hd</td><td>高清&lt;/script&gt;</td><td>9</td>",
                           "<p class=\"err-msg\">与 src&#34;1 的线路编码重复&lt;/script&gt;</p>",
                           R"(title: "高清\u003C/script\u003E", weight: 9 })",
                           R"(var err = "与 src\"1 的线路编码重复\u003C/script\u003E";)",
                           "<td>乙站</td><td>m3u8</td><td></td><td></td><td>0</td>", "<title>线路 - 站</title>"}) {
    EXPECT_TRUE(contains(*html, part)) << part << "\n" << *html;
  }
}

// --- failures ----------------------------------------------------------------------------------------------

// Template files below a fresh working folder's "templates/default", as the program reads them.
class PublicRender : public ::testing::Test {
 protected:
  // The folder "templates/default" is relative, so the working folder moves to the temporary one;
  // TearDown moves it back. Site information is stored first, so the title reads "站".
  void SetUp() override {
    replace_site_info({"站", "default", {}});
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_); }
  // Creates the parent folders and writes in binary mode, so the text's bytes land unchanged.
  void write(const std::string& name, const std::string& text) {
    fs::path file = dir_.path() / "templates" / "default" / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // The current address "/" is what ok.html prints through ctx.com.urls.current.
  std::string render(const std::string& page) {
    return text_or_error(
        render_public_page_now("templates/default", page, PageData(NotFoundPage{build_com("/", UserSession(), "")})));
  }
  tarn::testing::TempDir dir_;
  fs::path old_;
};

// One file per failure kind: a missing file, a parse error, circular extending, a nil index, a Lua
// syntax error, a table printed directly, and a block closed under another name.
TEST_F(PublicRender, FailureTable) {
  write("base.html", "<title>{{ ctx.com.site.title }}</title>{| block main |}{| end block main |}");
  write("ok.html", "{| extend(\"base.html\") |}{| block main |}{{ ctx.com.urls.current }}{| end block main |}");
  write("parse.html", "<script>var x = {\"a\": 1};</script>");
  write("loop_a.html", "{| extend(\"loop_b.html\") |}");
  write("loop_b.html", "{| extend(\"loop_a.html\") |}");
  write("nil.html", "{{ ctx.missing.value }}");
  write("syntax.html", "{[ if then ]}");
  write("table.html", "{{ ctx.com }}");
  write("block.html", "{| extend(\"base.html\") |}{| block main |}x{| end block other |}");
  // The engine reports absolute resolved paths, so the expected texts are built from the canonical
  // folder.
  const std::string folder = fs::canonical(dir_.path() / "templates" / "default").string();
  const std::pair<std::string, std::string> cases[] = {
      {"ok.html", "<title>站</title>/"},
      {"missing.html",
       "error: Quill Error: Io Error: No such file or directory (os error 2) " + folder + "/missing.html"},
      {"parse.html",
       "error: Quill Error: Parsing Error: Error { input: \"\\\"a\\\": 1};</script>\", code: TakeTill1 }"},
      {"loop_a.html", "error: Quill Error: Circular extending: " + folder + "/loop_a.html"},
      {"nil.html", "error: Quill Error: runtime error: "},
      {"syntax.html", "error: Quill Error: syntax error: "},
      {"table.html", "error: Quill Error: runtime error: "},
      {"block.html", "error: Quill Error: Unexpected closing delimiter: `other |}` in `" + folder + "/block.html`"},
  };
  // Expectations are compared as prefixes, because runtime and syntax errors carry further text
  // after the part shown.
  for (const auto& [page, expected] : cases) {
    std::string got = render(page);
    EXPECT_EQ(got.substr(0, expected.size()), expected) << page << "\n" << got;
  }
}

// --- the public helper end to end --------------------------------------------------------------------------

AppResult<std::string> render_index(Runtime& runtime) {
  // Renders index.html through the asynchronous public helper, waiting on the runtime. The
  // template folder comes from the stored site information.
  IndexPage page{.com = build_com("/", UserSession(), ""), .vod_lists = {}};
  return runtime.block_on(render_public_page("index.html", PageData(page)));
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Runs only as a child process started by PublicRenderProcess, in a fresh process and working
// folder. No site information has been stored there, which is why the title reads "Tarn".
TEST(PublicRenderChild, EditedFileShowsAtTheNextRender) {
  if (!tarn::testing::in_child()) GTEST_SKIP() << "runs only as a child process";
  Runtime runtime(2);
  write_file("templates/default/index.html", "one {{ ctx.com.site.title }}");
  EXPECT_EQ(text_or_error(render_index(runtime)), "one Tarn");
  // The edited file is what the very next render shows. An empty list of last-updated items counts
  // 0.
  write_file("templates/default/index.html", "two {{ #ctx.vod_lists.last_updated }}");
  EXPECT_EQ(text_or_error(render_index(runtime)), "two 0");
  // Once the file is removed, the render fails with an Io error that names its absolute path.
  fs::remove("templates/default/index.html");
  std::string missing = text_or_error(render_index(runtime));
  EXPECT_EQ(missing, "error: Quill Error: Io Error: No such file or directory (os error 2) " +
                         (fs::current_path() / "templates/default/index.html").string());
  // Worker threads are still running, so the child ends through end_child: it flushes its output
  // and exits with 1 if any expectation failed.
  testing::end_child();
}

// Every stored name that is not one plain folder name renders from templates/default. That covers
// "..", "", ".", slashes, a backslash, a NUL and a newline. It holds even though templates/x and
// x/ exist and would print "escaped". Only "blue" picks its own folder.
TEST(PublicRenderChild, StoredNameOutsideTheTemplatesFolderRendersTheDefault) {
  if (!tarn::testing::in_child()) GTEST_SKIP() << "runs only as a child process";
  Runtime runtime(2);
  write_file("templates/default/index.html", "default");
  write_file("templates/x/index.html", "escaped");
  write_file("x/index.html", "escaped");
  write_file("templates/blue/index.html", "blue");
  const std::pair<std::string, std::string> names[] = {
      {"../x", "default"},
      {"..", "default"},
      {"", "default"},
      {".", "default"},
      {"a/b", "default"},
      {"x\\y", "default"},
      {std::string("x\0y", 3), "default"},
      {"x\ny", "default"},
      {"blue", "blue"},
  };
  for (const auto& [name, expected] : names) {
    replace_site_info({"站", name, {}});
    EXPECT_EQ(text_or_error(render_index(runtime)), expected) << name;
  }
  testing::end_child();
}

class PublicRenderProcess : public ::testing::TestWithParam<std::string> {};

// Runs the named child test in a fresh temporary folder and expects it to exit with 0. On failure,
// the child's output is printed.
TEST_P(PublicRenderProcess, ChildRunsToItsEnd) {
  tarn::testing::TempDir dir;
  auto done = tarn::testing::run_child("PublicRenderChild." + GetParam(), dir.path());
  EXPECT_EQ(done.exit_code, 0) << done.output;
}

// These names must match the PublicRenderChild tests, because the child is started by the full
// test name.
INSTANTIATE_TEST_SUITE_P(Cases, PublicRenderProcess,
                         ::testing::Values("EditedFileShowsAtTheNextRender",
                                           "StoredNameOutsideTheTemplatesFolderRendersTheDefault"));

}  // namespace
}  // namespace tarn::web
