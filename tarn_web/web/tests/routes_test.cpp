// The route table of the real program: which paths exist with which methods, HEAD, the fallback, and the
// decoders' answers as a client receives them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>

#include "tarn_web/testing/program.hpp"
#include "tarn_web/web/guard.hpp"
#include "tarn_web/web/routes.hpp"

namespace tarn::web::testing {
namespace {

class RoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { program_ = new Program(); }
  static void TearDownTestSuite() {
    delete program_;
    program_ = nullptr;
  }
  HttpClient client() { return program_->client(); }
  static Program* program_;
};
Program* RoutesTest::program_ = nullptr;

TEST_F(RoutesTest, MethodsOfEveryRoute) {
  struct Case {
    std::string path;
    std::string allow;  // the Allow of a 405
  };
  const std::vector<Case> cases = {
      {"/", "GET,HEAD"},
      {"/auth/", "GET,HEAD,POST"},
      {"/sign-out/", "GET,HEAD"},
      {"/vod/detail/", "GET,HEAD"},
      {"/vod/play/", "GET,HEAD"},
      {"/vod/search/", "GET,HEAD"},
      {"/my/", "GET,HEAD,POST"},
      {"/admin/", "GET,HEAD"},
      {"/admin/site/", "GET,HEAD,POST"},
      {"/admin/user/", "GET,HEAD,POST"},
      {"/admin/log/", "GET,HEAD"},
      {"/admin/vod/", "GET,HEAD,POST"},
      {"/admin/vod/channel/", "GET,HEAD,POST"},
      {"/admin/vod/detail/", "GET,HEAD,POST"},
      {"/admin/vod/crawled/", "GET,HEAD,POST"},
      {"/admin/vod/site/", "GET,HEAD,POST"},
      {"/admin/vod/site/crawl/", "GET,HEAD"},
  };
  HttpClient http = client();
  for (const auto& c : cases) {
    // A method the route does not declare is refused before any guard could redirect.
    for (std::string method : {"PUT", "DELETE", "PATCH", "OPTIONS", "POST"}) {
      if (method == "POST" && c.allow.find("POST") != std::string::npos) continue;
      auto reply = http.request(method, c.path);
      EXPECT_EQ(reply.status, 405) << method << " " << c.path << ": " << reply.describe();
      EXPECT_EQ(reply.header("allow"), c.allow) << method << " " << c.path;
      EXPECT_EQ(reply.body, "");
    }
    // A declared method reaches the route: never the fallback's 404.
    auto got = http.get(c.path);
    EXPECT_NE(got.status, 404) << c.path << ": " << got.describe();
    EXPECT_NE(got.status, 405) << c.path;
  }
}

TEST_F(RoutesTest, PathsNoRouteDeclaresReachTheFallbackForEveryMethod) {
  HttpClient http = client();
  for (std::string path : {"/admin", "/my", "/vod", "/admin/other/", "/admin/vod/other/", "/my/x/", "/vod/",
                           "/vod/detail", "/auth", "/index.html", "//", "/%61dmin/", "/ADMIN/", "/admin/./",
                           "/vod/detail/x", "/statics-x", "/no/such/page/?a=1"}) {
    for (std::string method : {"GET", "POST", "DELETE"}) {
      auto reply = http.request(method, path);
      EXPECT_EQ(reply.status, 404) << method << " " << path << ": " << reply.describe();
      EXPECT_EQ(reply.header("location"), std::nullopt) << path << " passed a guard";
      EXPECT_EQ(reply.body, "Not Found 404") << path;
    }
  }
}

TEST_F(RoutesTest, GuardsRunBeforeDecodingAndRedirectAnonymousVisitors) {
  HttpClient http = client();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/my/", "/auth/?next=%2Fmy%2F"},
      {"/admin/", "/auth/?next=%2Fadmin%2F"},
      {"/admin/site/", "/auth/?next=%2Fadmin%2Fsite%2F"},
      {"/admin/log/?kw=x&o=5", "/auth/?next=%2Fadmin%2Flog%2F%3Fkw%3Dx%26o%3D5"},
      // A query that does not decode is not looked at before the guard.
      {"/admin/log/?o=x", "/auth/?next=%2Fadmin%2Flog%2F%3Fo%3Dx"},
      {"/admin/vod/site/crawl/", "/auth/?next=%2Fadmin%2Fvod%2Fsite%2Fcrawl%2F"},
  };
  for (const auto& c : cases) {
    auto reply = http.get(c.first);
    EXPECT_EQ(reply.status, 307) << c.first << ": " << reply.describe();
    EXPECT_EQ(reply.header("location"), c.second) << c.first;
    EXPECT_EQ(reply.body, "");
  }
  auto post = http.request("POST", "/admin/vod/?o=x", {{"Content-Type", "text/plain"}}, "a");
  EXPECT_EQ(post.status, 307) << post.describe();
}

