/*
 * Tests the cookie side of sessions: formatting and parsing the id.secret value, finding the
 * cookie in a request header, and how RequestSession and UserSession turn a request's cookie into
 * store records and a Set-Cookie header. SessionTest gives each test a SessStore on a settable
 * clock and a counting byte generator, plus a helper that signs a user in and returns the issued
 * cookie value. A RequestSession is opened from the store and an optional cookie value, and may
 * have its data set or cleared. Its finish takes the response status and returns the header to
 * send, if any; the tests check which statuses create, refresh or remove records and when a new id
 * is issued.
 */
#include "tarn_web/web/session.hpp"

#include "tarn_web/web/user_session.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace tarn::web {
namespace {

// The header finish returns when the cookie must be dropped: an empty value, a zero Max-Age and an
// Expires at the epoch.
const std::string removal = "id=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT";

class SessionTest : public ::testing::Test {
 public:
  // The lambdas read the fixture's fields through this on each call, so a test moves the clock by
  // changing now.
  SessStore store{[this] { return now.load(); },
                  [this](std::span<std::uint8_t> out) {
                    std::uint8_t n = next++;
                    for (auto& b : out) b = n;
                  }};
  std::atomic<std::int64_t> now = 1'700'000'000'000;
  std::atomic<std::uint8_t> next = 1;

  static SignInData data(std::string user) { return {.user_id = std::move(user), .auth_hash = {1, 2, 3}}; }

  // A signed-in session in the store, and the value of its cookie.
  std::string signed_in(std::string user = "u1") {
    auto session = RequestSession::open(store, std::nullopt);
    // Passing true asks for a fresh id, as the sign-in tests below show; finish then creates the
    // record and returns its Set-Cookie header.
    session.set_data(data(std::move(user)), true);
    auto cookie = session.finish(200);
    EXPECT_TRUE(cookie);
    return value_of(*cookie);
  }
  static std::string value_of(const std::string& set_cookie) {
    // Takes the text between the first '=' and the first ';', e.g. "abc" from "id=abc; HttpOnly".
    auto start = set_cookie.find('=') + 1;
    return set_cookie.substr(start, set_cookie.find(';') - start);
  }
};

TEST(SessionCookie, ValueRoundTripsAndOddValuesDoNotParse) {
  SessionCookie cookie;
  for (std::size_t i = 0; i < 16; ++i) {
    cookie.id[i] = static_cast<std::uint8_t>(i * 17);
    cookie.secret[i] = static_cast<std::uint8_t>(255 - i);
  }
  std::string value = session_cookie_value(cookie);
  // The value is 32 lowercase hex digits for the id, a dot, then 32 for the secret: 65 characters
  // in all.
  EXPECT_EQ(value, "00112233445566778899aabbccddeeff.fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0");
  auto parsed = parse_session_cookie_value(value);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->id, cookie.id);
  EXPECT_EQ(parsed->secret, cookie.secret);
  EXPECT_TRUE(parse_session_cookie_value("00112233445566778899AABBCCDDEEFF.FFFEFDFCFBFAF9F8F7F6F5F4F3F2F1F0"));
  // Rejected: wrong lengths, a separator other than the dot, non-hex digits in either half, and a
  // string of dots of the right length.
  for (std::string bad :
       {std::string(), std::string("abc"), value.substr(1), value + "0", value.substr(0, 32) + "-" + value.substr(33),
        "g" + value.substr(1), value.substr(0, 64) + "z", std::string(65, '.')})
    EXPECT_FALSE(parse_session_cookie_value(bad)) << bad;
}

TEST(SessionCookie, FindsTheFirstCookieNamedId) {
  struct Case {
    std::string header;
    std::optional<std::string> value;
  };
  // The name must be exactly id, in that case and not part of a longer name. Spaces and
  // surrounding quotes are trimmed, and the first match wins, even with an empty value.
  for (const auto& c : std::vector<Case>{{"id=abc", "abc"},
                                         {"a=1; id=abc; b=2", "abc"},
                                         {"xid=1; idx=2; id=abc", "abc"},
                                         {"  id = abc  ;", "abc"},
                                         {"id=\"abc\"", "abc"},
                                         {"id=first; id=second", "first"},
                                         {"id=", ""},
                                         {"a=1; b=2", std::nullopt},
                                         {"ID=abc", std::nullopt},
                                         {"", std::nullopt}}) {
    auto found = find_session_cookie(c.header);
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.value) << c.header;
  }
}

