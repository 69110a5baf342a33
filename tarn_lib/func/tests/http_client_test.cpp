// The crawler's client against real servers on 127.0.0.1: the site server playing a resource site or a
// forward proxy, and `openssl s_server` with a throw-away certificate authority for HTTPS.
#include "tarn_lib/func/http_client.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fstream>
#include <thread>
#include <variant>

#include "tarn_lib/func/collection.hpp"
#include "tarn_lib/func/tests/site_server.hpp"
#include "util/testing/subprocess.hpp"

// Runs the crawler client end to end against servers on loopback. Each test builds a
// CrawlerClient, points it at one or more SiteServer instances that record every request they
// receive, and then checks both the client's results and what arrived on the wire. Every test
// creates an EnvGuard first so that proxy settings on the machine cannot reroute the traffic, and
// the guard restores them when the test ends. The HTTPS test calls the openssl command through
// run() to make a CA, a certificate and an s_server, and it skips itself if any of those steps
// fails. environ is passed to posix_spawnp so that openssl inherits this process's environment.
extern char** environ;

namespace tarn::lib {
namespace {

using testing::SiteReply;
using testing::SiteRequest;
using testing::SiteServer;
using namespace std::chrono_literals;

// A one-item page whose pagecount is 3 and whose vod_name becomes the item's title. The tests
// compare bodies and parse results against it.
constexpr std::string_view page_json = R"({"code":1,"pagecount":3,"list":[{"vod_id":7,"vod_name":"甲"}]})";

// Sets environment variables for one test and puts the old values back; the proxy variables are cleared
// first so that a proxy configured on the machine cannot reroute the loopback traffic of these tests.
class EnvGuard {
 public:
  EnvGuard() {
    // Clearing goes through unset() so that each old value is recorded and restored. NO_PROXY is
    // cleared too, and a test sets it again only when it needs it.
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"})
      unset(name);
  }
  ~EnvGuard() {
    // Restoring runs in reverse order, so a name changed twice ends with the value it had before
    // its first change. For example, set("A") and then unset("A") saves the original value and
    // then the test value, and the original is applied last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
  }

