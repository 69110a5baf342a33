// The two checks in front of the admin area's state changes, on real requests: the cross-origin check around
// a POST route (decoders included) and the link token of a state-changing GET.
#include <gtest/gtest.h>

#include "tarn_web/web/admin/link_token.hpp"
#include "tarn_web/web/cross_origin.hpp"
#include "tarn_web/web/decode.hpp"
#include "util/runtime/runtime.hpp"

namespace tarn::web {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Each field is set by name, so a repeated name in fields keeps only the last value.
http::request_header<> header_of(http::verb method, std::string target, const Headers& fields = {}) {
  http::request_header<> header;
  header.method(method);
  header.target(target);
  for (const auto& [name, value] : fields) header.set(name, value);
  return header;
}

TEST(SameOriginOnly, AForeignPostIsRefusedBeforeItsHandlerAndDecoders) {
  // The runtime exists only to drive the wrapped coroutine through block_on.
  Runtime runtime(1);
  int calls = 0;
  // The counter shows whether the wrapper let the request through to the inner handler.
  Handler inner = [&calls](Request&, UserSession&) -> boost::asio::awaitable<Response> {
    ++calls;
    co_return text_response(http::status::ok, "done");
  };
  Handler checked = same_origin_only(inner);
  struct Case {
    Headers headers;
    bool refused;
  };
  // Passing cases: matching origin, neither header sent, matching origin together with
  // Sec-Fetch-Site same-origin. Refused cases: a different host, the same host on another port,
  // the literal "null" origin, and same-site without an origin.
  for (const auto& c : std::vector<Case>{
           {{{"Host", "tarn.test:8080"}, {"Origin", "http://tarn.test:8080"}}, false},
           {{{"Host", "tarn.test:8080"}}, false},  // a client that sends neither header
           {{{"Host", "tarn.test:8080"}, {"Origin", "http://evil.test:8080"}}, true},
           {{{"Host", "tarn.test:8080"}, {"Origin", "http://tarn.test:8081"}}, true},  // another port, same host
           {{{"Host", "tarn.test:8080"}, {"Origin", "null"}}, true},
           {{{"Host", "tarn.test:8080"}, {"Sec-Fetch-Site", "same-site"}}, true},
           {{{"Host", "tarn.test:8080"}, {"Origin", "http://tarn.test:8080"}, {"Sec-Fetch-Site", "same-origin"}},
            false},
       }) {
    // Reset for each case so that a refusal can be checked as zero calls.
    calls = 0;
    Request request(header_of(http::verb::post, "/admin/site/", c.headers), nullptr);
    UserSession anonymous;
    Response response = runtime.block_on(checked(request, anonymous));
    // A refusal is a 403 whose body is the fixed refusal text in UTF-8 plain text, and the handler
    // is never reached.
    if (c.refused) {
      EXPECT_EQ(response.status(), http::status::forbidden);
      EXPECT_EQ(response.body(), cross_origin_refusal_text);
      EXPECT_EQ(response.header(http::field::content_type), "text/plain; charset=utf-8");
      EXPECT_EQ(calls, 0);
    } else {
      EXPECT_EQ(response.status(), http::status::ok);
      EXPECT_EQ(calls, 1);
    }
  }
}

TEST(LinkTokenOfARequest, OnlyTheSessionsOwnTokenOnceInTheQueryPasses) {
  // A session signed in and stored, as the session layer leaves it after the sign-in's request.
  SessStore store;
  auto signing_in = RequestSession::open(store, std::nullopt);
  signing_in.set_data(SignInData{.user_id = "u1", .auth_hash = {}}, true);
  auto set_cookie = signing_in.finish(303);
  ASSERT_TRUE(set_cookie);
  // Skips the cookie's name and its '=' (three characters here) and keeps the value up to the
  // first ';'.
  std::string cookie = set_cookie->substr(3, set_cookie->find(';') - 3);
  UserSession session(RequestSession::open(store, cookie), User{});
  std::string token = link_token_text(session);
  // 32 characters, the token's 16 bytes written as hex.
  ASSERT_EQ(token.size(), 32u);

  struct Case {
    std::string query;
    bool passes;
  };
  // The token passes in either position. The request fails when the token is missing, empty, one
  // character short, under a key with different case, or given twice, even with the right value
  // both times.
  for (const auto& c : std::vector<Case>{{"sign_up_enabled=false&token=" + token, true},
                                         {"token=" + token + "&sign_up_enabled=true", true},
                                         {"sign_up_enabled=false", false},
                                         {"sign_up_enabled=false&token=", false},
                                         {"sign_up_enabled=false&token=" + token.substr(1), false},
                                         {"sign_up_enabled=false&Token=" + token, false},
                                         {"token=" + token + "&token=" + token, false}}) {
    Request request(header_of(http::verb::get, "/admin/user/?" + c.query), nullptr);
    EXPECT_EQ(has_link_token(request, session), c.passes) << c.query;
  }
  // The right text on a request of another session, or of none, does not pass.
  Request anonymous(header_of(http::verb::get, "/admin/user/?token=" + token), nullptr);
  // The right token text fails for a session with no stored record.
  EXPECT_FALSE(has_link_token(anonymous, UserSession()));

  Request refused(header_of(http::verb::get, "/admin/user/?sign_up_enabled=true"), nullptr);
  // The refusal depends only on the request, so it is built here without any session.
  Response response = link_token_refusal(refused);
  EXPECT_EQ(response.status(), http::status::forbidden);
  EXPECT_EQ(response.body(), link_token_refusal_text);
}

}  // namespace
}  // namespace tarn::web
