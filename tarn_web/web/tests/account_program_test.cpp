// Sessions, sign-in, sign-up, sign-out and the account page on the real program, driven over HTTP by
// clients that keep cookies as a browser does. Each test starts its own program on a fresh database, so the
// first account to sign up is the super admin.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "tarn_lib/db/open.hpp"
#include "tarn_web/db/log/worker.hpp"
#include "tarn_web/db/web/worker.hpp"
#include "tarn_web/testing/program.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web::testing {
namespace {

// The default password of every helper; it mixes letters and digits, which the password-change
// test shows the program demands.
const std::string password = "Abc_12345";

// Runs `f` on a connection of the program's database `spec`, opened in the program's folder.
void with_database(const Program& program, const lib::DatabaseSpec& spec,
                   const std::function<void(sql::Connection&)>& f) {
  // The database spec is opened relative to the program's folder, so the working directory moves
  // there and back before the assertion can return early.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(program.dir());
  auto conn = lib::open_ready_database(spec);
  std::filesystem::current_path(old);
  // On failure this returns from with_database without calling `f`; the caller carries on with
  // nothing done.
  ASSERT_TRUE(conn) << conn.error().debug();
  f(*conn);
}

void exec(const Program& program, const std::string& sql) {
  with_database(program, web_db_spec, [&](sql::Connection& conn) {
    auto done = conn.execute_batch(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().text();
  });
}

// Every row of a one-column text query.
std::vector<std::string> texts(const Program& program, const lib::DatabaseSpec& spec, const std::string& sql) {
  std::vector<std::string> out;
  with_database(program, spec, [&](sql::Connection& conn) {
    // A failed prepare ends the lambda, leaving `out` empty.
    auto stmt = conn.prepare(sql);
    ASSERT_TRUE(stmt) << sql;
    while (stmt->step().value()) out.push_back(stmt->column_text(0).value());
  });
  return out;
}

void set_role(const Program& program, const std::string& name, int role) {
  // Roles are written straight into the table, bypassing the program, so a test can give an
  // account any role after it signed up.
  exec(program, fmt::format(R"(UPDATE "user" SET "role" = {} WHERE "username" = '{}';)", role, name));
}

HttpReply sign_up(HttpClient& http, const std::string& name, const std::string& pass = password,
                  const std::string& query = "?a=sign_up") {
  // The default query opens the sign-up tab; a test adds "&next=…" to choose where the redirect
  // goes.
  return http.post_form("/auth/" + query,
                        {{"username", name}, {"password", pass}, {"password2", pass}, {"action", "sign_up"}});
}

HttpReply sign_in(HttpClient& http, const std::string& name, const std::string& pass = password,
                  const std::string& query = "") {
  return http.post_form("/auth/" + query, {{"username", name}, {"password", pass}, {"action", "sign_in"}});
}

// The same for a one-off client.
HttpReply sign_up(HttpClient&& http, const std::string& name, const std::string& pass = password) {
  // These overloads take a temporary such as program.client(); inside, `http` is an lvalue, so the
  // calls go to the versions above.
  return sign_up(http, name, pass);
}
HttpReply sign_in(HttpClient&& http, const std::string& name, const std::string& pass = password) {
  return sign_in(http, name, pass);
}

HttpReply change_password(HttpClient& http, const std::string& pass, const std::string& again,
                          const Headers& headers = {}) {
  // `headers` lets the cross-origin test add Origin and Sec-Fetch-Site fields.
  return http.post_form("/my/", {{"password", pass}, {"password2", again}}, headers);
}

// The sign-out link of the account page's menu: "/sign-out/?token=<the session's link token>".
std::string sign_out_link(HttpClient& http) {
  auto page = http.get("/my/");
  std::smatch match;
  // The token is 32 lower-case hex digits, which the tests below split off at the '='.
  std::regex link(R"re(<a href="(/sign-out/\?token=[0-9a-f]{32})">登出</a>)re");
  EXPECT_TRUE(std::regex_search(page.body, match, link)) << page.describe();
  // Without a match the bare sign-out path is returned, which the program answers with 403, so the
  // test fails on its own assertions.
  return match.empty() ? "/sign-out/" : match[1].str();
}

// The exact shape session_set_cookie produces, with any id and secret.
const std::regex set_cookie_form(
    R"(id=[0-9a-f]{32}\.[0-9a-f]{32}; HttpOnly; SameSite=Strict; Path=/; Max-Age=31536000)");
// The exact string session_removal_cookie produces.
const std::string removal = "id=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT";

TEST(AccountProgram, FirstSignUpIsSuperAdminAndLandsOnTheAdminAreaLaterOnesAreSubscribers) {
  Program program;
  HttpClient first = program.client();
  auto up = sign_up(first, "First_One");
  EXPECT_EQ(up.status, 303) << up.describe();
  // The first account lands on the admin area rather than "/" or a next path.
  EXPECT_EQ(up.header("location"), "/admin/");
  auto cookie = up.header("set-cookie");
  ASSERT_TRUE(cookie);
  EXPECT_TRUE(std::regex_match(*cookie, set_cookie_form)) << *cookie;
  auto account = first.get("/my/");
  EXPECT_EQ(account.status, 200) << account.describe();
  // The username is stored lower-cased ("First_One" becomes "first_one").
  EXPECT_NE(account.body.find("账号：first_one 昵称：f******e"), std::string::npos);
  EXPECT_NE(account.body.find(R"(<a href="/admin/">站点管理</a>)"), std::string::npos);
  // Any status but 307 means the admin guard let the request through.
  EXPECT_NE(first.get("/admin/site/").status, 307);

  HttpClient second = program.client();
  // next is percent-encoded "/vod/detail/?id=x"; the Location holds it decoded.
  auto later = sign_up(second, "second", password, "?a=sign_up&next=%2Fvod%2Fdetail%2F%3Fid%3Dx");
  EXPECT_EQ(later.status, 303) << later.describe();
  EXPECT_EQ(later.header("location"), "/vod/detail/?id=x");
  EXPECT_EQ(second.get("/my/").status, 200);
  EXPECT_EQ(second.get("/admin/site/").status, 307);
  EXPECT_EQ(texts(program, web_db_spec, R"(SELECT "username" || ':' || "role" FROM "user" ORDER BY "id")"),
            (std::vector<std::string>{"first_one:1", "second:0"}));
}

TEST(AccountProgram, GuardsSendEveryRoleWithoutThePermissionToSignIn) {
  Program program;
  HttpClient anonymous = program.client();
  auto to_my = anonymous.get("/my/?x=1");
  EXPECT_EQ(to_my.status, 307);
  // The whole request target, query included, is percent-encoded into next.
  EXPECT_EQ(to_my.header("location"), "/auth/?next=%2Fmy%2F%3Fx%3D1");
  EXPECT_EQ(to_my.body, "");
  EXPECT_EQ(anonymous.get("/admin/site/").header("location"), "/auth/?next=%2Fadmin%2Fsite%2F");

  // One account per role, each signed in while it could still sign in; then the roles are set.
  std::vector<HttpClient> clients;
  for (int role = 0; role <= 4; ++role) {
    clients.push_back(program.client());
    ASSERT_EQ(sign_up(clients.back(), fmt::format("role_{}", role)).status, 303);
  }
  for (int role = 0; role <= 4; ++role) set_role(program, fmt::format("role_{}", role), role);
  struct Expect {
    int my, admin;
  };
  // An admin value of 0 means any status but 307, as the branch below reads it.
  const Expect expected[] = {{200, 307}, {200, 0}, {200, 0}, {307, 307}, {307, 307}};
  for (int role = 0; role <= 4; ++role) {
    auto my = clients[role].get("/my/");
    auto admin = clients[role].get("/admin/site/");
    EXPECT_EQ(my.status, expected[role].my) << role << ": " << my.describe();
    if (expected[role].admin == 307) {
      EXPECT_EQ(admin.status, 307) << role;
      EXPECT_EQ(admin.header("location"), "/auth/?next=%2Fadmin%2Fsite%2F") << role;
    } else {
      EXPECT_NE(admin.status, 307) << role << ": " << admin.describe();
    }
    // A refused account keeps its session: the guard does not sign it out.
    EXPECT_FALSE(admin.header("set-cookie") == removal) << role;
  }

  // The whole road: the guard's redirect, the sign-in page, back where the visitor wanted to go.
  HttpClient visitor = program.client();
  // Following the guard's Location: the sign-in page links back to the wanted path and opens on
  // the sign-in tab.
  auto page = visitor.get(*to_my.header("location"));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(R"(<a href="/my/?x=1">)"), std::string::npos);
  EXPECT_NE(page.body.find(R"(id="tab-sign-in" checked>)"), std::string::npos);
  auto in = sign_in(visitor, "role_0", password, "?next=%2Fmy%2F%3Fx%3D1");
  EXPECT_EQ(in.status, 303) << in.describe();
  EXPECT_EQ(in.header("location"), "/my/?x=1");
  EXPECT_EQ(visitor.get("/my/?x=1").status, 200);
  // A signed-in visitor never sees the sign-in page.
  EXPECT_EQ(visitor.get("/auth/?a=sign_up").header("location"), "/");
  // A signed-in visitor's sign-in POST also ends at "/" rather than signing in again.
  EXPECT_EQ(sign_in(visitor, "role_0").header("location"), "/");
}

TEST(AccountProgram, SignInAndSignUpRefusalsShowUnderTheirForm) {
  Program program;
  HttpClient http = program.client();
  ASSERT_EQ(sign_up(http, "member").status, 303);
  ASSERT_EQ(sign_up(program.client(), "banned").status, 303);
  set_role(program, "banned", 4);

  struct Case {
    std::string name, pass, error;
  };
  // A name with blanks and capitals, an unknown name, and a name whose role was set to 4: the last
  // two get the same message, so a refused role is not told apart from a missing account.
  for (const auto& c : std::vector<Case>{{" MEMBER ", "Abc_99999", "Wrong Password: MEMBER"},
                                         {"nobody", password, "用户不存在"},
                                         {"banned", password, "用户不存在"}}) {
    HttpClient visitor = program.client();
    auto reply = sign_in(visitor, c.name, c.pass);
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_NE(reply.body.find("<p class=\"err\">" + c.error + "</p>"), std::string::npos) << c.name;
    EXPECT_NE(reply.body.find(R"(id="tab-sign-in" checked>)"), std::string::npos) << c.name;
    // The name is echoed back into the form trimmed, so " MEMBER " shows as "MEMBER".
    EXPECT_NE(reply.body.find(R"(value=")" + std::string(c.name == " MEMBER " ? "MEMBER" : c.name)), std::string::npos);
    // A refused sign-in sets no cookie at all, not even a removal.
    EXPECT_FALSE(reply.header("set-cookie")) << c.name;
    // The password typed is never echoed into the page.
    EXPECT_EQ(reply.body.find(c.pass), std::string::npos) << c.name;
  }

  HttpClient visitor = program.client();
  auto mismatch = visitor.post_form("/auth/?a=sign_up", {{"username", "newbie"},
                                                         {"password", "Abc_12345"},
                                                         {"password2", "Abc_12346"},
                                                         {"nickname", " Nick "},
                                                         {"action", "sign_up"}});
  EXPECT_NE(mismatch.body.find("<p class=\"err\">密码不一致</p>"), std::string::npos);
  EXPECT_NE(mismatch.body.find(R"(id="tab-sign-up" checked>)"), std::string::npos);
  // Form fields survive a refusal, the nickname trimmed.
  EXPECT_NE(mismatch.body.find(R"(name="nickname" value="Nick")"), std::string::npos);

  // Sign-up is closed through the stored setting, read by the program on this next request.
  exec(program, R"(UPDATE "web_setting" SET "data" = jsonb_set("data", '$.sign_up.enabled', json('false'))
                   WHERE "code" = 1;)");
  auto closed = sign_up(visitor, "newbie");
  EXPECT_NE(closed.body.find("<p class=\"err\">未开放注册</p>"), std::string::npos) << closed.describe();
  EXPECT_FALSE(closed.header("set-cookie"));
}

TEST(AccountProgram, ASignOutWithoutTheSessionsLinkTokenSignsNobodyOut) {
  Program program;
  HttpClient http = program.client();
  ASSERT_EQ(sign_up(http, "member").status, 303);
  std::string link = sign_out_link(http);
  std::string token = link.substr(link.find('=') + 1);
  std::string wrong = token;
  // Flips the first hex digit to get a token of the right shape that is not the session's.
  wrong[0] = token[0] == '0' ? '1' : '0';
  // As an image whose address is the sign-out would ask, and with a token not its own or given twice.
  for (std::string target : {std::string("/sign-out/"), std::string("/sign-out/?next=%2Fmy%2F"),
                             "/sign-out/?token=" + wrong, "/sign-out/?token=" + token + "&token=" + token}) {
    auto refused = http.get(target);
    EXPECT_EQ(refused.status, 403) << target;
    EXPECT_EQ(refused.body, "Forbidden: this link lacks its token") << target;
    EXPECT_NE(refused.header("set-cookie"), removal) << target;
    EXPECT_EQ(http.get("/my/").status, 200) << target;
  }
  // Another visitor's token signs this one out no more than a missing one.
  HttpClient other = program.client();
  ASSERT_EQ(sign_in(other, "member").status, 303);
  // The other visitor's link is valid for that visitor's session only, so it is refused here.
  EXPECT_EQ(http.get(sign_out_link(other)).status, 403);
  EXPECT_EQ(http.get("/my/").status, 200);
  // No sign-out was logged by any of the refusals.
  EXPECT_EQ(program.error_text().find("User `member` signed out"), std::string::npos);

  // The session's own link signs out and sends the visitor to "/".
  EXPECT_EQ(http.get(link).header("location"), "/");
  EXPECT_EQ(http.get("/my/").status, 307);
  // Signing out one session of an account leaves its other sessions signed in.
  EXPECT_EQ(other.get("/my/").status, 200);
}

TEST(AccountProgram, SignOutGoesToALocalReturnPathOnly) {
  Program program;
  HttpClient http = program.client();
  ASSERT_EQ(sign_up(http, "member").status, 303);
  auto out = http.get(sign_out_link(http) + "&next=%2Fmy%2F");
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.header("location"), "/my/");
  // A real sign-out removes the cookie in the same answer.
  EXPECT_EQ(out.header("set-cookie"), removal);
  EXPECT_EQ(http.get("/my/").status, 307);
  EXPECT_TRUE(program.wait_for_error_text("User `member` signed out"));

  // An absolute URL, a host-relative form, a backslash, a path carrying CR LF, and an empty value:
  // each falls back to "/".
  for (std::string next : {"https%3A%2F%2Fevil.example%2F", "%2F%2Fevil.example%2F", "%2F%5Cevil.example",
                           "%2Fmy%2F%0D%0ALocation:%20x", ""}) {
    HttpClient visitor = program.client();
    // Each case signs in afresh, since the sign-out below ends the session.
    ASSERT_EQ(sign_in(visitor, "member").status, 303);
    auto reply = visitor.get(sign_out_link(visitor) + "&next=" + next);
    EXPECT_EQ(reply.status, 303) << next;
    EXPECT_EQ(reply.header("location"), "/") << next;
  }
  // A visitor who is not signed in is simply sent on; a blank or non-ASCII path is written encoded.
  HttpClient visitor = program.client();
  // The '+' decodes to a blank, which comes back as %20; the non-ASCII bytes stay percent-encoded.
  auto plain = visitor.get("/sign-out/?next=%2Fvod%2Fsearch%2F%3Fkw%3D%E8%A7%86+%E9%A2%91");
  EXPECT_EQ(plain.header("location"), "/vod/search/?kw=%E8%A7%86%20%E9%A2%91");
  // No session and no incoming cookie, so no Set-Cookie.
  EXPECT_FALSE(plain.header("set-cookie"));
}

TEST(AccountProgram, APasswordChangeEndsTheOtherSessionsAndKeepsThisOne) {
  Program program;
  HttpClient here = program.client(), there = program.client();
  ASSERT_EQ(sign_up(here, "member").status, 303);
  // Two sessions of one account, in two clients.
  ASSERT_EQ(sign_in(there, "member").status, 303);
  std::string cookie = *here.cookies().get("id");

  // The second entry has a trailing blank, so the passwords are compared untrimmed and the change
  // is refused.
  auto mismatch = change_password(here, "New_54321", "New_54321 ");
  EXPECT_EQ(mismatch.status, 200);
  EXPECT_NE(mismatch.body.find(R"(<p class="err-msg">密码不一致</p>)"), std::string::npos);
  // Digits only are refused.
  auto weak = change_password(here, "12345678", "12345678");
  EXPECT_NE(weak.body.find(R"(<p class="err-msg">请使用同时包含字母和数字的密码</p>)"), std::string::npos);

  auto changed = change_password(here, "New_54321", "New_54321");
  EXPECT_EQ(changed.status, 200) << changed.describe();
  EXPECT_NE(changed.body.find(R"(<p class="err-msg">修改成功</p>)"), std::string::npos);
  // The change keeps this session's cookie: the id is not renewed.
  EXPECT_EQ(*here.cookies().get("id"), cookie) << "the session keeps its id";
  EXPECT_EQ(here.get("/my/").status, 200);

  auto other = there.get("/my/");
  EXPECT_EQ(other.status, 307);
  // The other session's record is gone, so its next request is redirected and its cookie removed.
  EXPECT_EQ(other.header("set-cookie"), removal);
  // The old password no longer signs in.
  EXPECT_NE(sign_in(program.client(), "member").status, 303);
  EXPECT_EQ(sign_in(program.client(), "member", "New_54321").status, 303);
}

TEST(AccountProgram, SigningInAgainAndAgainKeepsTheAccountsLatestSessionsUpToItsBound) {
  Program program;
  HttpClient other = program.client();
  ASSERT_EQ(sign_up(other, "someone").status, 303);
  // 64 sessions of one account, each a sign-in with fresh cookies; then the first is used again.
  std::vector<HttpClient> clients;
  clients.push_back(program.client());
  ASSERT_EQ(sign_up(clients.back(), "member").status, 303);
  // 63 sign-ins after the sign-up make 64 sessions of one account.
  for (int i = 1; i < 64; ++i) {
    clients.push_back(program.client());
    ASSERT_EQ(sign_in(clients.back(), "member").status, 303) << i;
  }
  // Using the first session here makes the second the least recently used one, so it is the one
  // dropped below.
  ASSERT_EQ(clients[0].get("/my/").status, 200);

  // One sign-in more: the account's least recently used session, the second one, is gone.
  clients.push_back(program.client());
  ASSERT_EQ(sign_in(clients.back(), "member").status, 303);
  auto dropped = clients[1].get("/my/");
  EXPECT_EQ(dropped.status, 307);
  // The dropped session's client gets the removal cookie on its next request.
  EXPECT_EQ(dropped.header("set-cookie"), removal);
  for (std::size_t i = 0; i < clients.size(); ++i)
    if (i != 1) {
      EXPECT_EQ(clients[i].get("/my/").status, 200) << i;
    }
  // Another account's session, older than all of these, stays.
  EXPECT_EQ(other.get("/my/").status, 200);
}

TEST(AccountProgram, ABogusOrStaleCookieIsRemovedAndASignInGetsANewId) {
  Program program;
  HttpClient live = program.client(), gone = program.client();
  ASSERT_EQ(sign_up(live, "member").status, 303);
  ASSERT_EQ(sign_in(gone, "member").status, 303);
  std::string live_cookie = *live.cookies().get("id");
  std::string stale = *gone.cookies().get("id");
  // Signing out makes `stale` a well-formed cookie whose record no longer exists.
  ASSERT_EQ(gone.get(sign_out_link(gone)).status, 303);

  // The live session's id with another secret: refused like any unknown cookie.
  const std::string wrong_secret = live_cookie.substr(0, 33) + std::string(32, '0');
  // A value that does not parse, a signed-out session, and a live id with another secret.
  for (std::string planted : {std::string("junk"), stale, wrong_secret}) {
    HttpClient visitor = program.client();
    visitor.cookies().set("id", planted);
    auto page = visitor.get("/my/");
    EXPECT_EQ(page.status, 307) << planted;
    EXPECT_EQ(page.header("set-cookie"), removal) << planted;
    // The removal cookie emptied the client's jar, so the planted value is set again before the
    // sign-in.
    visitor.cookies().set("id", planted);
    ASSERT_EQ(sign_in(visitor, "member").status, 303);
    auto fresh = visitor.cookies().get("id");
    ASSERT_TRUE(fresh);
    // The sign-in gives a new id, not the planted one; min keeps the comparison in range for
    // "junk", which is shorter than 32.
    EXPECT_NE(fresh->substr(0, 32), planted.substr(0, std::min<std::size_t>(32, planted.size()))) << planted;
    EXPECT_EQ(visitor.get("/my/").status, 200);
  }
  // The session whose id was tried with a wrong secret goes on.
  EXPECT_EQ(live.get("/my/").status, 200);
}

TEST(AccountProgram, CookieAttributesAndWhereTheCookieIsSent) {
  tarn::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "templates/default/statics");
  { std::ofstream(dir.path() / "templates/default/statics/site.css") << "body{}"; }
  Program program({.dir = dir.path()});
  HttpClient visitor = program.client();
  // A visitor without a session gets no cookie on pages or on a 404.
  EXPECT_FALSE(visitor.get("/auth/").header("set-cookie"));
  EXPECT_FALSE(visitor.get("/no/such/").header("set-cookie"));

