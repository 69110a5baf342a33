// Proxy choice of the crawler's HTTP client. The proxy configuration is read once per crawl run (so a change
// takes effect at the next run without a restart) from the environment variables ALL_PROXY, HTTP_PROXY,
// HTTPS_PROXY and NO_PROXY, each upper case first and then lower case; only when the environment names no
// proxy at all is the machine's system-wide setting used. The proxy is then chosen for each URL the client
// requests, every hop of a redirect chain included.
// Plain values and pure functions apart from the readers of the environment; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::lib {

// Where each kind of URL goes. An empty text names no proxy.
struct ProxySettings {
  std::string all;       // every scheme, unless the scheme has its own
  std::string http;      // http URLs
  std::string https;     // https URLs
  std::string no_proxy;  // comma-separated hosts and domains reached directly; "*" for all
};

// Looks up one environment variable; nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

// The four variables, each upper case first; an unset or empty upper-case variable gives way to its
// lower-case form.
ProxySettings read_proxy_env(const EnvLookup& lookup);

// The machine's system-wide proxy setting, nullopt when there is none. This platform has no such setting
// (proxies are configured through the environment alone), so the answer is always "no system proxy".
std::optional<ProxySettings> read_system_proxy();

// The environment when it names a proxy, else the system setting, else nothing (everything goes direct).
ProxySettings read_proxy_settings(const EnvLookup& lookup = process_env);

// The proxy for one URL, or nullopt to connect directly: the scheme's own proxy (http or https), else the
// all-schemes one, unless NO_PROXY names the URL's host. A URL that does not parse goes direct.
std::optional<std::string> choose_proxy(const ProxySettings& settings, std::string_view url);

// NO_PROXY matching: "*" matches every host; an entry matches its own host and every host below it
// ("example.com" and ".example.com" both match "a.example.com"). Names compare case-insensitively; blanks
// around an entry and a port after it are ignored. IPv6 addresses are written without brackets or within
// them, on either side.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

}  // namespace tarn::lib