// Who may pass a route's guards, by the rule of the site: the admin area to admins, the account pages to
// every signed-in account, the rest to everyone.
enum class Guard { None, SignedIn, Admin };

Guard guard_of(std::string_view path) {
  if (path.starts_with("/admin/")) return Guard::Admin;
  if (path.starts_with("/my/")) return Guard::SignedIn;
  return Guard::None;
}

// Every route of the table as the program builds it, for each method it declares, asked by an anonymous
// visitor, a subscriber and an admin: exactly the visitors its path allows get past the guards, the others
// get the guard's redirect. A route declared where the guards do not reach it (after their layers are
// added) fails here, whatever its path.
TEST(RouteGuards, EveryRouteLetsInExactlyTheVisitorsItsPathAllows) {
  std::vector<std::pair<std::string, std::string>> routes;  // path, method
  {
    boost::asio::io_context unused;
    Router router = build_router(unused.get_executor(), CancellationToken());
    for (const std::string& path : router.paths()) {
      std::string allow = router.allowed_methods(path).value();
      routes.emplace_back(path, "GET");
      if (allow.find("POST") != std::string::npos) routes.emplace_back(path, "POST");
    }
  }
  ASSERT_GE(routes.size(), 17u);

  Program program;
  auto signed_up = [&](const std::string& name) {
    HttpClient client = program.client();
    const std::string password = "abc12345";
    auto reply =
        client.post_form("/auth/?a=sign_up",
                         {{"username", name}, {"password", password}, {"password2", password}, {"action", "sign_up"}});
    EXPECT_EQ(reply.status, 303) << name << ": " << reply.describe();
    return client;
  };
  HttpClient chief = signed_up("chief1");  // the first account: the super admin
  HttpClient admin = signed_up("helper1");
  HttpClient subscriber = signed_up("member1");
  auto promoted = chief.post_form("/admin/user/", {{"action", "admin"}, {"names", "helper1"}});
  ASSERT_EQ(promoted.status, 200) << promoted.describe();
  HttpClient anonymous = program.client();

  struct Visitor {
    std::string name;
    HttpClient* client;
    Guard passes;  // the strictest guard the visitor gets past
  };
  const std::vector<Visitor> visitors = {{"an anonymous visitor", &anonymous, Guard::None},
                                         {"a subscriber", &subscriber, Guard::SignedIn},
                                         {"an admin", &admin, Guard::Admin}};
  for (const auto& [path, method] : routes) {
    const Guard guard = guard_of(path);
    for (const Visitor& visitor : visitors) {
      // A POST carries an empty form: what passes the guards is refused by the form decoder, so nothing changes.
      auto reply = method == "GET" ? visitor.client->get(path) : visitor.client->post_form(path, {});
      const bool redirected_to_sign_in =
          reply.status == 307 && reply.header("location").value_or("").starts_with("/auth/?next=");
      const std::string what = fmt::format("{} {} by {}: {}", method, path, visitor.name, reply.describe());
      if (guard <= visitor.passes) {
        EXPECT_FALSE(redirected_to_sign_in) << what;
      } else {
        EXPECT_EQ(reply.status, 307) << what;
        EXPECT_EQ(reply.header("location"), login_redirect_uri(path)) << what;
        EXPECT_EQ(reply.body, "") << what;
      }
    }
  }
  // No request of the walk signed a visitor out.
  EXPECT_EQ(subscriber.get("/my/").status, 200);
  EXPECT_EQ(admin.get("/admin/log/").status, 200);
  EXPECT_EQ(program.stop(), 0);
}

TEST_F(RoutesTest, HeadIsTheGetAnswerWithoutItsBody) {
  HttpClient http = client();
  for (std::string target : {"/", "/vod/detail/", "/vod/detail/?id=x", "/no/such/", "/admin/other/"}) {
    auto got = http.get(target);
    auto head = http.head(target);
    EXPECT_EQ(head.status, got.status) << target;
    EXPECT_EQ(head.body, "") << target;
    EXPECT_EQ(head.header("content-length"), std::to_string(got.body.size())) << target;
    EXPECT_EQ(head.header("content-type"), got.header("content-type")) << target;
  }
}