  HttpClient http = program.client();
  auto in = sign_up(http, "member");
  auto set = in.header("set-cookie");
  ASSERT_TRUE(set);
  EXPECT_TRUE(std::regex_match(*set, set_cookie_form)) << *set;
  // A sign-up answers with one Set-Cookie only.
  EXPECT_EQ(in.headers_named("set-cookie").size(), 1u);
  // The signed-in visitor's cookie is sent again with every answer below 500, redirects included.
  for (std::string path : {"/my/", "/no/such/", "/auth/"}) {
    auto reply = http.get(path);
    EXPECT_EQ(reply.header("set-cookie"),
              "id=" + *http.cookies().get("id") + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=31536000")
        << path;
  }
  auto statics = http.get("/statics/site.css");
  EXPECT_EQ(statics.status, 200) << statics.describe();
  // The static files pass no session layer, so no cookie comes with them.
  EXPECT_FALSE(statics.header("set-cookie"));

  // A failure of the sign-in layer (the account row cannot be read) is an empty 500 with no cookie.
  exec(program, R"(UPDATE "user" SET "role" = 40000;)");
  auto failed = http.get("/my/");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "");
  // The 500 from the failed load carries no cookie, so the browser keeps its session.
  EXPECT_FALSE(failed.header("set-cookie"));
  // The failure is written to the program's error output.
  EXPECT_TRUE(program.wait_for_error_text("could not create auth session from session: "));
}

