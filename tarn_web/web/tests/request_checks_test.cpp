// The checks in front of the account and admin pages: the guard's permissions and redirect target, the
// return path of `next` and its Location form, and the cross-origin check of POSTs.
#include <gtest/gtest.h>

#include "tarn_web/web/cross_origin.hpp"
#include "tarn_web/web/guard.hpp"
#include "tarn_web/web/return_path.hpp"

namespace tarn::web {
namespace {

// Casts any number to Role unchecked, so the tests can ask about values such as 5 or -1 that name
// no role.
User user_of_role(std::int16_t role) {
  User user;
  user.role = static_cast<Role>(role);
  return user;
}

TEST(Permissions, EachRoleHoldsItsSetAndOthersNone) {
  using P = Permission;
  struct Case {
    std::int16_t role;
    Permissions expected;
  };
  UserBackend backend;
  // Roles 0, 1 and 2 hold growing sets, and every other value, negative ones included, holds none;
  // the group and the user permissions must be the same set.
  for (const auto& c : std::vector<Case>{{0, {P::SignedIn}},
                                         {1, {P::SignedIn, P::SuperAdmin, P::Admin}},
                                         {2, {P::SignedIn, P::Admin}},
                                         {3, {}},
                                         {4, {}},
                                         {5, {}},
                                         {-1, {}}}) {
    User user = user_of_role(c.role);
    EXPECT_EQ(backend.get_group_permissions(user), c.expected) << c.role;
    EXPECT_EQ(backend.get_user_permissions(user), c.expected) << c.role;
  }
}

TEST(Guard, PassesOnlyAccountsHoldingThePermission) {
  SessStore store;
  auto session_of = [&](std::optional<User> user) {
    // A session opened on an empty store with no id, so only the user it carries varies between
    // cases.
    return UserSession(RequestSession::open(store, std::nullopt), std::move(user));
  };
  EXPECT_FALSE(permits(session_of(std::nullopt), Permission::SignedIn));
  struct Case {
    std::int16_t role;
    bool user, admin;
  };
  // Roles 3 and 4 carry a user yet fail even SignedIn: a user being present does not pass the
  // guard, only a role holding the permission does.
  for (const auto& c :
       std::vector<Case>{{0, true, false}, {1, true, true}, {2, true, true}, {3, false, false}, {4, false, false}}) {
    auto session = session_of(user_of_role(c.role));
    EXPECT_EQ(permits(session, Permission::SignedIn), c.user) << c.role;
    EXPECT_EQ(permits(session, Permission::Admin), c.admin) << c.role;
  }
}

TEST(Guard, RedirectTargetEncodesEveryByteButTheUnreservedOnes) {
  struct Case {
    std::string uri, target;
  };
  // Every byte outside A–Z, a–z, 0–9 and -._~ becomes %XX one byte at a time: a % already in the
  // path becomes %25 (%2F gives %252F), + becomes %2B, and the three UTF-8 bytes of 视 give
  // %E8%A7%86.
  for (const auto& c : std::vector<Case>{
           {"/my/", "/auth/?next=%2Fmy%2F"},
           {"/admin/site/", "/auth/?next=%2Fadmin%2Fsite%2F"},
           {"/admin/vod/?kw=a", "/auth/?next=%2Fadmin%2Fvod%2F%3Fkw%3Da"},
           {"/admin/log/?kw=x&o=5", "/auth/?next=%2Fadmin%2Flog%2F%3Fkw%3Dx%26o%3D5"},
           {"/my/?a=%2F+b", "/auth/?next=%2Fmy%2F%3Fa%3D%252F%2Bb"},
           {"/admin/?x=AZaz09-._~", "/auth/?next=%2Fadmin%2F%3Fx%3DAZaz09-._~"},
           {"/admin/?kw=视", "/auth/?next=%2Fadmin%2F%3Fkw%3D%E8%A7%86"},
       })
    EXPECT_EQ(login_redirect_uri(c.uri), c.target) << c.uri;
}

TEST(ReturnPath, OnlyLocalPathsAreKept) {
  struct Case {
    std::optional<std::string> next;
    std::string path;
  };
  // A path is kept only if it begins with a single / not followed by / or a backslash, and holds
  // no control character: not C0 ones, not DEL, and not the two-byte C1 ones such as \xc2\x85.
  // Spaces, other non-ASCII text and the no-break space \xc2\xa0 pass. Anything else, an absent or
  // empty value included, becomes /.
  for (const auto& c : std::vector<Case>{{std::nullopt, "/"},
                                         {"", "/"},
                                         {"/", "/"},
                                         {"/my/", "/my/"},
                                         {"/vod/detail/?id=abc&x=1", "/vod/detail/?id=abc&x=1"},
                                         {"/a b/视频", "/a b/视频"},
                                         {"https://evil.example/", "/"},
                                         {"//evil.example/", "/"},
                                         {"/\\evil.example/", "/"},
                                         {"my/", "/"},
                                         {"/my/\n", "/"},
                                         {"/my/\r\nSet-Cookie: x=1", "/"},
                                         {"/my/\t", "/"},
                                         {"/my/\x7f", "/"},
                                         {"/my/\xc2\x85", "/"},
                                         {"/my/\xc2\x9f", "/"},
                                         {"/my/\xc2\xa0", "/my/\xc2\xa0"}}) {
    EXPECT_EQ(local_return_path(c.next), c.path) << (c.next ? *c.next : "<none>");
  }
}

TEST(ReturnPath, LocationEncodesBlanksAndHighBytesOnly) {
  // Only blanks and bytes above 0x7F are encoded here: ?, & and an existing %2F stay as they are,
  // unlike in login_redirect_uri.
  EXPECT_EQ(location_value("/vod/detail/?id=abc&x=1"), "/vod/detail/?id=abc&x=1");
  EXPECT_EQ(location_value("/a b/视?q=%2F"), "/a%20b/%E8%A7%86?q=%2F");
}

TEST(CrossOrigin, RefusesOtherOriginsAndPassesSameOnesAndScripts) {
  using H = std::optional<std::string_view>;
  struct Case {
    H origin, fetch_site, host;
    bool refused;
  };
  const H none;
  // A request is refused when Sec-Fetch-Site says same-site or cross-site, whatever the Origin. An
  // Origin that is null, does not parse, or names another host or port is refused too, as is one
  // sent with no Host or with a Host that has userinfo. Host names compare without case, and a
  // default port matches whether it is written or left out. A Host without a port also accepts an
  // https Origin, but not a non-default port such as 8443. With neither header, as from a script,
  // the request passes.
  for (const auto& c : std::vector<Case>{
           {none, none, "127.0.0.1:33560", false},  // a script
           {none, none, none, false},
           {"http://127.0.0.1:33560", none, "127.0.0.1:33560", false},
           {"http://127.0.0.1:33560", "same-origin", "127.0.0.1:33560", false},
           {"http://127.0.0.1:33560", "none", "127.0.0.1:33560", false},
           {"https://Tarn.Example", none, "tarn.example", false},  // TLS ended by a proxy in front
           {"https://tarn.example", none, "tarn.example:443", false},
           {"http://tarn.example", none, "tarn.example:80", false},
           {"http://[::1]:8080", none, "[::1]:8080", false},
           {"http://127.0.0.1.nip.io:45111", none, "127.0.0.1.nip.io:45111", false},
           {"http://1.2.3.4a", none, "1.2.3.4A:80", false},
           {"http://[V1.x]", none, "[v1.x]", false},
           {"http://127.0.0.1.evil.example", none, "127.0.0.1", true},  // a name that begins with this address
           {"http://127.0.0.1:8080", none, "127.0.0.1:33560", true},    // another port of the same host
           {"http://evil.example:33560", none, "127.0.0.1:33560", true},
           {"http://tarn.example:8443", none, "tarn.example", true},
           {"null", none, "127.0.0.1:33560", true},
           {"not an origin", none, "127.0.0.1:33560", true},
           {"http://127.0.0.1:33560", none, none, true},
           {"http://127.0.0.1:33560", none, "user@127.0.0.1:33560", true},
           {"http://127.0.0.1:33560", "same-site", "127.0.0.1:33560", true},
           {"http://127.0.0.1:33560", "cross-site", "127.0.0.1:33560", true},
           {none, "cross-site", "127.0.0.1:33560", true},
       }) {
    // is_cross_origin answers true for a request to refuse, so refused maps straight onto its
    // result.
    EXPECT_EQ(is_cross_origin({c.origin, c.fetch_site, c.host}), c.refused)
        << c.origin.value_or("<none>") << " / " << c.fetch_site.value_or("<none>") << " / "
        << c.host.value_or("<none>");
  }
}

}  // namespace
}  // namespace tarn::web
