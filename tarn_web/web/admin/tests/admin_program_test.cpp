// The admin root, site settings, users and log pages on the real program, driven over HTTP with a cookie jar
// per account: the root's redirects, every page for an admin and a super admin, the sign-up switch and its
// link token, the role actions on lists of names, the log search and its paging, and the cross-origin check
// of the POSTs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <regex>

#include "tarn_lib/catalogue/crawled.hpp"
#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "tarn_web/testing/program.hpp"
#include "tarn_web/web/admin/link_token.hpp"
#include "tarn_web/web/cross_origin.hpp"
#include "util/misc/time.hpp"

namespace tarn::web::testing {
namespace {

const std::string password = "abc12345";

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// The role class of each account listed on a users page: "" (subscriber), "role-super-admin", "role-admin" or
// "role-banned".
std::map<std::string, std::string> listed_roles(const std::string& html) {
  static const std::regex row(
      R"re(<div class="user-row( role-[a-z-]+)?"[^>]*><div class="user-check"><input type="checkbox" name="names" value="([^"]*)")re");
  std::map<std::string, std::string> roles;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), row); it != std::sregex_iterator(); ++it) {
    std::string role = (*it)[1].str();
    roles[(*it)[2].str()] = role.empty() ? "" : role.substr(1);
  }
  return roles;
}

// The link token a users page carries on its sign-up switch link.
std::string token_on(const std::string& html) {
  static const std::regex link(R"re(\?sign_up_enabled=(?:true|false)&amp;token=([0-9a-f]{32})")re");
  std::smatch match;
  return std::regex_search(html, match, link) ? match[1].str() : "";
}

std::string html_unescaped(std::string text) {
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&#34;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
      text.replace(pos, from.size(), to);
  }
  return text;
}

// The messages of the rows of a log page, in page order.
std::vector<std::string> log_messages(const std::string& html) {
  static const std::regex msg(R"re(<div class="log-msg">([^<]*)</div>)re");
  std::vector<std::string> messages;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), msg); it != std::sregex_iterator(); ++it)
    messages.push_back(html_unescaped((*it)[1].str()));
  return messages;
}

class AdminProgramTest : public ::testing::Test {
 protected:
  Program program_;

  // A client whose account has just signed up (and so is signed in).
  HttpClient signed_up(const std::string& name) {
    HttpClient client = program_.client();
    auto reply =
        client.post_form("/auth/?a=sign_up",
                         {{"username", name}, {"password", password}, {"password2", password}, {"action", "sign_up"}});
    EXPECT_EQ(reply.status, 303) << name << ": " << reply.describe();
    EXPECT_TRUE(client.cookies().get("id")) << name;
    return client;
  }
  HttpReply act(HttpClient& client, const std::string& action, const std::vector<std::string>& names) {
    Headers fields{{"action", action}};
    for (const auto& name : names) fields.emplace_back("names", name);
    auto reply = client.post_form("/admin/user/", fields);
    EXPECT_EQ(reply.status, 200) << action << ": " << reply.describe();
    return reply;
  }
  std::map<std::string, std::string> roles(HttpClient& client) {
    auto reply = client.get("/admin/user/");
    EXPECT_EQ(reply.status, 200) << reply.describe();
    return listed_roles(reply.body);
  }
  std::vector<std::string> logs(HttpClient& client, const std::string& query) {
    auto reply = client.get("/admin/log/?" + query);
    EXPECT_EQ(reply.status, 200) << query << ": " << reply.describe();
    return log_messages(reply.body);
  }
  std::size_t logged(HttpClient& client, const std::string& line) {
    auto messages = logs(client, "kw=" + form_encode({{"", line}}).substr(1));
    return std::count(messages.begin(), messages.end(), line);
  }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", program_.port()); }