TEST(AccountProgram, ASignOutDuringASlowRequestOfTheSameSessionStaysSignedOut) {
  Program program;
  HttpClient http = program.client();
  ASSERT_EQ(sign_up(http, "member").status, 303);
  std::string cookie = *http.cookies().get("id");
  std::string sign_out = sign_out_link(http);

  // The password form of this request is sent only after the sign-out: the server asks for the body (with
  // "100 Continue") once the session and the account are loaded and the handler waits for it.
  const std::string body = "password=a&password2=b";
  // A raw connection lets the request stop after its header until the test sends the body.
  RawConnection slow(program.port());
  slow.send(
      fmt::format("POST /my/ HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: id={}\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\nExpect: 100-continue\r\n"
                  "Content-Length: {}\r\n\r\n",
                  cookie, body.size()));
  // 100 Continue comes only after the session and account are loaded, so the session was open
  // before the sign-out below.
  ASSERT_EQ(slow.read_header().status, 100);

  // The sign-out removes the record while the slow request is still open.
  ASSERT_EQ(http.get(sign_out).header("set-cookie"), removal);
  slow.send(body);
  auto late = slow.read_reply();
  EXPECT_EQ(late.status, 200) << late.describe();
  // The slow request's handler still answers, but finish finds the record gone and sends the
  // removal instead of writing it back.
  EXPECT_EQ(late.header("set-cookie"), removal);

  HttpClient again = program.client();
  again.cookies().set("id", cookie);
  // The record stays deleted: the late request did not recreate it.
  EXPECT_EQ(again.get("/my/").status, 307);
}

