/*
 * Turns environment variables into ProxySettings and picks the proxy for each URL. read_proxy_env
 * reads each variable pair through an injectable lookup, and read_proxy_settings falls back to the
 * system setting only when no proxy variable is set. choose_proxy parses the URL's scheme and
 * host, takes the scheme's own proxy or else the all-schemes one, and then drops it when
 * no_proxy_matches finds the host in the NO_PROXY list. Both the host and each list entry go
 * through bare_host and lower-casing, so ports, brackets and case do not affect the match.
 */
#include "tarn_lib/func/proxy.hpp"

#include <cstdlib>

#include "tarn_lib/func/web_url.hpp"
#include "util/text/unicode.hpp"
#include "util/text/uri.hpp"

namespace tarn::lib {
namespace {

// Only spaces and tabs are trimmed; other whitespace stays part of the entry.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "[::1]:8080" -> "::1", "::1" -> "::1", "example.com:8080" -> "example.com".
std::string_view bare_host(std::string_view s) {
  if (s.starts_with('[')) {
    auto close = s.find(']');
    // An unclosed bracket yields everything after "[".
    return close == std::string_view::npos ? s.substr(1) : s.substr(1, close - 1);
  }
  auto colon = s.find(':');
  // Only a single colon marks a port; a bare IPv6 address has several colons and is returned
  // whole.
  if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) return s.substr(0, colon);
  return s;
}

std::string read_pair(const EnvLookup& lookup, std::string_view upper, std::string_view lower) {
  // An upper-case variable that is set but empty falls through to the lower-case one, as if it
  // were unset.
  if (auto v = lookup(upper); v && !v->empty()) return *v;
  if (auto v = lookup(lower); v && !v->empty()) return *v;
  return {};
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
  return std::nullopt;
}

ProxySettings read_proxy_env(const EnvLookup& lookup) {
  return ProxySettings{
      .all = read_pair(lookup, "ALL_PROXY", "all_proxy"),
      .http = read_pair(lookup, "HTTP_PROXY", "http_proxy"),
      .https = read_pair(lookup, "HTTPS_PROXY", "https_proxy"),
      .no_proxy = read_pair(lookup, "NO_PROXY", "no_proxy"),
  };
}

std::optional<ProxySettings> read_system_proxy() { return std::nullopt; }

ProxySettings read_proxy_settings(const EnvLookup& lookup) {
  ProxySettings env = read_proxy_env(lookup);
  // NO_PROXY alone does not count as a proxy setting; in that case the result is the system
  // setting or empty settings, where it has nothing to exclude.
  if (!env.all.empty() || !env.http.empty() || !env.https.empty()) return env;
  if (auto system = read_system_proxy()) return *system;
  return ProxySettings{};
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
  std::string h = text::ascii_lower(bare_host(host));
  if (h.ends_with('.')) h.pop_back();
  // A URL with no host never matches, not even with "*".
  if (h.empty()) return false;
  while (!no_proxy.empty()) {
    auto comma = no_proxy.find(',');
    std::string_view raw = trim_blanks(no_proxy.substr(0, comma));
    no_proxy = comma == std::string_view::npos ? std::string_view{} : no_proxy.substr(comma + 1);
    // "*" is compared after trimming but before lower-casing and port removal, so "*:80" is not
    // treated as match-all.
    if (raw == "*") return true;
    std::string entry = text::ascii_lower(bare_host(raw));
    // "*.example.com", ".example.com" and "example.com" all reduce to "example.com". Entries that
    // reduce to nothing, such as "." or an empty item between commas, are skipped.
    if (entry.starts_with("*."))
      entry.erase(0, 2);
    else if (entry.starts_with('.'))
      entry.erase(0, 1);
    if (entry.ends_with('.')) entry.pop_back();
    if (entry.empty()) continue;
    if (h == entry) return true;
    // The suffix must start right after a dot. For "a.example.com" (13 bytes) and "example.com"
    // (11 bytes), h[1] is "." so it matches, while "badexample.com" does not.
    if (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

std::optional<std::string> choose_proxy(const ProxySettings& settings, std::string_view url) {
  // Page URLs are read as browsers read them, which the generic syntax can refuse ("%zz" in a query, "^"
  // in a path); that reading comes first, so that such a URL still goes through the proxy.
  std::string scheme, host;
  // Only a WebUrlError of kind OtherScheme falls back to the generic reader; any other parse
  // failure goes direct.
  if (auto web = parse_web_url(url)) {
    scheme = std::move(web->scheme);
    host = std::move(web->host);
  } else if (web.error().kind == WebUrlError::Kind::OtherScheme) {
    auto uri = text::read_uri(url);
    if (!uri) return std::nullopt;
    scheme = text::ascii_lower(uri->scheme);
    // A URI without an authority leaves the host empty, which no NO_PROXY entry matches.
    if (uri->authority) host = uri->authority->host;
  } else {
    return std::nullopt;
  }
  const std::string* proxy = nullptr;
  // An empty scheme-specific proxy falls through to the all-schemes one. Any scheme other than
  // http or https, such as ftp, can only use that one.
  if (scheme == "http" && !settings.http.empty())
    proxy = &settings.http;
  else if (scheme == "https" && !settings.https.empty())
    proxy = &settings.https;
  else if (!settings.all.empty())
    proxy = &settings.all;
  if (!proxy) return std::nullopt;
  // NO_PROXY is consulted only once a proxy has been picked, so an empty list never costs a parse
  // of the host.
  if (!settings.no_proxy.empty() && no_proxy_matches(settings.no_proxy, host)) return std::nullopt;
  return *proxy;
}

}  // namespace tarn::lib