 private:
  // Called before every change. A name that was absent is saved as nullopt, and the destructor
  // then unsets it instead of setting it to an empty string.
  void remember(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Builds a client from the given options. A build error is reported as a non-fatal gtest failure
// that includes the error's debug text.
CrawlerClient client(const CrawlerClientOptions& options = {}) {
  auto built = build_crawler_client(options);
  if (!built) ADD_FAILURE() << built.error().debug();
  return std::move(*built);
}

// The tests only check that failures are of the Http kind of LibError, not their exact wording,
// except where a test searches the text.
bool is_http_error(const LibError& e) { return std::holds_alternative<LibError::Http>(e.value); }

TEST(CrawlerClient, SendsTheThirteenDefaultHeadersExactlyAndInOrder) {
  EnvGuard env;
  SiteServer site;
  site.route("/api.php/provide/vod/", [](const SiteRequest&) { return SiteReply::json(std::string(page_json)); });
  CrawlerClient c = client();
  ASSERT_TRUE(c.get(site.url("/api.php/provide/vod/?ac=list")));
  ASSERT_TRUE(c.get(site.url("/api.php/provide/vod/?ac=list&pg=2")));

  const std::vector<std::string> expected = {
      "accept: "
      "text/html,application/xhtml+xml,application/xml,application/json;q=0.9,image/avif,image/webp,image/png,image/"
      "svg+xml,*/*;q=0.8",
      "accept-language: zh-CN,zh;q=0.8,zh-TW;q=0.7,zh-HK;q=0.5,en-US;q=0.3,en;q=0.2",
      "dnt: 1",
      "sec-gpc: 1",
      "upgrade-insecure-requests: 1",
      "connection: keep-alive",
      "sec-fetch-dest: document",
      "sec-fetch-mode: navigate",
      "sec-fetch-site: none",
      "sec-fetch-user: ?1",
      "priority: u=0, i",
      "te: trailers",
      "user-agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/111.0.0.0 "
      "Safari/537.36",
  };
  // Subtracting the name and the ": " leaves the length of each value. "accept: " is 8 characters,
  // "accept-language: " is 17 and "user-agent: " is 12, so the values are 126, 59 and 111
  // characters long.
  EXPECT_EQ(expected[0].size() - 8, 126u);
  EXPECT_EQ(expected[1].size() - 17, 59u);
  EXPECT_EQ(expected[12].size() - 12, 111u);

  auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const SiteRequest& r : requests) {
    EXPECT_EQ(r.method, "GET");
    ASSERT_GE(r.header_lines.size(), expected.size());
    // The default headers must be the last thirteen lines, in exactly this order and with exactly
    // this casing.
    std::vector<std::string> tail(r.header_lines.end() - expected.size(), r.header_lines.end());
    EXPECT_EQ(tail, expected);
    // Besides them only the client's own: the host and the accepted encoding.
    std::vector<std::string> own(r.header_lines.begin(), r.header_lines.end() - expected.size());
    std::vector<std::string> own_names;
    // The name is everything before the first colon. Sorting makes the check independent of the
    // order in which the client puts Host and Accept-Encoding.
    for (const std::string& line : own) own_names.push_back(line.substr(0, line.find(':')));
    std::sort(own_names.begin(), own_names.end());
    EXPECT_EQ(own_names, (std::vector<std::string>{"Accept-Encoding", "Host"})) << ::testing::PrintToString(own);
    EXPECT_EQ(r.header("accept-encoding"), "gzip");
    EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(site.port()));
  }
  // One handle for the run: the second page comes over the same connection.
  EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST(CrawlerClient, KeepsCookiesWithinARunOnly) {
  EnvGuard env;
  SiteServer site;
  site.route("/one", [](const SiteRequest&) {
    SiteReply reply = SiteReply::json("{}");
    reply.headers.emplace_back("set-cookie", "sid=abc123; Path=/");
    return reply;
  });
  site.route("/two", [](const SiteRequest&) { return SiteReply::json("{}"); });

  {
    CrawlerClient run = client();
    ASSERT_TRUE(run.get(site.url("/one")));
    ASSERT_TRUE(run.get(site.url("/two")));
  }
  CrawlerClient next_run = client();
  ASSERT_TRUE(next_run.get(site.url("/two")));

  auto requests = site.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The first request carries no cookie. The second sends back only the name and value, without
  // the Path attribute. The third comes from a new client and starts with an empty jar.
  EXPECT_EQ(requests[0].header("cookie"), std::nullopt);
  EXPECT_EQ(requests[1].header("cookie"), "sid=abc123");
  EXPECT_EQ(requests[2].header("cookie"), std::nullopt);
  // The cookie comes before the default headers, which stay exactly as they were.
  EXPECT_EQ(requests[1].header_names().size(), requests[0].header_names().size() + 1);
  // A new client opens its own connection instead of reusing the first client's.
  EXPECT_NE(requests[2].connection, requests[1].connection);
}

TEST(CrawlerClient, ReadsAGzipBodyLikeAPlainOne) {
  EnvGuard env;
  SiteServer site;
  site.route("/gz", [](const SiteRequest&) {
    SiteReply reply = SiteReply::json(std::string(page_json));
    reply.gzip = true;
    return reply;
  });
  site.route("/broken", [](const SiteRequest&) {
    // The header claims gzip but the body is plain text, so decoding must fail as an Http error
    // rather than hand the raw text to the parser.
    SiteReply reply = SiteReply::json("this is not gzip at all");
    reply.headers.emplace_back("content-encoding", "gzip");
    return reply;
  });
  CrawlerClient c = client();
  Site s;
  auto page = fetch_page(c, site.url("/gz"), s, CrawlerKind::List);
  ASSERT_TRUE(page) << page.error().debug();
  EXPECT_EQ(page->pagecount, 3u);
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].title, "甲");

