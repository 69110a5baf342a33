// The link token: made with the session's record, kept for the record's life, matched only in full.
#include "tarn_web/web/admin/link_token.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "tarn_web/web/session.hpp"

namespace tarn::web {
namespace {

class LinkTokenTest : public ::testing::Test {
 public:
  // Every generator call fills its bytes with the next counter value: ids, secrets and tokens are known.
  SessStore store{[] { return std::int64_t{1'700'000'000'000}; },
                  [this](std::span<std::uint8_t> out) {
                    std::uint8_t n = next++;
                    for (auto& b : out) b = n;
                  }};
  std::atomic<std::uint8_t> next = 1;

  static SignInData data(std::string user) { return {.user_id = std::move(user), .auth_hash = {1, 2, 3}}; }

  // A new session signed in and stored; the value of its cookie.
  std::string signed_in(std::string user) {
    auto session = RequestSession::open(store, std::nullopt);
    session.set_data(data(std::move(user)), true);
    EXPECT_FALSE(session.link_token()) << "the record, and its token, are made at the end of the request";
    auto cookie = session.finish(200);
    EXPECT_TRUE(cookie);
    auto start = cookie->find('=') + 1;
    return cookie->substr(start, cookie->find(';') - start);
  }
  UserSession context(std::string_view cookie) { return UserSession(RequestSession::open(store, cookie), User{}); }
};

std::string repeated(std::string_view pair) {
  std::string out;
  for (int i = 0; i < 16; ++i) out += pair;
  return out;
}

TEST_F(LinkTokenTest, EachSignInGetsItsOwnTokenKeptForTheSessionsLife) {
  std::string first = signed_in("u1");   // id, secret and token from the bytes 1, 2 and 3
  std::string second = signed_in("u2");  // 4, 5 and 6
  EXPECT_EQ(link_token_text(context(first)), repeated("03"));
  EXPECT_EQ(link_token_text(context(second)), repeated("06"));
  EXPECT_EQ(link_token_text(context(first)), repeated("03")) << "every request of the session sees the same token";

  // A session that signs in again after a password change keeps its record, and so its token.
  auto relogin = RequestSession::open(store, first);
  relogin.set_data(data("u1-new-hash"), false);
  ASSERT_TRUE(relogin.finish(200));
  EXPECT_EQ(link_token_text(context(first)), repeated("03"));

  // A sign-in over the cookie makes a new record, with a new token, at the end of the request.
  auto renewed = RequestSession::open(store, first);
  renewed.set_data(data("u3"), true);
  EXPECT_FALSE(renewed.link_token());
  ASSERT_TRUE(renewed.finish(303));
  LinkToken nines;
  nines.fill(9);
  EXPECT_EQ(renewed.link_token(), nines);
}

TEST_F(LinkTokenTest, OnlyTheWholeTokenOfTheSameSessionMatches) {
  std::string mine = signed_in("u1");
  std::string other = signed_in("u2");
  UserSession session = context(mine);
  std::string token = link_token_text(session);
  EXPECT_TRUE(link_token_matches(session, token));
  for (std::string wrong : {std::string(), link_token_text(context(other)), token.substr(0, 31), token + "0",
                            std::string(32, '0'), repeated("03").replace(0, 2, "3")})
    EXPECT_FALSE(link_token_matches(session, wrong)) << wrong;

  // No stored session, no token: nothing matches, the empty text included.
  for (const UserSession& none :
       {UserSession(), UserSession(RequestSession::open(store, std::nullopt), User{}), context("junk")}) {
    EXPECT_EQ(link_token_text(none), "");
    EXPECT_FALSE(link_token_matches(none, ""));
    EXPECT_FALSE(link_token_matches(none, token));
  }
}

}  // namespace
}  // namespace tarn::web