  // Writes into the program's own database files, as another process may while it runs.
  template <class Write>
  void write_database(const lib::DatabaseSpec& spec, Write write) {
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(program_.dir());
    {
      auto conn = lib::open_ready_database(spec);
      ASSERT_TRUE(conn) << conn.error().text();
      write(*conn);
    }
    std::filesystem::current_path(old);
  }
  void add_crawled(std::int64_t deleted) {
    write_database(lib::rsrc_db_spec, [&](sql::Connection& conn) {
      std::int64_t now = now_millis();
      lib::Crawled item;
      item.id = new_record_id(now);
      item.deleted = deleted;
      item.created = item.modified = item.updated = now;
      item.title = "条目";
      item.code = fmt::format("c{}", now);
      item.site_id = new_record_id(now);
      auto inserted = lib::insert_crawled(conn, item);
      ASSERT_TRUE(inserted) << inserted.error().text();
    });
  }
};

TEST_F(AdminProgramTest, RootSendsTheAdminOnByLiveCrawledItems) {
  HttpClient chief = signed_up("chief1");
  auto first = chief.get("/admin/");
  EXPECT_EQ(first.status, 303) << first.describe();
  EXPECT_EQ(first.header("location"), "/admin/vod/site/");
  EXPECT_EQ(first.body, "");

  // A deleted crawled item and a video record do not count.
  add_crawled(now_millis());
  write_database(lib::vod_db_spec, [](sql::Connection& conn) {
    lib::Detail record;
    record.id = new_record_id(now_millis());
    record.title = "视频";
    record.custom = lib::custom_public;
    ASSERT_TRUE(lib::insert_detail(conn, record));
  });
  EXPECT_EQ(chief.get("/admin/").header("location"), "/admin/vod/site/");

  add_crawled(0);
  auto second = chief.get("/admin/");
  EXPECT_EQ(second.status, 303) << second.describe();
  EXPECT_EQ(second.header("location"), "/admin/vod/");
  EXPECT_EQ(second.body, "");
}

TEST_F(AdminProgramTest, EveryPageServesAnAdminAndASuperAdminButNoSubscriber) {
  HttpClient chief = signed_up("chief1");
  HttpClient helper = signed_up("helper1");
  HttpClient member = signed_up("member1");
  act(chief, "admin", {"helper1"});
  struct Page {
    std::string path;
    std::string title;
  };
  for (const auto& page : std::vector<Page>{{"/admin/site/", "<title>站点设置 - Tarn</title>"},
                                            {"/admin/user/", "<title>用户管理 - Tarn</title>"},
                                            {"/admin/log/", "<title>日志 - Tarn</title>"}}) {
    for (HttpClient* client : {&chief, &helper}) {
      auto reply = client->get(page.path);
      EXPECT_EQ(reply.status, 200) << page.path << ": " << reply.describe();
      EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
      EXPECT_NE(reply.body.find(page.title), std::string::npos) << page.path;
      EXPECT_NE(reply.body.find("Tarn 管理面板</h2>"), std::string::npos) << page.path;
    }
    auto refused = member.get(page.path);
    EXPECT_EQ(refused.status, 307) << page.path;
  }
  EXPECT_EQ(helper.get("/admin/").status, 303);
  EXPECT_EQ(member.get("/admin/").status, 307);
  // The users page lists all three, marked by role.
  EXPECT_EQ(roles(helper), (std::map<std::string, std::string>{
                               {"chief1", "role-super-admin"}, {"helper1", "role-admin"}, {"member1", ""}}));
}

