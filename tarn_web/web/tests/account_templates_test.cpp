// The built-in sign-in and account templates, rendered by the real admin render helper.
#include <gtest/gtest.h>

#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/templates/builtin.hpp"

namespace tarn::web {
namespace {

// Builds the shared page data with site title "Tarn" and every link derived from current; admin
// sets both signed_in and is_admin, so the default gives a signed-out visitor, and current is
// appended after next= without escaping.
Com com_of(std::string title, std::string current, bool admin = false) {
  return Com{.site = {.title = "Tarn"},
             .title = std::move(title),
             .user = {.signed_in = admin, .is_super_admin = false, .is_admin = admin},
             .urls = {.admin = "/admin/",
                      .my = "/my/",
                      .current = current,
                      .sign_in = "/auth/?next=" + current,
                      .sign_out = "/sign-out/?next=" + current,
                      .sign_up = "/auth/?a=sign_up&next=" + current,
                      .sign_out_home = "/sign-out/"}};
}

// A failed render adds a non-fatal failure carrying the error text and returns the empty string,
// so the caller's find checks fail instead of reading an error as HTML; the streamed error is
// evaluated only when the expectation fails.
std::string render(BuiltinBase base, std::string_view name, const std::string& text, PageData data) {
  auto html = render_admin_page_now(base, name, text, data);
  EXPECT_TRUE(html) << html.error().text();
  return html ? *html : "";
}

// Each search restarts one past the previous match, so overlapping matches count: "aaa" holds "aa"
// twice.
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// The username, the sign-up error and next carry markup, quotes and ampersands; the checks require
// them escaped, with a quote written as &#34;.
TEST(AuthTemplate, RepeatsTheTypedValuesEscapedAndNeverAPassword) {
  AuthPage page{.com = com_of("认证", "/auth/?next=/my/"),
                .username = "<b>\"me\"</b>",
                .nickname = "N&ck",
                .sign_in_err = "",
                .sign_up_err = "密码<不一致>",
                .next = "/vod/detail/?id=a&x=\"1\"",
                .sign_in_checked = false,
                .sign_up_checked = true};
  std::string html = render(BuiltinBase::Admin, "auth.html", builtin::auth_html, page);
  EXPECT_NE(html.find("<title>认证 - Tarn</title>"), std::string::npos);
  EXPECT_NE(html.find("<h2>认证</h2>"), std::string::npos);
  // The typed username must be repeated in exactly two value attributes, each escaped.
  EXPECT_EQ(count_of(html, R"(value="&lt;b&gt;&#34;me&#34;&lt;/b&gt;")"), 2u);
  EXPECT_NE(html.find(R"(value="N&amp;ck")"), std::string::npos);
  EXPECT_NE(html.find("密码&lt;不一致&gt;"), std::string::npos);
  EXPECT_EQ(count_of(html, R"(href="/vod/detail/?id=a&amp;x=&#34;1&#34;")"), 2u);
  // No raw <b> anywhere proves that no field was written unescaped.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  // sign_up_checked alone set marks only the sign-up tab as checked.
  EXPECT_NE(html.find(R"(id="tab-sign-up" checked>)"), std::string::npos);
  EXPECT_NE(html.find(R"(id="tab-sign-in">)"), std::string::npos);
  // The password fields are always empty.
  for (std::string field : {R"(name="password" required)", R"(name="password2" required)"}) {
    auto pos = html.find(field);
    ASSERT_NE(pos, std::string::npos) << field;
    // The text from the field name up to the next '>' is the rest of that input tag; it must hold
    // no value attribute.
    EXPECT_EQ(html.substr(pos, html.find('>', pos) - pos).find("value"), std::string::npos) << field;
  }
  EXPECT_NE(html.find(R"(<input type="hidden" name="action" value="sign_in">)"), std::string::npos);
  EXPECT_NE(html.find(R"(<input type="hidden" name="action" value="sign_up">)"), std::string::npos);
  EXPECT_NE(html.find("Powered by Tarn"), std::string::npos);
}

// A default AuthPage with an empty page title: neither tab is checked, and the title falls back to
// the site title followed by fixed text.
TEST(AuthTemplate, NoTabOpenWhenNeitherFlagIsSetAndTheSiteTitleWithoutAPageTitle) {
  AuthPage page;
  page.com = com_of("", "/auth/");
  page.next = "/";
  std::string html = render(BuiltinBase::Admin, "auth.html", builtin::auth_html, page);
  EXPECT_EQ(html.find(" checked>"), std::string::npos);
  EXPECT_NE(html.find("<title>Tarn 登录页</title>"), std::string::npos);
  EXPECT_NE(html.find("<h2>Tarn 登录页</h2>"), std::string::npos);
}

// With a signed-out Com, the page shows the escaped nickname, no error paragraph and no admin
// link.
TEST(AccountTemplate, ShowsTheAccountInTheAccountFrame) {
  AccountPage page{.com = com_of("账号管理", "/my/"),
                   .user = {.username = "member", .nickname = "<i>m</i>", .role = 0},
                   .err_msg = ""};
  std::string html = render(BuiltinBase::Account, "account.html", builtin::account_html, page);
  EXPECT_NE(html.find("<title>账号管理 - Tarn</title>"), std::string::npos);
  EXPECT_NE(html.find("账号：member 昵称：&lt;i&gt;m&lt;/i&gt;"), std::string::npos);
  EXPECT_EQ(html.find("err-msg\">"), std::string::npos);
  EXPECT_EQ(html.find("站点管理"), std::string::npos);
  EXPECT_NE(html.find("修改密码"), std::string::npos);

  // A second render with an error and an admin Com; the admin link follows com.user, since role is
  // still 0.
  page.err_msg = "密码不一致";
  page.com = com_of("账号管理", "/my/", true);
  html = render(BuiltinBase::Account, "account.html", builtin::account_html, page);
  EXPECT_NE(html.find(R"(<p class="err-msg">密码不一致</p>)"), std::string::npos);
  EXPECT_NE(html.find(R"(<a href="/admin/">站点管理</a>)"), std::string::npos);
}

}  // namespace
}  // namespace tarn::web