TEST_F(SessionTest, CookieAttributesAreExact) {
  std::string value = signed_in();
  // Max-Age is 31536000 seconds, the same span as the 31'536'000'000 ms record lifetime checked
  // below.
  EXPECT_EQ(session_set_cookie(*parse_session_cookie_value(value)),
            "id=" + value + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=31536000");
  EXPECT_EQ(session_removal_cookie(), removal);
}

TEST_F(SessionTest, AVisitorWhoNeverSignsInGetsNoCookieAndNoRecord) {
  auto session = RequestSession::open(store, std::nullopt);
  EXPECT_FALSE(session.data());
  EXPECT_FALSE(session.finish(200));
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(SessionTest, SignInCreatesTheRecordBelow500Only) {
  auto failed = RequestSession::open(store, std::nullopt);
  failed.set_data(data("u1"), true);
  // A 5xx response drops a pending sign-in: finish writes no record and sends no cookie.
  EXPECT_FALSE(failed.finish(500));
  EXPECT_EQ(store.size(), 0u);

  std::string value = signed_in("u1");
  auto cookie = parse_session_cookie_value(value);
  ASSERT_TRUE(cookie);
  auto record = store.load(cookie->id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->secret, cookie->secret);
  EXPECT_EQ(record->data, data("u1"));
  EXPECT_EQ(record->expiry_date, now + 31'536'000'000);
}

TEST_F(SessionTest, EveryLaterResponseMovesTheExpiryOnButA5xxDoesNot) {
  std::string value = signed_in();
  auto id = parse_session_cookie_value(value)->id;
  now += 60'000;
  auto session = RequestSession::open(store, value);
  ASSERT_TRUE(session.data());
  EXPECT_EQ(session.data()->user_id, "u1");
  // A status below 500, here 404, resends the same cookie and pushes the expiry a full lifetime
  // past the current time.
  EXPECT_EQ(session.finish(404), "id=" + value + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=31536000");
  EXPECT_EQ(store.load(id)->expiry_date, now + 31'536'000'000);

  now += 60'000;
  // A 503 sends no header and leaves the expiry set by the earlier response, one minute before.
  EXPECT_FALSE(RequestSession::open(store, value).finish(503));
  EXPECT_EQ(store.load(id)->expiry_date, now - 60'000 + 31'536'000'000);
}

TEST_F(SessionTest, StaleMalformedAndWrongSecretCookiesAreRemovedWhateverTheStatus) {
  std::string value = signed_in();
  auto cookie = *parse_session_cookie_value(value);
  SessionCookie wrong_secret = cookie;
  // Flipping one bit gives either a wrong secret for a known id or an id the store never issued.
  wrong_secret.secret[3] ^= 1;
  SessionCookie unknown_id = cookie;
  unknown_id.id[10] ^= 1;
  for (std::string bad :
       {session_cookie_value(wrong_secret), session_cookie_value(unknown_id), std::string("junk"), std::string()}) {
    for (unsigned status : {200u, 303u, 500u}) {
      auto session = RequestSession::open(store, bad);
      EXPECT_FALSE(session.data()) << bad;
      // Each of these cookies gets the removal header, even on a 5xx, where a valid session gets
      // nothing.
      EXPECT_EQ(session.finish(status), removal) << bad << " " << status;
    }
  }
  // A wrong secret leaves the record of that id alone.
  EXPECT_TRUE(store.load(cookie.id));
}

TEST_F(SessionTest, AnExpiredSessionIsAnonymousAndRemoved) {
  std::string value = signed_in();
  // Moving the clock by exactly the lifetime makes the expiry equal now, which the store treats as
  // expired on load.
  now += 31'536'000'000;
  auto session = RequestSession::open(store, value);
  EXPECT_FALSE(session.data());
  EXPECT_EQ(session.finish(200), removal);
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(SessionTest, SignInOverACookieGetsANewIdAndTheOldRecordGoesAtOnce) {
  std::string old_value = signed_in("u1");
  auto old_id = parse_session_cookie_value(old_value)->id;
  auto session = RequestSession::open(store, old_value);
  // Setting data with the fresh-id flag removes the old record at once, so the old id no longer
  // loads even before finish.
  session.set_data(data("u2"), true);
  EXPECT_FALSE(store.load(old_id));
  auto cookie = session.finish(303);
  ASSERT_TRUE(cookie);
  auto fresh = parse_session_cookie_value(value_of(*cookie));
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->id, old_id);
  EXPECT_EQ(store.load(fresh->id)->data.user_id, "u2");
  EXPECT_EQ(store.size(), 1u);
}

TEST_F(SessionTest, SignOutRemovesTheRecordAndTheCookie) {
  std::string value = signed_in();
  auto session = RequestSession::open(store, value);
  session.clear();
  EXPECT_FALSE(session.data());
  EXPECT_EQ(session.finish(303), removal);
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(SessionTest, ASlowRequestEndingAfterASignOutDoesNotSignBackIn) {
  std::string value = signed_in();
  auto slow = RequestSession::open(store, value);      // a page request still running
  auto sign_out = RequestSession::open(store, value);  // the sign-out, which ends first
  sign_out.clear();
  EXPECT_EQ(sign_out.finish(303), removal);
  // The slow request still holds the data it loaded, but finish finds the record gone and answers
  // with removal instead of recreating it.
  EXPECT_EQ(slow.finish(200), removal);
  EXPECT_EQ(store.size(), 0u);
  EXPECT_FALSE(RequestSession::open(store, value).data());
}

TEST_F(SessionTest, ChangedDataIsWrittenOnlyWhileTheRecordExists) {
  std::string value = signed_in();
  auto id = parse_session_cookie_value(value)->id;
  // A signed-in session signing in again (after a password change) keeps its id.
  auto relogin = RequestSession::open(store, value);
  // With false the id stays the same, so finish returns the same cookie value and writes the new
  // data.
  relogin.set_data(data("u1-new-hash"), false);
  EXPECT_EQ(value_of(relogin.finish(200).value()), value);
  EXPECT_EQ(store.load(id)->data.user_id, "u1-new-hash");

  // An unchanged session ending later does not write its old data back.
  auto stale_copy = RequestSession::open(store, value);
  auto writer = RequestSession::open(store, value);
  writer.set_data(data("u1-newer"), false);
  ASSERT_TRUE(writer.finish(200));
  // stale_copy set no data, so its finish does not write its old data back, and the data written
  // by writer stays.
  ASSERT_TRUE(stale_copy.finish(200));
  EXPECT_EQ(store.load(id)->data.user_id, "u1-newer");

  // Once the record is gone, new data does not bring it back.
  auto late = RequestSession::open(store, value);
  late.set_data(data("u1-late"), false);
  // The record is removed after the data change but before finish, so finish sends the removal
  // header instead of writing.
  store.remove(id);
  EXPECT_EQ(late.finish(200), removal);
  EXPECT_EQ(store.size(), 0u);
}

// The key becomes both the username and the nested session id, and every hash byte is set to the
// given value, so accounts can differ by hash alone.
User account(std::string key, std::uint8_t hash) {
  User user;
  user.username = key;
  user.data.open_id.session.id = std::move(key);
  user.auth_hash.fill(hash);
  return user;
}

TEST_F(SessionTest, LoginRenewsTheIdOfASessionThatWasNotSignedInOnly) {
  // Anonymous over a cookie the store knows nothing of (a planted one): a new id.
  std::string planted = session_cookie_value(SessionCookie{.id = {9}, .secret = {9}});
  auto planted_session = RequestSession::open(store, planted);
  UserSession anonymous(planted_session, std::nullopt);
  // login over a session with no signed-in user takes a new id, so the value returned differs from
  // the planted one.
  anonymous.login(account("k1", 1));
  ASSERT_TRUE(anonymous.user());
  std::string first = value_of(planted_session.finish(303).value());
  EXPECT_NE(first, planted);
  EXPECT_EQ(store.load(parse_session_cookie_value(first)->id)->data.auth_hash, account("k1", 1).auth_hash);

  // Signed in already (the password change signs in again): the same id, the new hash.
  auto session = RequestSession::open(store, first);
  // The second argument is the user found for the session; when one is given, login keeps the id
  // and stores only the new hash.
  UserSession signed_in(session, account("k1", 1));
  signed_in.login(account("k1", 2));
  EXPECT_EQ(value_of(session.finish(200).value()), first);
  EXPECT_EQ(store.load(parse_session_cookie_value(first)->id)->data.auth_hash, account("k1", 2).auth_hash);

  // Logout takes the account out and ends the session.
  auto leaving_session = RequestSession::open(store, first);
  UserSession leaving(leaving_session, account("k1", 2));
  EXPECT_EQ(leaving.logout()->username, "k1");
  EXPECT_FALSE(leaving.user());
  EXPECT_EQ(leaving_session.finish(303), removal);
  EXPECT_EQ(store.size(), 0u);

  // A stored session whose account is gone is anonymous though it still holds data: a sign-in over it (a
  // planted cookie of a deleted account) gets a new id too.
  std::string orphan = SessionTest::signed_in("deleted-account");
  auto orphan_session = RequestSession::open(store, orphan);
  // The stored record holds data, but no account was found for it, so login treats the session as
  // anonymous: it issues a new id and removes the old record.
  UserSession orphaned(orphan_session, std::nullopt);
  orphaned.login(account("k2", 3));
  std::string renewed = value_of(orphan_session.finish(303).value());
  EXPECT_NE(parse_session_cookie_value(renewed)->id, parse_session_cookie_value(orphan)->id);
  EXPECT_FALSE(store.load(parse_session_cookie_value(orphan)->id));
  EXPECT_EQ(store.load(parse_session_cookie_value(renewed)->id)->data.user_id, "k2");

  // Without a session (no layer ran) only the context changes.
  UserSession bare;
  bare.login(account("k1", 1));
  EXPECT_TRUE(bare.user());
  EXPECT_FALSE(bare.session());
}

}  // namespace
}  // namespace tarn::web