TEST_F(AdminProgramTest, SignUpSwitchLinkActsOnlyWithTheSessionsToken) {
  HttpClient chief = signed_up("chief1");
  HttpClient helper = signed_up("helper1");
  act(chief, "admin", {"helper1"});
  std::string page = chief.get("/admin/user/").body;
  std::string token = token_on(page);
  ASSERT_EQ(token.size(), 32u) << page;
  EXPECT_NE(page.find("开放注册中<a href=\"?sign_up_enabled=false&amp;token=" + token + "\">点此禁止注册</a>"),
            std::string::npos);
  std::string helpers_token = token_on(helper.get("/admin/user/").body);
  ASSERT_EQ(helpers_token.size(), 32u);
  EXPECT_NE(helpers_token, token);

  auto sign_up_open = [&] {
    auto site = chief.get("/admin/site/").body;
    return site.find(R"(name="sign_up_enabled" value="true" checked="checked")") != std::string::npos;
  };
  // Without the token, with a wrong one, or with another session's: 403, nothing changes.
  for (std::string query :
       {std::string("sign_up_enabled=false"), std::string("sign_up_enabled=false&token="),
        "sign_up_enabled=false&token=" + helpers_token, "sign_up_enabled=false&token=" + std::string(32, '0'),
        "sign_up_enabled=false&token=" + token + "&token=" + token}) {
    auto refused = chief.get("/admin/user/?" + query);
    EXPECT_EQ(refused.status, 403) << query << ": " << refused.describe();
    EXPECT_EQ(refused.body, link_token_refusal_text);
    EXPECT_EQ(chief.head("/admin/user/?" + query).status, 403) << query;
    EXPECT_TRUE(sign_up_open()) << query;
  }
  // The guards come first: a visitor without the admin permission is sent to sign in.
  EXPECT_EQ(program_.client().get("/admin/user/?sign_up_enabled=false").status, 307);

  auto closed = chief.get("/admin/user/?sign_up_enabled=false&token=" + token);
  ASSERT_EQ(closed.status, 200) << closed.describe();
  EXPECT_NE(closed.body.find("<a href=\"?sign_up_enabled=true&amp;token=" + token + "\">点此开放注册</a>禁止注册中"),
            std::string::npos);
  EXPECT_FALSE(sign_up_open());
  auto refused_sign_up = program_.client().post_form(
      "/auth/", {{"username", "late_comer"}, {"password", password}, {"password2", password}, {"action", "sign_up"}});
  EXPECT_EQ(refused_sign_up.status, 200);
  EXPECT_NE(refused_sign_up.body.find("未开放注册"), std::string::npos);
  // Asking again for what is stored changes and logs nothing.
  EXPECT_EQ(chief.get("/admin/user/?sign_up_enabled=false&token=" + token).status, 200);
  EXPECT_EQ(logged(chief, "Admin `chief1` disables sign-up"), 1u);

  // Another admin's own token works for that admin.
  EXPECT_EQ(helper.get("/admin/user/?sign_up_enabled=true&token=" + helpers_token).status, 200);
  EXPECT_TRUE(sign_up_open());
  EXPECT_EQ(logged(chief, "Admin `helper1` enables sign-up"), 1u);
  EXPECT_EQ(roles(chief).count("late_comer"), 0u);

  // A query that does not decode is refused by the decoder, token or not.
  auto bad = chief.get("/admin/user/?sign_up_enabled=yes&token=" + token);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Failed to deserialize query string: sign_up_enabled: provided string was not `true` or `false`");
}

TEST_F(AdminProgramTest, RoleActionsSpareTheCallerAndSuperAdminsFromAnAdmin) {
  HttpClient chief = signed_up("chief1");
  HttpClient chief2 = signed_up("chief2");
  HttpClient helper = signed_up("helper1");
  signed_up("member1");
  signed_up("member2");
  act(chief, "super_admin", {"chief2"});
  act(chief, "admin", {"helper1", "chief1"});  // the own name is dropped
  std::map<std::string, std::string> expected{{"chief1", "role-super-admin"},
                                              {"chief2", "role-super-admin"},
                                              {"helper1", "role-admin"},
                                              {"member1", ""},
                                              {"member2", ""}};
  ASSERT_EQ(roles(chief), expected);

  // An admin bans a repeated name, the own name and a super admin: only the subscriber is banned.
  act(helper, "ban", {"member1", "member1", "helper1", "chief2"});
  expected["member1"] = "role-banned";
  EXPECT_EQ(roles(helper), expected);
  act(helper, "subscriber", {"chief2", "member1"});
  expected["member1"] = "";
  EXPECT_EQ(roles(helper), expected);
  // The actions of super admins do nothing for an admin, yet the managing line is written each time.
  for (std::string action : {"admin", "super_admin", "delete", "", "unknown"}) act(helper, action, {"member2"});
  EXPECT_EQ(roles(helper), expected);
  EXPECT_EQ(logged(chief, "Admin `helper1` is managing user accounts"), 7u);
  // A form without a checked account is refused before anything happens.
  auto unchecked = helper.post_form("/admin/user/", {{"action", "ban"}});
  EXPECT_EQ(unchecked.status, 422);
  EXPECT_EQ(unchecked.body, "Failed to deserialize form body: missing field `names`");
  EXPECT_EQ(logged(chief, "Admin `helper1` is managing user accounts"), 7u);

  // A super admin can ban another super admin, never the own account.
  act(chief, "ban", {"chief2", "chief1"});
  expected["chief2"] = "role-banned";
  EXPECT_EQ(roles(chief), expected);
  EXPECT_EQ(logged(chief, "Set role of users [chief2] to `Banned`"), 1u);
  auto banned =
      program_.client().post_form("/auth/", {{"username", "chief2"}, {"password", password}, {"action", "sign_in"}});
  EXPECT_EQ(banned.status, 200);
  EXPECT_NE(banned.body.find("用户不存在"), std::string::npos);
  // The banned account's open session holds no permission any more.
  EXPECT_EQ(chief2.get("/admin/user/").status, 307);

  act(chief, "delete", {"member2", "member2"});
  expected.erase("member2");
  EXPECT_EQ(roles(chief), expected);
  EXPECT_EQ(logged(chief, "Delete users [member2, member2]"), 1u);
}