TEST(AccountProgram, AFloodOfWrongSignInsLeavesPagesAndStaticFilesAnswering) {
  tarn::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "templates/default/statics");
  { std::ofstream(dir.path() / "templates/default/statics/site.css") << "body{}"; }
  Program program({.dir = dir.path()});
  HttpClient http = program.client();
  ASSERT_EQ(sign_up(http, "member").status, 303);

  // Far more wrong passwords than the cores can check at once; each check takes tens of milliseconds.
  constexpr int threads = 16, attempts = 25;
  std::atomic<int> done = 0;
  std::vector<std::thread> flood;
  for (int t = 0; t < threads; ++t)
    flood.emplace_back([&] {
      HttpClient attacker = program.client();
      // Each client's replies are ignored; only the load matters.
      for (int i = 0; i < attempts; ++i) sign_in(attacker, "member", fmt::format("Wrong_{}", i));
      ++done;
    });
  // Wait until the flood has filled the password lane: its warn lines start.
  ASSERT_TRUE(program.wait_for_error_text("User `member` failed to sign in"));
  for (int i = 0; i < 5; ++i) {
    // Five rounds of a page and a static file, each expected to be answered while the checks
    // queue.
    EXPECT_EQ(http.get("/my/").status, 200);  // a page that asks the web worker for the account
    EXPECT_EQ(http.get("/statics/site.css").status, 200);
  }
  // Every page above was served while most of the flood still waited for its turn.
  EXPECT_EQ(done.load(), 0);
  // The threads are joined before `program` and `done` leave scope.
  for (auto& t : flood) t.join();
}