  auto broken = fetch_page(c, site.url("/broken"), s, CrawlerKind::List);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(is_http_error(broken.error())) << broken.error().debug();
}

// "/r/N" redirects to "/r/N-1", with each of the redirect statuses in turn, and "/r/0" answers the page.
void add_redirect_chain(SiteServer& site, int longest) {
  // statuses[n % 5] cycles through them: n = 1 gives 302, 2 gives 303, 3 gives 307, 4 gives 308
  // and 5 gives 301. That way a chain of ten covers every status twice.
  static constexpr unsigned statuses[] = {301, 302, 303, 307, 308};
  for (int n = 1; n <= longest; ++n) {
    // Odd steps redirect with a relative path and even steps with an absolute URL, so both forms
    // of Location are followed.
    std::string next = n % 2 ? "/r/" + std::to_string(n - 1) : site.url("/r/" + std::to_string(n - 1));
    unsigned status = statuses[n % 5];
    site.route("/r/" + std::to_string(n),
               [next, status](const SiteRequest&) { return SiteReply::redirect(status, next); });
  }
  site.route("/r/0", [](const SiteRequest&) { return SiteReply::json(std::string(page_json)); });
}

TEST(CrawlerClient, FollowsTenRedirectsWithTheRefererAndFailsAtTheEleventh) {
  EnvGuard env;
  SiteServer site;
  add_redirect_chain(site, 11);
  CrawlerClient c = client();

  // The chain from /r/10 makes eleven requests, /r/10 down to /r/0. Each referer must equal the
  // site URL of the previous target, so the fragment is not carried into it.
  auto ten = c.get(site.url("/r/10#frag"));
  ASSERT_TRUE(ten) << ten.error().debug();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->url, site.url("/r/0"));
  EXPECT_EQ(ten->body, page_json);
  auto requests = site.requests();
  ASSERT_EQ(requests.size(), 11u);
  EXPECT_EQ(requests[0].header("referer"), std::nullopt);
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].header("referer"), site.url(requests[i - 1].target)) << requests[i].target;
  // Even after 303, 307 and 308 every hop stays a GET.
  for (const SiteRequest& r : requests) EXPECT_EQ(r.method, "GET") << r.target;

  // From /r/11 the client makes the initial request plus ten follows, /r/11 down to /r/1. The
  // redirect that /r/1 answers is the eleventh, and it must fail with "redirect" in the text.
  auto eleven = c.get(site.url("/r/11"));
  ASSERT_FALSE(eleven);
  EXPECT_TRUE(is_http_error(eleven.error()));
  EXPECT_NE(eleven.error().text().find("redirect"), std::string::npos) << eleven.error().text();
  EXPECT_EQ(site.requests().size(), 11u + 11u);  // the eleventh redirect is not followed
}

TEST(CrawlerClient, SpeaksOnlyHttpAndHttps) {
  EnvGuard env;
  SiteServer site;
  site.route("/to-ftp", [](const SiteRequest&) { return SiteReply::redirect(302, "ftp://127.0.0.1/x"); });
  site.route("/to-file", [](const SiteRequest&) { return SiteReply::redirect(302, "file:///etc/passwd"); });
  CrawlerClient c = client();
  // Both a redirect into another scheme and a request that starts in one must fail with an Http
  // error. The message streams r->body only when r unexpectedly succeeds.
  for (std::string url : {site.url("/to-ftp"), site.url("/to-file"), std::string("ftp://127.0.0.1/x"),
                          std::string("file:///etc/passwd")}) {
    auto r = c.get(url);
    ASSERT_FALSE(r) << url << " answered " << r->body;
    EXPECT_TRUE(is_http_error(r.error())) << r.error().debug();
  }
}

TEST(FetchPage, FailsOnClientAndServerErrorStatusesWhateverTheBody) {
  EnvGuard env;
  SiteServer site;
  // Each status from 400 to 599 serves a body that would parse as a valid page, so the failure can
  // only come from the status itself.
  for (unsigned status : {400u, 404u, 500u, 503u, 599u}) {
    site.route("/s/" + std::to_string(status), [status](const SiteRequest&) {
      SiteReply reply = SiteReply::json(std::string(page_json));
      reply.status = status;
      return reply;
    });
  }
  site.route("/s/399", [](const SiteRequest&) {
    SiteReply reply = SiteReply::json(std::string(page_json));
    reply.status = 399;
    return reply;
  });
  CrawlerClient c = client();
  Site s;
  for (unsigned status : {400u, 404u, 500u, 503u, 599u}) {
    std::string url = site.url("/s/" + std::to_string(status));
    auto page = fetch_page(c, url, s, CrawlerKind::List);
    ASSERT_FALSE(page) << status;
    EXPECT_TRUE(is_http_error(page.error())) << page.error().debug();
    EXPECT_NE(page.error().text().find(std::to_string(status)), std::string::npos) << page.error().text();
    EXPECT_NE(page.error().text().find(url), std::string::npos) << page.error().text();
  }
  // 399 lies below the error range, so its page is accepted.
  EXPECT_TRUE(fetch_page(c, site.url("/s/399"), s, CrawlerKind::List));
}

