// Test support: a small HTTP/1.1 server on 127.0.0.1 (a free port) that plays a resource site, or a
// forward proxy, for the crawler's tests. The test fills a route table (one handler per path) and reads
// back every request with its raw header lines in wire order. Replies may be delayed, gzip-compressed, or
// stall part-way through their body.
//
// Thread contract: the server serves on threads of its own (one listener, one per connection); handlers
// run on those threads. `route`, `fallback` and `requests` may be called from any thread. The destructor
// closes every connection, wakes every waiting reply and joins all threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::lib::testing {

struct SiteRequest {
  std::string method;
  std::string target;                     // as sent: origin form, or absolute form and authority form through a proxy
  std::string path;                       // the target's path without its query ("/" for the authority form)
  std::vector<std::string> header_lines;  // "name: value" exactly as received, in wire order
  std::size_t connection = 0;             // which connection carried it, from 1 in accept order

  // The value of the first header of that name (names compare case-insensitively).
  std::optional<std::string> header(std::string_view name) const;
  // The header names in wire order, lower-cased.
  std::vector<std::string> header_names() const;
};

struct SiteReply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // content-length is added
  std::string body;
  bool gzip = false;                       // send the body gzip-compressed, with content-encoding: gzip
  std::chrono::milliseconds delay{0};      // wait this long before sending anything
  std::optional<std::size_t> stall_after;  // send only this many body bytes, then nothing until the client leaves
  bool close = false;                      // close the connection after this reply

  static SiteReply json(std::string body);
  static SiteReply redirect(unsigned status, std::string location);
};

class SiteServer {
 public:
  using Handler = std::function<SiteReply(const SiteRequest&)>;

  SiteServer();
  ~SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  // The handler for one path (the target's path, query left out).
  void route(std::string path, Handler handler);
  // The handler for every request no route takes (by default a 404).
  void fallback(Handler handler);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;
  std::vector<SiteRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// `data` as one gzip member (deflate, CRC-32 and length trailer).
std::string gzip_compress(std::string_view data);

}  // namespace tarn::lib::testing
