// Com: the links carrying the current page (the sign-out links also the session's link token), the user flags
// from the role bits, the current text of a request URI, the site title (also with a poisoned cache) and
// unwrap_user.
#include "tarn_web/web/prelude/com.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "tarn_web/db/web/site_info.hpp"
#include "tarn_web/web/admin/link_token.hpp"
#include "tarn_web/web/prelude/testing/page_fixtures.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web {
namespace {

// The cache is filled by hand, so no test here opens the web database.
void use_site_title(std::string title) { replace_site_info({std::move(title), "default", {}}); }

User user_with_role(std::int16_t role) {
  // The role is set by casting a raw number, so the tests can use combinations of role bits that
  // Role does not name.
  User user;
  user.username = "member";
  user.role = static_cast<Role>(role);
  return user;
}

// The expected links for one current address.
struct LinkCase {
  std::string current, sign_in, sign_out, sign_up;
};

TEST(BuildCom, LinksCarryTheCurrentPageWithOnlyQuestionMarksAndAmpersandsEncoded) {
  use_site_title("影视站");
  // In `next`, only "?" and "&" of the current address become %3F and %26. "%20", "+", "=", "#"
  // and spaces pass through unchanged, and an empty address gives an empty `next`.
  const LinkCase cases[] = {
      {"/vod/detail/?id=abc&x=1", "/auth/?next=/vod/detail/%3Fid=abc%26x=1",
       "/sign-out/?next=/vod/detail/%3Fid=abc%26x=1", "/auth/?a=sign_up&next=/vod/detail/%3Fid=abc%26x=1"},
      {"/a%20b/?q=x+y=z#f g", "/auth/?next=/a%20b/%3Fq=x+y=z#f g", "/sign-out/?next=/a%20b/%3Fq=x+y=z#f g",
       "/auth/?a=sign_up&next=/a%20b/%3Fq=x+y=z#f g"},
      {"/my/", "/auth/?next=/my/", "/sign-out/?next=/my/", "/auth/?a=sign_up&next=/my/"},
      {"", "/auth/?next=", "/sign-out/?next=", "/auth/?a=sign_up&next="},
  };
  for (const auto& c : cases) {
    // An anonymous session, so sign_out carries no token here.
    Com com = build_com(c.current, UserSession(), "标题");
    EXPECT_EQ(com.urls.current, c.current);
    EXPECT_EQ(com.urls.sign_in, c.sign_in) << c.current;
    EXPECT_EQ(com.urls.sign_out, c.sign_out) << c.current;
    EXPECT_EQ(com.urls.sign_up, c.sign_up) << c.current;
    EXPECT_EQ(com.urls.admin, "/admin/");
    EXPECT_EQ(com.urls.my, "/my/");
    EXPECT_EQ(com.urls.sign_out_home, "/sign-out/");
    EXPECT_EQ(com.site.title, "影视站");
    EXPECT_EQ(com.title, "标题");
  }
}

TEST(BuildCom, TheSignOutLinksOfASessionCarryItsLinkTokenFirst) {
  use_site_title("t");
  UserSession session = testing::fixture_session(user_with_role(0));
  std::string token = link_token_text(session);
  // The token is expected to be 32 characters long.
  ASSERT_EQ(token.size(), 32u);
  struct Case {
    std::string current, sign_out;
  };
  // In each case the token comes before `next` in the sign-out link.
  const Case cases[] = {
      {"/vod/detail/?id=abc&x=1", "/sign-out/?token=" + token + "&next=/vod/detail/%3Fid=abc%26x=1"},
      // Before a "#" in `next`, which would take the rest of the address out of the request.
      {"/a/?q=1#f", "/sign-out/?token=" + token + "&next=/a/%3Fq=1#f"},
      {"/my/", "/sign-out/?token=" + token + "&next=/my/"},
  };
  for (const auto& c : cases) {
    Com com = build_com(c.current, session, "");
    EXPECT_EQ(com.urls.sign_out, c.sign_out) << c.current;
    EXPECT_EQ(com.urls.sign_out_home, "/sign-out/?token=" + token) << c.current;
    // sign_in's `next` must equal the text after "&next=" (6 characters) in sign_out, so both
    // links carry the same encoded address.
    EXPECT_EQ(com.urls.sign_in, "/auth/?next=" + com.urls.sign_out.substr(com.urls.sign_out.find("&next=") + 6));
  }
  // Each session has a token of its own.
  EXPECT_NE(link_token_text(testing::fixture_session(user_with_role(0))), token);
}

TEST(BuildCom, UserFlagsFollowTheRoleBits) {
  use_site_title("t");
  struct Case {
    std::optional<std::int16_t> role;
    bool signed_in, is_super_admin, is_admin;
  };
  // From the table: no user gives all flags false. Bit 1 sets both admin flags, and bit 2 sets
  // only is_admin. Bit 4 turns signed_in off, yet the other bits still set their flags, as role 5
  // shows.
  const Case cases[] = {
      {std::nullopt, false, false, false},
      {0, true, false, false},
      {1, true, true, true},
      {2, true, false, true},
      {3, true, true, true},
      {4, false, false, false},
      {5, false, true, true},
  };
  for (const auto& c : cases) {
    std::optional<User> user;
    if (c.role) user = user_with_role(*c.role);
    Com com = build_com("/", testing::fixture_session(user), "");
    std::string label = c.role ? std::to_string(*c.role) : "no user";
    EXPECT_EQ(com.user.signed_in, c.signed_in) << label;
    EXPECT_EQ(com.user.is_super_admin, c.is_super_admin) << label;
    EXPECT_EQ(com.user.is_admin, c.is_admin) << label;
  }
}

TEST(BuildCom, CurrentTextOfARequestUri) {
  use_site_title("t");
  // Absolute addresses keep only their path and query, with "/" when the host has neither. Text
  // without a scheme that is not a path, such as "example.com:8080", gives an empty current
  // address.
  const std::pair<std::string, std::string> cases[] = {
      {"/admin/vod/?kw=a", "/admin/vod/?kw=a"},
      {"/search?", "/search?"},
      {"http://example.com", "/"},
      {"http://example.com/x/?y=1", "/x/?y=1"},
      {"http://example.com?y=1", "?y=1"},
      {"example.com:8080", ""},
      {"http://127.0.0.1.nip.io:45111/x/?y=1", "/x/?y=1"},
      {"http://1.2.3.4a", "/"},
      {"1.2.3.4.com:8080", ""},
  };
  for (const auto& [uri, current] : cases) {
    EXPECT_EQ(build_com_from_uri(uri, UserSession(), "404").urls.current, current) << uri;
  }
  // build_com takes the address text as given; no reduction is applied.
  Com home = build_com("/", UserSession(), "");
  EXPECT_EQ(home.urls.current, "/");
  EXPECT_EQ(home.title, "");
}

TEST(UnwrapUser, NoUserIsTheNoneUserError) {
  auto none = unwrap_user(std::nullopt);
  ASSERT_FALSE(none.has_value());
  // The error text must be exactly "None user".
  EXPECT_EQ(none.error().text(), "None user");
  auto some = unwrap_user(user_with_role(2));
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(some->username, "member");
}

TEST(SiteInfoTitleChild, PoisonedCacheGivesTarn) {
  // This test runs only as a child of the test below, because it leaves the site information cache
  // poisoned.
  if (!tarn::testing::in_child()) GTEST_SKIP() << "runs only as a child process";
  use_site_title("影视站");
  EXPECT_EQ(site_info_title(), "影视站");
  try {
    // The writer changes the title and then throws; the exception is caught so the test can check
    // what readers get afterwards.
    update_site_info([](SettingSiteInfo& info) {
      info.title = "half";
      throw std::runtime_error("writer failed");
    });
  } catch (const std::runtime_error&) {
  }
  // After the failed write, readers get "Tarn" and not the half-written "half".
  EXPECT_EQ(site_info_title(), "Tarn");
  EXPECT_EQ(build_com("/", UserSession(), "").site.title, "Tarn");
  // std::_Exit skips normal process exit, so stdout is flushed first for the parent to read. The
  // exit code carries the result.
  std::fflush(stdout);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(SiteInfoTitle, PoisonedCacheGivesTarn) {
  tarn::testing::TempDir dir;
  // The child runs in its own temporary folder, so the poisoned cache stays in the child's
  // process; its exit code and output come back in done.
  auto done = tarn::testing::run_child("SiteInfoTitleChild.PoisonedCacheGivesTarn", dir.path());
  EXPECT_EQ(done.exit_code, 0) << done.output;
}

}  // namespace
}  // namespace tarn::web