TEST(FetchPage, ABodyThatDoesNotParseNamesTheUrlThatAnsweredIt) {
  EnvGuard env;
  SiteServer site;
  // A truncated JSON body. It is reached through /moved, so the error must name the URL that
  // actually answered, including its query, rather than the URL that was asked for.
  site.route("/cut", [](const SiteRequest&) { return SiteReply::json(R"({"pagecount":1,"list":[{"vod_id":1)"); });
  site.route("/moved", [&site](const SiteRequest&) { return SiteReply::redirect(302, site.url("/cut?ac=list")); });
  CrawlerClient c = client();
  Site s;
  auto page = fetch_page(c, site.url("/moved"), s, CrawlerKind::List);
  ASSERT_FALSE(page);
  EXPECT_TRUE(is_http_error(page.error())) << page.error().debug();
  std::string names = fmt::format("error decoding response body for url ({}): ", site.url("/cut?ac=list"));
  EXPECT_TRUE(page.error().text().starts_with(names)) << page.error().text();
}

TEST(CrawlerClient, CapsTheDecodedBodyAt64MiB) {
  EnvGuard env;
  SiteServer site;
  // A body of exactly crawler_body_limit bytes must pass and one byte more must fail, so the cap
  // is inclusive.
  site.route("/exact", [](const SiteRequest&) { return SiteReply::json(std::string(crawler_body_limit, 'x')); });
  site.route("/small", [](const SiteRequest&) { return SiteReply::json(std::string(page_json)); });
  site.route("/over", [](const SiteRequest&) { return SiteReply::json(std::string(crawler_body_limit + 1, 'x')); });
  // A few dozen KiB on the wire that inflate past the cap.
  std::string bomb = testing::gzip_compress(std::string(crawler_body_limit + (1 << 20), ' '));
  // The gzip stream must be under 1 MiB on the wire while it inflates to 1 MiB past the cap. That
  // shows the limit applies to the decoded size and not to the transferred size.
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  site.route("/bomb", [&bomb](const SiteRequest&) {
    SiteReply reply;
    reply.headers.emplace_back("content-encoding", "gzip");
    reply.body = bomb;
    return reply;
  });
  CrawlerClient c = client();
  auto exact = c.get(site.url("/exact"));
  ASSERT_TRUE(exact) << exact.error().debug();
  EXPECT_EQ(exact->body.size(), crawler_body_limit);
  for (std::string_view path : {"/over", "/bomb"}) {
    auto r = c.get(site.url(path));
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(is_http_error(r.error()));
    // Both the plain body that is too large and the inflated one report the cap as "64 MiB" in the
    // error text.
    EXPECT_NE(r.error().text().find("64 MiB"), std::string::npos) << r.error().text();
  }
  // The client is still good for the next page.
  auto next = c.get(site.url("/small"));
  ASSERT_TRUE(next) << next.error().debug();
  EXPECT_EQ(next->body, page_json);
}

TEST(CrawlerClient, AbortsAStalledTransfer) {
  EnvGuard env;
  SiteServer site;
  site.route("/silent", [](const SiteRequest&) {
    SiteReply reply = SiteReply::json(std::string(page_json));
    // The reply is held back far beyond the 1 s stall_time set below, so the only way this test
    // passes quickly is an abort.
    reply.delay = 60s;
    return reply;
  });
  site.route("/half", [](const SiteRequest&) {
    SiteReply reply = SiteReply::json(std::string(page_json));
    // This reply starts arriving and then stops, so the stall limit must also cover a transfer
    // that has already begun.
    reply.stall_after = 10;
    return reply;
  });
  site.route("/ok", [](const SiteRequest&) { return SiteReply::json(std::string(page_json)); });
  CrawlerClient c = client({.stall_time = 1s});
  for (std::string_view path : {"/silent", "/half"}) {
    auto r = c.get(site.url(path));
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(is_http_error(r.error())) << r.error().debug();
  }
  // After two aborted transfers, the same client must still complete a normal request.
  EXPECT_TRUE(c.get(site.url("/ok")));
}