TEST(AccountProgram, CrossOriginPostsAreRefusedAfterTheGuards) {
  Program program;
  HttpClient http = program.client();
  ASSERT_EQ(sign_up(http, "member").status, 303);
  const std::string self = fmt::format("http://127.0.0.1:{}", program.port());
  struct Case {
    Headers headers;
    bool refused;
  };
  // No Origin and a matching Origin pass; a different port, a different host name for the same
  // address, "null", a cross-site fetch and a same-site fetch are refused.
  const std::vector<Case> cases = {
      {{}, false},
      {{{"Origin", self}}, false},
      {{{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}, false},
      {{{"Origin", fmt::format("http://127.0.0.1:{}", program.port() == 1 ? 2 : 1)}}, true},
      {{{"Origin", fmt::format("http://localhost:{}", program.port())}}, true},
      {{{"Origin", "null"}}, true},
      {{{"Sec-Fetch-Site", "cross-site"}}, true},
      {{{"Origin", self}, {"Sec-Fetch-Site", "same-site"}}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The two passwords differ, so an accepted request only shows the mismatch and changes
    // nothing.
    auto reply = change_password(http, "Pass_word1", "Pass_word2", cases[i].headers);
    if (cases[i].refused) {
      EXPECT_EQ(reply.status, 403) << i << ": " << reply.describe();
      EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply.body, "Forbidden: cross-origin request");
    } else {
      EXPECT_EQ(reply.status, 200) << i << ": " << reply.describe();
      EXPECT_NE(reply.body.find("密码不一致"), std::string::npos) << i;
    }
  }
  // A refusal is logged with the path.
  EXPECT_TRUE(program.wait_for_error_text("Refused a cross-origin POST to /my/"));

  // Refused before anything changes: no password change, no sign-in.
  const Headers evil = {{"Origin", "http://evil.example"}};
  EXPECT_EQ(change_password(http, "New_54321", "New_54321", evil).status, 403);
  // 200 is the refused sign-in page: the new password was never set.
  EXPECT_EQ(sign_in(program.client(), "member", "New_54321").status, 200);
  HttpClient visitor = program.client();
  auto refused =
      visitor.post_form("/auth/", {{"username", "member"}, {"password", password}, {"action", "sign_in"}}, evil);
  EXPECT_EQ(refused.status, 403);
  // The refused sign-in sets no cookie.
  EXPECT_FALSE(refused.header("set-cookie"));
  // The guard comes first: an anonymous visitor is sent to sign in.
  auto anonymous = change_password(visitor, "New_54321", "New_54321", evil);
  // An anonymous visitor is redirected by the guard before the origin check is reached.
  EXPECT_EQ(anonymous.status, 307);
  EXPECT_EQ(anonymous.header("location"), "/auth/?next=%2Fmy%2F");
}

// A name that begins with an IPv4 address reaches a server on a home or office network by its address; it is
// this site's host in the Host field, the request target and the Origin of a form.
TEST(AccountProgram, ANameBeginningWithAnIPv4AddressSignsIn) {
  Program program;
  ASSERT_EQ(sign_up(program.client(), "member").status, 303);
  // Names that begin with a dotted address but are host names, plus one whose last part is not a
  // number.
  for (std::string name : {"127.0.0.1.nip.io", "192.168.1.5.sslip.io", "1.2.3.4.com", "1.2.3.4a"}) {
    const std::string host = fmt::format("{}:{}", name, program.port());
    HttpClient http = program.client();
    // The Host field carries the name and port, which the Origin check compares with the form's
    // Origin.
    http.set_host(host);
    auto in = http.post_form("/auth/", {{"username", "member"}, {"password", password}, {"action", "sign_in"}},
                             {{"Origin", "http://" + host}, {"Sec-Fetch-Site", "same-origin"}});
    EXPECT_EQ(in.status, 303) << host << ": " << in.describe();
    // The request target is in absolute form with the same host.
    auto account = http.get(fmt::format("http://{}/my/", host));
    EXPECT_EQ(account.status, 200) << host << ": " << account.describe();
    EXPECT_NE(account.body.find("账号：member"), std::string::npos) << host;
  }
}

TEST(AccountProgram, NoPlaintextPasswordInAnyLogLineOrStoredRow) {
  // Logging at trace so the most lines are written for the search below.
  Program program({.env = {{"TARN_LOG", "trace"}}});
  const std::string first = "First_pw_777", wrong = "Wrong_pw_888", next = "Next_pw_999";
  HttpClient http = program.client();
  ASSERT_EQ(sign_up(http, "member", first).status, 303);
  EXPECT_EQ(sign_in(program.client(), "member", wrong).status, 200);
  // Signing up under an existing name is refused with the page.
  EXPECT_EQ(sign_up(program.client(), "member", wrong).status, 200);
  EXPECT_EQ(change_password(http, next, next).status, 200);
  // Two different passwords: the mismatch path also must not log or store either.
  EXPECT_EQ(change_password(http, wrong, first).status, 200);
  ASSERT_TRUE(program.wait_for_error_text("User `member` changed password"));
  // The program is stopped before its log database is read.
  EXPECT_EQ(program.stop(), 0);

  auto log_rows = texts(program, log_db_spec, R"(SELECT "message" FROM "tarn_log")");
  auto user_rows =
      texts(program, web_db_spec, R"(SELECT "username" || "nickname" || "password" || ("data" ->> '$') FROM "user")");
  ASSERT_FALSE(log_rows.empty());
  ASSERT_EQ(user_rows.size(), 1u);
  // The stored password is an Argon2id hash, whose encoded form starts with "$argon2id$".
  EXPECT_NE(user_rows[0].find("$argon2id$"), std::string::npos);
  for (const std::string& secret : {first, wrong, next}) {
    // The program's error output, every log row and the user row are each checked for every
    // password used.
    EXPECT_EQ(program.error_text().find(secret), std::string::npos) << secret;
    for (const auto& row : log_rows) EXPECT_EQ(row.find(secret), std::string::npos) << row;
    EXPECT_EQ(user_rows[0].find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace tarn::web::testing
