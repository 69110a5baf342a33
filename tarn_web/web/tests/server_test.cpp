// The HTTP server and its connections with routers made by the test, on a loopback port of this process.
#include "tarn_web/web/http/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <fmt/format.h>

#include <stdexcept>

#include "tarn_web/testing/http_client.hpp"
#include "tarn_web/web/router.hpp"
#include "util/runtime/runtime.hpp"

namespace tarn::web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testing::HttpClient;
using testing::RawConnection;
using namespace std::chrono_literals;

class ServerTest : public ::testing::Test {
 protected:
  void start(Router router, std::size_t max_connections = 1000, RequestTimeouts timeouts = {}) {
    auto strand = asio::make_strand(runtime().executor());
    auto acceptor = std::make_shared<tcp::acceptor>(strand, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port_ = acceptor->local_endpoint().port();
    serving_.emplace(spawn(
        strand, serve(acceptor, std::make_shared<const Router>(std::move(router)), stop_, max_connections, timeouts)));
  }
  void TearDown() override {
    stop_.cancel();
    if (serving_) serving_->wait();
  }

  // As in the program, the runtime outlives every task: a handler still queued on a strand of a runtime being
  // destroyed would outlive the strand's service.
  static Runtime& runtime() {
    static auto* shared = new Runtime(2);
    return *shared;
  }

  CancellationToken stop_;
  std::optional<TaskHandle<void>> serving_;
  std::uint16_t port_ = 0;
};

boost::asio::awaitable<Response> describe_request(Request& request) {
  BodyResult body = co_await request.read_body(16);
  std::string text = fmt::format(
      "{} target=[{}] path=[{}] query=[{}] mount=[{}] body=[{}]", std::string(http::to_string(request.method())),
      request.target(), request.path(), request.query(), request.mount_path(),
      body ? *body : (body.error().kind == BodyError::Kind::TooLarge ? "too large" : body.error().message));
  co_return text_response(http::status::ok, text);
}

boost::asio::awaitable<Response> describe_routed_request(Request& request, UserSession&) {
  return describe_request(request);
}

TEST_F(ServerTest, RequestTargetsAsHandlersSeeThem) {
  Router router;
  router.route("/a/", http::verb::get, describe_routed_request).route("/a/", http::verb::post, describe_routed_request);
  router.mount("/m", describe_request);
  start(std::move(router));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET /a/ HTTP/1.1", "GET target=[/a/] path=[/a/] query=[] mount=[/a/] body=[]"},
      {"GET /a/?x=1&y=%20 HTTP/1.1", "GET target=[/a/?x=1&y=%20] path=[/a/] query=[x=1&y=%20] mount=[/a/] body=[]"},
      {"GET http://example.com/a/?q=1 HTTP/1.1",
       "GET target=[http://example.com/a/?q=1] path=[/a/] query=[q=1] mount=[/a/] body=[]"},
      {"GET http://127.0.0.1.nip.io:45111/a/?q=1 HTTP/1.1",
       "GET target=[http://127.0.0.1.nip.io:45111/a/?q=1] path=[/a/] query=[q=1] mount=[/a/] body=[]"},
      {"GET http://1.2.3.4a/a/ HTTP/1.1", "GET target=[http://1.2.3.4a/a/] path=[/a/] query=[] mount=[/a/] body=[]"},
      {"HEAD /a/? HTTP/1.1", ""},
      {"GET /m HTTP/1.1", "GET target=[/m] path=[/m] query=[] mount=[/] body=[]"},
      {"GET /m/x/y?z HTTP/1.1", "GET target=[/m/x/y?z] path=[/m/x/y] query=[z] mount=[/x/y] body=[]"},
  };
  for (const auto& c : cases) {
    RawConnection conn(port_);
    conn.send(c.first + "\r\nHost: x\r\n\r\n");
    auto reply = conn.read_reply(c.first.starts_with("HEAD"));
    EXPECT_EQ(reply.status, 200) << c.first;
    EXPECT_EQ(reply.body, c.second) << c.first;
  }
  // "/mx" is not below the mount "/m".
  EXPECT_EQ(HttpClient(port_).get("/mx").status, 404);