TEST(CrawlerClient, AbortsATransferOverItsTimeLimit) {
  EnvGuard env;
  SiteServer site;
  // Each hop is quick enough for the stall limit; together they pass the limit of the whole request.
  for (int n = 1; n <= 5; ++n)
    site.route("/slow/" + std::to_string(n), [n](const SiteRequest&) {
      // Each hop waits 400 ms, which is well under the 30 s stall limit. Five redirects plus the
      // final page would take at least 2 s, which is past the 1 s total limit.
      SiteReply reply = SiteReply::redirect(302, "/slow/" + std::to_string(n - 1));
      reply.delay = 400ms;
      return reply;
    });
  site.route("/slow/0", [](const SiteRequest&) { return SiteReply::json("{}"); });
  CrawlerClient c = client({.stall_time = 30s, .total_time = 1s});
  auto r = c.get(site.url("/slow/5"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_http_error(r.error())) << r.error().debug();
  // The total limit stops the chain before all six URLs are asked for. At 400 ms per hop, only
  // about three requests reach the server within 1 s.
  EXPECT_LT(site.requests().size(), 6u);
}

TEST(CrawlerClient, ChoosesTheProxyForEveryUrlRedirectsIncluded) {
  EnvGuard env;
  SiteServer site;
  SiteServer http_proxy;
  SiteServer https_proxy;
  // The http proxy answers as the site would; the https proxy refuses the tunnel after it is recorded.
  http_proxy.fallback([](const SiteRequest&) { return SiteReply::json(std::string(page_json)); });
  https_proxy.fallback([](const SiteRequest&) {
    SiteReply reply;
    reply.status = 403;
    reply.close = true;
    return reply;
  });
  std::string far_url = "http://localhost:" + std::to_string(site.port()) + "/far";
  site.route("/start", [far_url](const SiteRequest&) { return SiteReply::redirect(302, far_url); });

  env.set("HTTP_PROXY", http_proxy.url(""));
  // The port in this address is not served by any server in this test, so the request reaching
  // http_proxy proves that HTTP_PROXY was chosen over http_proxy.
  env.set("http_proxy", "http://127.0.0.1:1");  // the upper-case variable wins
  env.set("https_proxy", https_proxy.url(""));
  env.set("NO_PROXY", "127.0.0.1");
  CrawlerClient c = client();

  // 127.0.0.1 goes direct; the redirect to localhost goes through the http proxy.
  auto r = c.get(site.url("/start"));
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->body, page_json);
  ASSERT_EQ(site.requests().size(), 1u);
  EXPECT_EQ(site.requests()[0].target, "/start");
  ASSERT_EQ(http_proxy.requests().size(), 1u);
  // A request sent through the proxy carries the absolute URL as its target, and the referer is
  // kept across the proxied hop.
  EXPECT_EQ(http_proxy.requests()[0].target, far_url);
  EXPECT_EQ(http_proxy.requests()[0].header("referer"), site.url("/start"));

  // An https URL goes through its own proxy, asked for a tunnel.
  auto tunnel = c.get("https://tarn-site.invalid/api.php/provide/vod/");
  ASSERT_FALSE(tunnel);
  EXPECT_TRUE(is_http_error(tunnel.error()));
  ASSERT_EQ(https_proxy.requests().size(), 1u);
  EXPECT_EQ(https_proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(https_proxy.requests()[0].target, "tarn-site.invalid:443");

  // The configuration is read when a client is built: the running client keeps its own.
  env.unset("HTTP_PROXY");
  env.unset("http_proxy");
  // The running client keeps the proxy it read when it was built, so the proxy's request count
  // rises to 2. The new client built afterwards goes straight to the site instead, which is why
  // the site's count becomes 2.
  ASSERT_TRUE(c.get(far_url));
  EXPECT_EQ(http_proxy.requests().size(), 2u);
  CrawlerClient next_run = client();
  ASSERT_TRUE(next_run.get(far_url));
  EXPECT_EQ(http_proxy.requests().size(), 2u);
  EXPECT_EQ(site.requests().size(), 2u);
}

// --- HTTPS with a throw-away certificate authority ---------------------------------------------------

bool run(const std::vector<std::string>& args, const std::filesystem::path& cwd, pid_t* keep = nullptr) {
  // argv points into args, so args must outlive the spawn. The vector ends with a null entry, as
  // exec-style calls require.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes into cwd before it runs, so openssl's relative file names resolve inside the
  // test directory.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // stdin and stdout go to /dev/null, and stderr is appended to openssl.log in cwd, so a failed
  // step leaves its messages there.
  posix_spawn_file_actions_addopen(&actions, 2, (cwd / "openssl.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A spawn failure, for example when no openssl can be found on PATH, returns false and makes the
  // caller treat the environment as unusable.
  if (rc != 0) return false;
  // With keep set, the child is left running and its pid is handed to the caller, who must kill
  // and reap it. Without keep, the call waits and succeeds only on exit status 0.
  if (keep) {
    *keep = pid;
    return true;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::uint16_t free_port() {
  boost::asio::io_context io;
  // Binding port 0 lets the kernel pick a free port. The acceptor closes when it goes out of
  // scope, which frees the port for s_server to bind.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

bool accepts(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  // A successful TCP connect means something is listening on the port. The socket closes at once
  // when it goes out of scope.
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// A CA and a certificate for "localhost" signed by it, made fresh in `dir`, and `openssl s_server`
// serving the files of `dir` over TLS with that certificate.
class TlsSite {
 public:
  explicit TlsSite(const std::filesystem::path& dir) : dir_(dir) {
    std::ofstream(dir / "ext.cnf") << "basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost\n"
                                      "extendedKeyUsage=serverAuth\n";
    // Every key is a new P-256 key written without a passphrase (-nodes), so the later steps and
    // s_server need no prompt.
    std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
      head.insert(head.end(), ec_key.begin(), ec_key.end());
      head.insert(head.end(), tail.begin(), tail.end());
      return head;
    };
    // The steps run in order and stop at the first failure: a self-signed CA, then a key and CSR
    // for localhost, then that CSR signed by the CA with ext.cnf. Each certificate is valid for
    // two days.
    ready_ =
        run(with({"openssl", "req", "-x509"},
                 {"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Tarn throw-away test CA"}),
            dir) &&
        run(with({"openssl", "req", "-new"}, {"-keyout", "site.key", "-out", "site.csr", "-subj", "/CN=localhost"}),
            dir) &&
        run({"openssl", "x509", "-req", "-in", "site.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "site.crt", "-days", "2", "-extfile", "ext.cnf"},
            dir);
    if (!ready_) return;
    port_ = free_port();
    // -WWW makes s_server answer GET requests with files from its working directory, which is dir,
    // so page.json is served as /page.json.
    ready_ = run({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert", "site.crt", "-key",
                  "site.key", "-WWW", "-quiet"},
                 dir, &pid_);
    // Waits up to 200 × 50 ms = 10 s for the server to accept connections. The final check sets
    // ready_ to false if it never does.
    for (int i = 0; ready_ && i < 200 && !accepts(port_); ++i) std::this_thread::sleep_for(50ms);
    ready_ = ready_ && accepts(port_);
  }
  ~TlsSite() {
    // pid_ is positive only when s_server was spawned. It is stopped with SIGTERM and reaped so
    // that no process outlives the test.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  std::string url(std::string_view host, std::string_view path) const {
    return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
  }
  std::string ca_file() const { return (dir_ / "ca.crt").string(); }

 private:
  std::filesystem::path dir_;
  bool ready_ = false;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST(CrawlerClient, VerifiesTheSiteCertificateAndHostName) {
  EnvGuard env;
  tarn::testing::TempDir dir;
  std::ofstream(dir.path() / "page.json") << page_json;
  TlsSite tls(dir.path());
  if (!tls.ready()) GTEST_SKIP() << "the openssl command could not make the certificates or serve them";

  CrawlerClient trusting = client({.ca_file = tls.ca_file()});
  Site s;
  // Trust comes only from ca_file, and the host name localhost matches the certificate's
  // subjectAltName.
  auto page = fetch_page(trusting, tls.url("localhost", "/page.json"), s, CrawlerKind::Detail);
  ASSERT_TRUE(page) << page.error().debug();
  EXPECT_EQ(page->pagecount, 3u);

  // A plain-http collection URL that moved to https is followed there.
  SiteServer site;
  std::string moved = tls.url("localhost", "/page.json");
  site.route("/api.php/provide/vod/", [moved](const SiteRequest&) { return SiteReply::redirect(301, moved); });
  // The plain-http URL answers 301 with the https location, and the same client follows it across
  // schemes and verifies the certificate there.
  auto followed = fetch_page(trusting, site.url("/api.php/provide/vod/?ac=detail"), s, CrawlerKind::Detail);
  ASSERT_TRUE(followed) << followed.error().debug();
  EXPECT_EQ(followed->items.size(), 1u);

  // The certificate does not name 127.0.0.1; and without the test CA nothing vouches for it.
  auto wrong_name = trusting.get(tls.url("127.0.0.1", "/page.json"));
  ASSERT_FALSE(wrong_name);
  EXPECT_TRUE(is_http_error(wrong_name.error()));
  // A client built without ca_file uses the system trust store, which does not contain the
  // throw-away CA, so the handshake fails.
  CrawlerClient system_trust = client();
  auto unknown_ca = system_trust.get(tls.url("localhost", "/page.json"));
  ASSERT_FALSE(unknown_ca);
  EXPECT_TRUE(is_http_error(unknown_ca.error()));
}

}  // namespace
}  // namespace tarn::lib
