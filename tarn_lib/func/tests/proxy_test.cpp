/*
 * Tests the proxy helpers: how environment variables become `ProxySettings` (upper-case names
 * before lower-case ones), which proxy `choose_proxy` picks for a URL's scheme, and how `NO_PROXY`
 * entries exempt hosts. The environment is never the real one: each test builds a lookup over a
 * fixed map, so results do not depend on the machine's variables.
 */
#include "tarn_lib/func/proxy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tarn::lib {
namespace {

// Builds an `EnvLookup` over a fixed map; the transparent `std::less<>` lets `find` take the
// `string_view` name without building a string, and any name not in the map reads as unset.
EnvLookup env_of(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    if (auto it = vars.find(name); it != vars.end()) return it->second;
    return std::nullopt;
  };
}

TEST(ReadProxyEnv, UpperCaseFirstThenLowerCase) {
  // Upper-case `HTTP_PROXY` wins over `http_proxy`; `HTTPS_PROXY` is absent, so the lower-case one
  // is used; `ALL_PROXY` is empty, so `all_proxy` is used instead.
  ProxySettings s = read_proxy_env(env_of({{"HTTP_PROXY", "http://upper:1"},
                                           {"http_proxy", "http://lower:1"},
                                           {"https_proxy", "http://lower:2"},
                                           {"ALL_PROXY", ""},  // empty counts as unset
                                           {"all_proxy", "socks5://lower:3"},
                                           {"NO_PROXY", "a.example"},
                                           {"no_proxy", "b.example"}}));
  EXPECT_EQ(s.http, "http://upper:1");
  EXPECT_EQ(s.https, "http://lower:2");
  EXPECT_EQ(s.all, "socks5://lower:3");
  EXPECT_EQ(s.no_proxy, "a.example");
  // With no variables at all, each setting is an empty string rather than an error.
  EXPECT_EQ(read_proxy_env(env_of({})).http, "");
}

TEST(ReadProxySettings, WithoutEnvironmentProxiesEverythingGoesDirect) {
  // Only NO_PROXY names no proxy; the system setting is asked and there is none on this platform.
  ProxySettings s = read_proxy_settings(env_of({{"NO_PROXY", "x"}}));
  EXPECT_EQ(choose_proxy(s, "http://example.com/"), std::nullopt);
  EXPECT_EQ(choose_proxy(s, "https://example.com/"), std::nullopt);
  EXPECT_EQ(read_system_proxy(), std::nullopt);
}

// The cases below show the rules. The scheme is matched case-insensitively. Only `http` and
// `https` have proxies of their own, and there is no cross-over: an http URL gets no proxy from an
// https-only setting. Other schemes such as ftp fall back to `all`.
TEST(ChooseProxy, TheSchemesOwnProxyElseAllUnlessNoProxyNamesTheHost) {
  ProxySettings both{.all = "http://all:9", .http = "http://h:1", .https = "http://s:2", .no_proxy = ""};
  ProxySettings all_only{.all = "http://all:9", .http = "", .https = "", .no_proxy = ""};
  ProxySettings https_only{.all = "", .http = "", .https = "http://s:2", .no_proxy = ""};
  ProxySettings bypass{.all = "http://all:9",
                       .http = "",
                       .https = "",
                       .no_proxy = " internal.example , .corp.example,10.0.0.1,[::1]:80,Upper.Example:8080"};
  struct Case {
    const ProxySettings* settings;
    std::string_view url;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {&both, "http://example.com/a", "http://h:1"},
           {&both, "HTTPS://example.com/a", "http://s:2"},
           {&all_only, "http://example.com/", "http://all:9"},
           {&all_only, "https://example.com/", "http://all:9"},
           {&https_only, "http://example.com/", std::nullopt},
           {&https_only, "https://example.com/", "http://s:2"},
           {&both, "not a url", std::nullopt},
           // Page URLs as browsers write them, which the generic URL syntax refuses.
           {&both, "http://example.com/a^b|c?wd=%zz&t={}", "http://h:1"},
           {&all_only, "ftp://example.com/", "http://all:9"},
           {&bypass, "http://Internal.Example./x?%zz", std::nullopt},
           {&bypass, "http://internal.example/", std::nullopt},
           {&bypass, "http://a.internal.example:81/", std::nullopt},
           {&bypass, "http://xinternal.example/", "http://all:9"},
           {&bypass, "http://corp.example/", std::nullopt},
           {&bypass, "http://b.corp.example/", std::nullopt},
           {&bypass, "http://10.0.0.1:8080/", std::nullopt},
           {&bypass, "http://10.0.0.10/", "http://all:9"},
           {&bypass, "http://[::1]:8080/", std::nullopt},
           {&bypass, "http://UPPER.example/", std::nullopt},
           {&bypass, "http://example.com/", "http://all:9"},
           {&bypass, "ftp://1.2.3.4.corp.example/", std::nullopt},  // the whole name, not the address it begins with
           {&bypass, "ftp://10.0.0.1.example/", "http://all:9"},
       })
    EXPECT_EQ(choose_proxy(*c.settings, c.url), c.expected) << c.url;
}

// "*" anywhere in the list bypasses every host; an empty list or one made only of commas bypasses
// none; a trailing dot on an entry is ignored.
TEST(NoProxyMatches, StarMatchesEveryHost) {
  EXPECT_TRUE(no_proxy_matches("*", "example.com"));
  EXPECT_TRUE(no_proxy_matches("a, *", "127.0.0.1"));
  EXPECT_FALSE(no_proxy_matches("", "example.com"));
  EXPECT_FALSE(no_proxy_matches(",,", "example.com"));
  EXPECT_TRUE(no_proxy_matches("*.example.com", "a.example.com"));
  EXPECT_TRUE(no_proxy_matches("example.com.", "example.com"));
}

}  // namespace
}  // namespace tarn::lib