  HttpClient http(port_);
  EXPECT_EQ(http.request("POST", "/a/", {}, "twelve bytes").body,
            "POST target=[/a/] path=[/a/] query=[] mount=[/a/] body=[twelve bytes]");
  EXPECT_EQ(http.request("POST", "/a/", {}, "seventeen bytes!!").body,
            "POST target=[/a/] path=[/a/] query=[] mount=[/a/] body=[too large]");
}

// A request names its host as a URI does: a name (an IPv4 address is one) or an IP literal in brackets,
// with an optional port; any other value is refused as a missing or repeated Host field is.
TEST_F(ServerTest, AHostFieldThatIsNoHostIsRefused) {
  Router router;
  router.get("/ok/", [](Request&, UserSession&) { return ready_response(text_response(http::status::ok, "ok")); });
  start(std::move(router));
  const std::vector<std::pair<std::string, int>> cases = {
      {"x", 200},
      {"example.com", 200},
      {"127.0.0.1:33560", 200},
      {"EXAMPLE.com:65535", 200},
      {"host:0", 200},
      {"host:", 200},  // a URI may write the colon without a port
      {"", 200},       // sent for a target without an authority
      {"  padded\t ", 200},
      {"a%2Db.x_y~z", 200},
      {"!$&'()*+,;=", 200},
      {"[::1]", 200},
      {"[::1]:8080", 200},
      {"[::1]:", 200},
      {"[2001:db8::ff00:42:8329]", 200},
      {"[::ffff:127.0.0.1]:80", 200},
      {"[v1f.x:y]", 200},
      {"[V1.x]", 200},
      {"127.0.0.1.nip.io:45111", 200},  // names that begin with an IPv4 address
      {"192.168.1.5.sslip.io", 200},
      {"1.2.3.4.com", 200},
      {"1.2.3.4a", 200},
      {"1.2.3.4.", 200},
      {"a b", 400},
      {"a, b", 400},
      {"a/b", 400},
      {"a@b", 400},
      {"a?b", 400},
      {"a#b", 400},
      {"a\"b", 400},
      {"\xe4\xbe\x8b.com", 400},
      {"a%2", 400},
      {"a%zz", 400},
      {"[::1", 400},
      {"::1", 400},
      {"[]", 400},
      {"[::1]x", 400},
      {"[::g]", 400},
      {"[fe80::1%25eth0]", 400},
      {"[v.x]", 400},
      {"[v1.]", 400},
      {"127.0.0.1:99999", 400},
      {"host:65536", 400},
      {"host:8a", 400},
      {"host:-1", 400},
      {"a:b:c", 400},
      {"1.2.3.4a:99999", 400},
      {"1.2.3.4a/b", 400},
      {"u@1.2.3.4a", 400},
      {"1.2.3.4 a", 400},
      {"[W1.x]", 400},
  };
  for (const auto& [host, status] : cases) {
    RawConnection conn(port_);
    conn.send("GET /ok/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    auto reply = conn.read_reply();
    EXPECT_EQ(reply.status, status) << "Host: " << host << ": " << reply.describe();
  }
  // HTTP/1.0 may leave the field out, but one it sends is a host all the same.
  for (const auto& [head, status] : std::vector<std::pair<std::string, int>>{
           {"GET /ok/ HTTP/1.0\r\n\r\n", 200}, {"GET /ok/ HTTP/1.0\r\nHost: a/b\r\n\r\n", 400}}) {
    RawConnection conn(port_);
    conn.send(head);
    EXPECT_EQ(conn.read_reply().status, status) << head;
  }
}

TEST_F(ServerTest, HeaderValuesWithLineBreaksOrNulAreNeverSent) {
  const std::vector<std::string> locations = {"/x\r\nSet-Cookie: a=b", "/x\ny", "/x\ry", std::string("/x\0y", 4)};
  Router router;
  for (std::size_t i = 0; i < locations.size(); ++i) {
    router.get(fmt::format("/location/{}/", i), [value = locations[i]](Request&, UserSession&) {
      Response response = redirect_response(http::status::see_other, value);
      response.set_body("secret");
      return ready_response(std::move(response));
    });
  }
  router.get("/cookie/", [](Request&, UserSession&) {
    Response response = text_response(http::status::ok, "secret");
    response.set_header(http::field::set_cookie, std::string("id=1\0; Path=/", 13));
    return ready_response(std::move(response));
  });
  router.get("/fine/", [](Request&, UserSession&) {
    return ready_response(redirect_response(http::status::see_other, "/next/?a=%0D%0A"));
  });
  start(std::move(router));
  HttpClient http(port_);
  for (std::string target : {"/location/0/", "/location/1/", "/location/2/", "/location/3/", "/cookie/"}) {
    auto reply = http.get(target);
    EXPECT_EQ(reply.status, 500) << target << ": " << reply.describe();
    EXPECT_EQ(reply.body, "") << target;
    EXPECT_EQ(reply.header("location"), std::nullopt) << target;
    EXPECT_EQ(reply.header("set-cookie"), std::nullopt) << target;
    EXPECT_EQ(reply.header("content-type"), std::nullopt) << target;
  }
  auto fine = http.get("/fine/");
  EXPECT_EQ(fine.status, 303);
  EXPECT_EQ(fine.header("location"), "/next/?a=%0D%0A");
}

TEST_F(ServerTest, AHandlerThatThrowsIsAnEmpty500AndTheConnectionGoesOn) {
  Router router;
  router.get("/throw/", [](Request&, UserSession&) -> boost::asio::awaitable<Response> {
    throw std::runtime_error("fault");
    co_return Response();
  });
  router.get("/ok/", [](Request&, UserSession&) { return ready_response(text_response(http::status::ok, "ok")); });
  start(std::move(router));
  RawConnection conn(port_);
  conn.send("GET /throw/ HTTP/1.1\r\nHost: x\r\n\r\nGET /ok/ HTTP/1.1\r\nHost: x\r\n\r\n");
  auto failed = conn.read_reply();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "");
  auto ok = conn.read_reply();
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "ok");
}

