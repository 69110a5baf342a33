// The crawler's HTTP client: one per crawl run, built at the start of the run and dropped at its end, so
// its connections and its in-memory cookie store live and die with the run. It presents itself like a
// desktop browser navigating to a page (thirteen fixed headers, sent over HTTP/1.1 exactly as written),
// accepts gzip, follows at most 10 redirects with the referer set, verifies TLS certificates and host
// names, speaks only http and https (redirects included) and chooses the proxy for every URL it requests.
// A reply is read whole into memory, so its decoded body is capped: a hostile site cannot exhaust memory,
// not even with a small gzip body that inflates to gigabytes. A transfer that stalls or lasts too long is
// aborted and fails like any other request.
//
// Thread contract: a client is used by one thread at a time (the run that owns it) and may move between
// threads. `get` blocks the calling thread for the whole exchange: async code calls it on the blocking pool.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "tarn_lib/error.hpp"

namespace tarn::lib {

// The default headers in the order they are sent; every request carries them.
inline constexpr std::array<std::string_view, 13> crawler_headers = {
    "accept: text/html,application/xhtml+xml,application/xml,application/json;q=0.9,image/avif,image/webp,"
    "image/png,image/svg+xml,*/*;q=0.8",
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
    "user-agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/111.0.0.0 Safari/537.36",
};

// Decoded body bytes past this fail the request.
inline constexpr std::size_t crawler_body_limit = std::size_t{64} << 20;

// Redirects followed in a row; one more fails the request.
inline constexpr int crawler_max_redirects = 10;

// Fixed in the program; tests shorten the time limits and trust a throw-away certificate authority.
struct CrawlerClientOptions {
  std::chrono::seconds connect_timeout{60};
  // A transfer below 1 byte/s for this long is aborted (waiting for the answer included).
  std::chrono::seconds stall_time{60};
  // A request, all its redirects together, may take this long.
  std::chrono::milliseconds total_time{std::chrono::seconds(300)};
  // A PEM file of trust anchors to use instead of the system's; verification stays on either way.
  std::string ca_file{};
};

// The final answer after any redirects.
struct HttpResponse {
  long status = 0;
  std::string url;   // the URL that gave this answer
  std::string body;  // decoded from gzip where the site compressed it
};

class CrawlerClient {
 public:
  CrawlerClient(CrawlerClient&&) noexcept;
  CrawlerClient& operator=(CrawlerClient&&) noexcept;
  ~CrawlerClient();

  // One plain GET with no headers of its own. Any failure of the exchange (connect, TLS, a scheme other
  // than http and https, more than 10 redirects, a broken gzip stream, the body cap, a stall or the time
  // limit) is `LibError::Http`; an answer with any status is a response.
  LibResult<HttpResponse> get(std::string_view url);

 private:
  struct State;
  explicit CrawlerClient(std::unique_ptr<State> state);
  friend LibResult<CrawlerClient> build_crawler_client(const CrawlerClientOptions& options);

  std::unique_ptr<State> state_;
};

// A new client with an empty cookie store and no connections. The proxy configuration is read now, so a
// change of it takes effect at the next run. Fails with `LibError::Http` when the transfer library cannot
// be set up.
LibResult<CrawlerClient> build_crawler_client(const CrawlerClientOptions& options = {});

}  // namespace tarn::lib