TEST_F(AdminProgramTest, LogSearchKeepsWildcardsAndPages) {
  HttpClient chief = signed_up("chief1");
  for (std::string name : {"reader1", "reader2", "reader3"}) signed_up(name);
  // Newest first.
  auto signed_up_lines = logs(chief, "kw=signed+up");
  EXPECT_EQ(signed_up_lines, (std::vector<std::string>{"User `reader3` signed up", "User `reader2` signed up",
                                                       "User `reader1` signed up", "User `chief1` signed up"}));
  // "%" and "_" stay wildcards, and the keyword is trimmed.
  EXPECT_EQ(
      logs(chief, "kw=User%25reader_%25up"),
      (std::vector<std::string>{"User `reader3` signed up", "User `reader2` signed up", "User `reader1` signed up"}));
  EXPECT_EQ(logs(chief, "kw=%20%20s_gned%20up%E3%80%80"), signed_up_lines);

  // Pages of two: the links carry the keyword, encoded, and no page size.
  auto first = chief.get("/admin/log/?kw=signed%20up&l=2");
  EXPECT_EQ(log_messages(first.body),
            (std::vector<std::string>{"User `reader3` signed up", "User `reader2` signed up"}));
  EXPECT_EQ(count_of(first.body, R"(<a href="?kw=signed%20up">首页</a><a href="?kw=signed%20up&amp;o=0">上一页</a>)"
                                 R"(<a href="?kw=signed%20up&amp;o=2">下一页</a>)"),
            2u);
  auto second = chief.get("/admin/log/?kw=signed%20up&l=2&o=2");
  EXPECT_EQ(log_messages(second.body),
            (std::vector<std::string>{"User `reader1` signed up", "User `chief1` signed up"}));
  auto third = chief.get("/admin/log/?kw=signed%20up&l=2&o=4");
  EXPECT_TRUE(log_messages(third.body).empty());
  EXPECT_NE(third.body.find(R"(<a href="?kw=signed%20up&amp;o=2">上一页</a></div>)"), std::string::npos);
  EXPECT_EQ(third.body.find("下一页"), std::string::npos);
  // Less than a page in: the previous page starts at the first row.
  EXPECT_NE(chief.get("/admin/log/?l=5&o=3").body.find(R"(<a href=".">首页</a><a href="?o=0">上一页</a>)"),
            std::string::npos);

  // A keyword of blanks lists everything; a hostile one shows literally and travels encoded.
  EXPECT_GT(logs(chief, "kw=%20%20").size(), 4u);
  auto odd = chief.get("/admin/log/?kw=%3C%22%26x");
  EXPECT_NE(odd.body.find(R"(value="&lt;&#34;&amp;x")"), std::string::npos);
  EXPECT_NE(odd.body.find(R"(<a href="?kw=%3C%22%26x">首页</a>)"), std::string::npos);
  EXPECT_EQ(chief.get("/admin/log/?o=x").status, 400);
  // Past the signed 64-bit range, the answer of every other list.
  for (const char* query : {"o=9223372036854775808", "l=18446744073709551615", "kw=up&o=18446744073709551615"}) {
    auto refused = chief.get(std::string("/admin/log/?") + query);
    EXPECT_EQ(refused.status, 500) << query;
    EXPECT_EQ(refused.body, "out of range integral type conversion attempted") << query;
  }
}

TEST_F(AdminProgramTest, SettingsFormChangesTitleAndSwitchAndRefusesForeignPosts) {
  HttpClient chief = signed_up("chief1");
  auto title_field = [&] {
    auto body = chief.get("/admin/site/").body;
    auto start = body.find(R"(name="title" value=")");
    if (start == std::string::npos) return std::string("?");
    start += 20;
    return body.substr(start, body.find('"', start) - start);
  };
  // From another site, another port of this host, or a page that hides its origin: refused, nothing saved.
  for (const Headers& headers :
       std::vector<Headers>{{{"Origin", "http://evil.test"}},
                            {{"Origin", fmt::format("http://127.0.0.1:{}", program_.port() + 1)}},
                            {{"Origin", "null"}},
                            {{"Sec-Fetch-Site", "cross-site"}}}) {
    auto refused = chief.post_form("/admin/site/", {{"title", "Evil"}}, headers);
    EXPECT_EQ(refused.status, 403) << headers.front().second << ": " << refused.describe();
    EXPECT_EQ(refused.body, cross_origin_refusal_text);
    auto users = chief.post_form("/admin/user/", {{"action", "ban"}, {"names", "chief1"}}, headers);
    EXPECT_EQ(users.status, 403);
  }
  EXPECT_EQ(title_field(), "Tarn");
  EXPECT_EQ(logged(chief, "Admin `chief1` disables sign-up"), 0u);

  // The form as the page sends it: trimmed title saved and shown at once, sign-up switched off.
  auto saved = chief.post_form("/admin/site/", {{"title", "\xE3\x80\x80 我的<站> "}},
                               {{"Origin", origin()}, {"Sec-Fetch-Site", "same-origin"}});
  ASSERT_EQ(saved.status, 200) << saved.describe();
  EXPECT_NE(saved.body.find(R"(name="title" value="我的&lt;站&gt;")"), std::string::npos);
  EXPECT_NE(saved.body.find(R"(name="sign_up_enabled" value="true">)"), std::string::npos);
  EXPECT_NE(saved.body.find("<title>站点设置 - 我的&lt;站&gt;</title>"), std::string::npos);
  EXPECT_NE(chief.get("/admin/log/").body.find("我的&lt;站&gt; 管理面板"), std::string::npos);
  EXPECT_EQ(logged(chief, "Admin `chief1` disables sign-up"), 1u);
  EXPECT_EQ(logged(chief, "Admin `chief1` modifies site title to `我的<站>`"), 1u);

  // A blank title keeps the stored one; the same values save and log nothing; the stored title with
  // blanks around it counts as a change and is saved trimmed again.
  chief.post_form("/admin/site/", {{"title", "   "}, {"sign_up_enabled", "true"}});
  EXPECT_EQ(title_field(), "我的&lt;站&gt;");
  EXPECT_EQ(logged(chief, "Admin `chief1` enables sign-up"), 1u);
  chief.post_form("/admin/site/", {{"title", "我的<站>"}, {"sign_up_enabled", "true"}});
  chief.post_form("/admin/site/", {{"title", " 我的<站> "}, {"sign_up_enabled", "true"}});
  EXPECT_EQ(logged(chief, "Admin `chief1` modifies site title to `我的<站>`"), 2u);
  EXPECT_EQ(logged(chief, "Admin `chief1` enables sign-up"), 1u);

  // A form without the title is refused by the decoder.
  auto missing = chief.post_form("/admin/site/", {{"sign_up_enabled", "true"}});
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, "Failed to deserialize form body: missing field `title`");
}

}  // namespace
}  // namespace tarn::web::testing