TEST_F(ServerTest, KeepAliveFollowsTheClient) {
  Router router;
  router.get("/ok/", [](Request&, UserSession&) { return ready_response(text_response(http::status::ok, "ok")); });
  start(std::move(router));
  {
    RawConnection conn(port_);
    conn.send("GET /ok/ HTTP/1.0\r\n\r\n");
    auto reply = conn.read_reply();
    EXPECT_EQ(reply.body, "ok");
    EXPECT_TRUE(conn.closed_by_server());
  }
  {
    RawConnection conn(port_);
    conn.send("GET /ok/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto reply = conn.read_reply();
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_TRUE(conn.closed_by_server());
  }
  {
    RawConnection conn(port_);
    for (int i = 0; i < 3; ++i) {
      conn.send("GET /ok/ HTTP/1.1\r\nHost: x\r\n\r\n");
      auto reply = conn.read_reply();
      EXPECT_EQ(reply.body, "ok");
      EXPECT_EQ(reply.header("connection"), std::nullopt);
      EXPECT_TRUE(reply.header("date"));
    }
  }
}

// A handler that answers only when the test lets it.
struct Gate {
  CancellationToken entered;
  CancellationToken release;
};

boost::asio::awaitable<Response> wait_at_gate(std::shared_ptr<Gate> gate) {
  gate->entered.cancel();
  co_await gate->release.cancelled();
  co_return text_response(http::status::ok, "answered");
}

TEST_F(ServerTest, TheStopAnswersRequestsInFlightAndClosesIdleConnections) {
  auto gate = std::make_shared<Gate>();
  Router router;
  router.get("/slow/", [gate](Request&, UserSession&) { return wait_at_gate(gate); });
  router.get("/ok/", [](Request&, UserSession&) { return ready_response(text_response(http::status::ok, "ok")); });
  start(std::move(router));

  RawConnection idle(port_);
  idle.send("GET /ok/ HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle.read_reply().status, 200);
  RawConnection busy(port_);
  busy.send("GET /slow/ HTTP/1.1\r\nHost: x\r\n\r\n");
  runtime().block_on(gate->entered.cancelled());

  stop_.cancel();
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_FALSE(serving_->is_finished());  // the slow request holds the stop

  gate->release.cancel();
  auto reply = busy.read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "answered");
  EXPECT_EQ(reply.header("connection"), "close");
  EXPECT_TRUE(busy.closed_by_server());
  serving_->wait();
}

// The stop can come while a handler has yet to ask for the body, waiting on something else (a database's
// answer, say): the connection counts as answering then, and the stop leaves it to finish. When the handler
// then asks for the body, the request has not begun after all: the read of the body closes the connection at
// once, without an answer, rather than waiting for a body that has far longer to come than the client waits.
TEST_F(ServerTest, AStopBeforeTheHandlerAsksForTheBodyClosesTheConnectionAtTheBodysFirstRead) {
  auto gate = std::make_shared<Gate>();
  Router router;
  router.post("/form/", [gate](Request& request, UserSession&) -> boost::asio::awaitable<Response> {
    gate->entered.cancel();
    co_await gate->release.cancelled();
    BodyResult body = co_await request.read_body(1000);
    co_return text_response(http::status::ok, body ? *body : body.error().message);
  });
  router.get("/ok/", [](Request&, UserSession&) { return ready_response(text_response(http::status::ok, "ok")); });
  start(std::move(router), 1000, {.request = 600s, .body_grace = 600s});

  RawConnection idle(port_);
  idle.send("GET /ok/ HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(idle.read_reply().status, 200);
  RawConnection form(port_);
  form.send("POST /form/ HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  runtime().block_on(gate->entered.cancelled());
  stop_.cancel();
  // The stop marks every connection before it closes the first waiting one: once the idle one is closed, the
  // form's connection has been told to go.
  ASSERT_TRUE(idle.closed_by_server());
  gate->release.cancel();
  EXPECT_TRUE(form.closed_by_server()) << "still open, or answered, after the handler asked for the body";
}

TEST_F(ServerTest, AtTheCapAWaitingConnectionClosesAnIdleOneAndIsServed) {
  Router router;
  router.get("/ok/", [](Request&, UserSession&) { return ready_response(text_response(http::status::ok, "ok")); });
  start(std::move(router), 1);
  // Idle after an answer, or connected and never asking: either gives way.
  for (bool asked : {true, false}) {
    RawConnection held(port_);
    if (asked) {
      held.send("GET /ok/ HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(held.read_reply().status, 200);
    }
    auto reply = HttpClient(port_).get("/ok/");
    EXPECT_EQ(reply.status, 200) << (asked ? "after an idle connection" : "after a silent connection");
    EXPECT_EQ(reply.body, "ok");
    EXPECT_TRUE(held.closed_by_server());
  }
}

TEST_F(ServerTest, AtTheCapABusyConnectionIsAnsweredBeforeItGivesWay) {
  auto gate = std::make_shared<Gate>();
  Router router;
  router.get("/slow/", [gate](Request&, UserSession&) { return wait_at_gate(gate); });
  router.get("/ok/", [](Request&, UserSession&) { return ready_response(text_response(http::status::ok, "ok")); });
  start(std::move(router), 1);

  RawConnection busy(port_);
  busy.send("GET /slow/ HTTP/1.1\r\nHost: x\r\n\r\n");
  runtime().block_on(gate->entered.cancelled());
  RawConnection waiting(port_);
  waiting.send("GET /ok/ HTTP/1.1\r\nHost: x\r\n\r\n");

  gate->release.cancel();
  auto answered = busy.read_reply();
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, "answered");
  auto reply = waiting.read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "ok");
  EXPECT_TRUE(busy.closed_by_server());
}

// A header trickled in holds its connection no better than silence: at the cap the connection that has
// waited longest for a request gives way at once, whether it sent part of a header or nothing, and the
// others keep their place.
TEST_F(ServerTest, AtTheCapAConnectionPartWayThroughItsHeaderGivesWay) {
  Router router;
  router.get("/ok/", [](Request&, UserSession&) { return ready_response(text_response(http::status::ok, "ok")); });
  start(std::move(router), 2);
  RawConnection first(port_);  // accepted first: it has waited longest
  first.send("GET /ok/ HTTP/1.1\r\nHo");
  RawConnection second(port_);
  second.send("GET /ok/ HTTP/1.1\r\nHo");

  auto reply = HttpClient(port_).get("/ok/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "ok");
  EXPECT_TRUE(first.closed_by_server());
  second.send("st: x\r\n\r\n");
  auto finished = second.read_reply();
  EXPECT_EQ(finished.status, 200);
  EXPECT_EQ(finished.body, "ok");
}

}  // namespace
}  // namespace tarn::web