TEST_F(RoutesTest, QueryDecodingFailuresAnswer400WithTheDecodersText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/vod/detail/", "missing field `id`"},
      {"/vod/detail/?id=a&id=b", "duplicate field `id`"},
      {"/vod/play/?id=abc&ch=x", "missing field `ep`"},
      {"/vod/play/?id=abc&ch=x&ep=-1", "ep: invalid digit found in string"},
      {"/vod/search/?o=1", "missing field `kw`"},
      {"/vod/search/?kw=a&o=", "o: cannot parse integer from empty string"},
  };
  HttpClient http = client();
  for (const auto& c : cases) {
    auto reply = http.get(c.first);
    EXPECT_EQ(reply.status, 400) << c.first;
    EXPECT_EQ(reply.body, "Failed to deserialize query string: " + c.second) << c.first;
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
  }
  EXPECT_NE(http.get("/vod/detail/?id=x&other=1").status, 400);
  EXPECT_NE(http.get("/vod/search/?kw=").status, 400);
}

TEST_F(RoutesTest, FormDecodingFailuresAnswerWithTheDecodersStatusAndText) {
  HttpClient http = client();
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    std::string content_type;
    std::string body;
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", "username=u&password=p&action=sign_in", 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"multipart/form-data; boundary=x", "--x--", 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"application/json", "{}", 415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"Application/X-WWW-Form-Urlencoded", "a=1", 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {form, "username=u&password=p", 422, "Failed to deserialize form body: missing field `action`"},
      {form, "username=u&username=v&password=p&action=x", 422,
       "Failed to deserialize form body: username: unsupported value"},
      // Decoded: the sign-in page answers (no such account).
      {form + "; charset=utf-8", "username=u&password=p&action=sign_in", 200, ""},
  };
  for (const auto& c : cases) {
    Headers headers;
    if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
    auto reply = http.request("POST", "/auth/", headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.content_type << " " << c.body << ": " << reply.describe();
    if (!c.text.empty()) {
      EXPECT_EQ(reply.body, c.text);
    }
  }
  // The query is decoded before the body.
  auto both = http.request("POST", "/auth/?next=a&next=b", {{"Content-Type", "text/plain"}}, "a");
  EXPECT_EQ(both.status, 400) << both.describe();
  EXPECT_EQ(both.body, "Failed to deserialize query string: duplicate field `next`");
}

TEST_F(RoutesTest, AFormOverTheLimitGets413WithOrWithoutExpectContinue) {
  const std::size_t limit = 2'097'152;
  const std::string too_long = "username=" + std::string(limit + 1 - 9, 'a');
  const std::string at_limit = "action=x&password=p&username=" + std::string(limit - 29, 'a');
  ASSERT_EQ(at_limit.size(), limit);
  const std::string too_large = "Failed to buffer the request body: length limit exceeded";

  // The whole body sent at once, unasked.
  {
    RawConnection conn(program_->port());
    conn.send(
        fmt::format("POST /auth/ HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: {}\r\n\r\n",
                    too_long.size()));
    conn.send(too_long);
    auto reply = conn.read_reply();
    EXPECT_EQ(reply.status, 413) << reply.describe();
    EXPECT_EQ(reply.body, too_large);
  }
  // Behind Expect: 100-continue the body is refused by its length, without "100 Continue".
  {
    RawConnection conn(program_->port());
    conn.send(
        fmt::format("POST /auth/ HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Expect: 100-continue\r\nContent-Length: {}\r\n\r\n",
                    too_long.size()));
    auto reply = conn.read_reply();
    EXPECT_EQ(reply.status, 413) << reply.describe();
    EXPECT_EQ(reply.body, too_large);
    EXPECT_EQ(reply.header("connection"), "close");
  }
  // A chunked body is cut off where it passes the limit.
  {
    RawConnection conn(program_->port());
    conn.send(
        "POST /auth/ HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Transfer-Encoding: chunked\r\n\r\n");
    conn.send(fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", too_long.size(), too_long));
    auto reply = conn.read_reply();
    EXPECT_EQ(reply.status, 413) << reply.describe();
    EXPECT_EQ(reply.body, too_large);
  }
  // At the limit the form is read, after "100 Continue", and the connection stays usable.
  {
    RawConnection conn(program_->port());
    conn.send(
        fmt::format("POST /auth/ HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Expect: 100-continue\r\nContent-Length: {}\r\n\r\n",
                    at_limit.size()));
    auto interim = conn.read_header();
    EXPECT_EQ(interim.status, 100);
    conn.send(at_limit);
    auto reply = conn.read_reply();
    EXPECT_EQ(reply.status, 200) << reply.describe();
    conn.send("GET /vod/detail/ HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(conn.read_reply().status, 400);
  }
}

TEST_F(RoutesTest, AnUnreadBodyIsDrainedOrTheConnectionCloses) {
  // A small body the handler never reads is dropped and the connection serves the next request.
  {
    RawConnection conn(program_->port());
    conn.send("GET /vod/detail/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(conn.read_reply().status, 400);
    conn.send("GET /no/such/ HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(conn.read_reply().status, 404);
  }
  // A client that waits for "100 Continue" before sending a body nobody reads: the answer closes the connection.
  {
    RawConnection conn(program_->port());
    conn.send("GET /no/such/ HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
    auto reply = conn.read_reply();
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_TRUE(conn.closed_by_server());
  }
  // An announced body too large to drain: the answer closes the connection.
  {
    RawConnection conn(program_->port());
    conn.send("PUT /auth/ HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n");
    auto reply = conn.read_reply();
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_TRUE(conn.closed_by_server());
  }
}

TEST_F(RoutesTest, MalformedRequestsAreRefused) {
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n";
  const std::vector<std::pair<std::string, int>> cases = {
      {"GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
      // HTTP/1.1 names its host, and no request names two.
      {"GET /no/ HTTP/1.1\r\n\r\n", 400},
      {"GET http://x/no/ HTTP/1.1\r\n\r\n", 400},
      {"GET /no/ HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", 400},
      {"GET /no/ HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      // A chunk line or trailer section far longer than any real one.
      {"POST /auth/ HTTP/1.1\r\nHost: x\r\n" + form + "\r\n1;" + std::string(65536, 'a'), 400},
      {"POST /auth/ HTTP/1.1\r\nHost: x\r\n" + form + "\r\n1\r\na\r\n0\r\nX-T: " + std::string(65536, 'a'), 400},
  };
  for (const auto& [request, status] : cases) {
    RawConnection conn(program_->port());
    conn.send(request);
    auto reply = conn.read_reply();
    EXPECT_EQ(reply.status, status) << request.substr(0, 80) << ": " << reply.describe();
    EXPECT_EQ(reply.header("connection"), "close") << request.substr(0, 80);
    EXPECT_TRUE(conn.closed_by_server()) << request.substr(0, 80);
  }
  // HTTP/1.0 may leave its host out; short chunk lines and trailers are read.
  {
    RawConnection conn(program_->port());
    conn.send("GET /no/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(conn.read_reply().status, 404);
  }
  {
    RawConnection conn(program_->port());
    conn.send("POST /auth/ HTTP/1.1\r\nHost: x\r\n" + form + "\r\n5;a=" + std::string(2000, 'b') +
              "\r\nu=a&b\r\n0\r\nX-T: " + std::string(2000, 'c') + "\r\n\r\n");
    auto reply = conn.read_reply();
    EXPECT_EQ(reply.status, 422) << reply.describe();
    conn.send("GET /no/such/ HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(conn.read_reply().status, 404);
  }
}

TEST(NotFoundPage, RendersTheTemplateWithTheRequestsContextOrFallsBackToText) {
  tarn::testing::TempDir dir;
  const auto page = dir.path() / "templates/default/error/err_404.html";
  write_file(page, "<p>{{ ctx.com.title }}|{{ ctx.com.urls.current }}|{{ ctx.com.site.title }}</p>");
  Program program({.dir = dir.path()});
  HttpClient http = program.client();
  for (std::string method : {"GET", "POST"}) {
    auto reply = http.request(method, "/no/such/page/?a=1");
    EXPECT_EQ(reply.status, 404) << reply.describe();
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.body, "<p>404|/no/such/page/?a=1|Tarn</p>");
  }
  std::filesystem::remove(page);
  auto fallback = http.get("/no/such/page/");
  EXPECT_EQ(fallback.status, 404);
  EXPECT_EQ(fallback.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(fallback.body, "Not Found 404");
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
}  // namespace tarn::web::testing
