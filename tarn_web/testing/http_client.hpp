// Test support: an HTTP/1.1 client for driving the real program over loopback, with a cookie jar, and a raw
// connection for exchanges a plain client would not make (keep-alive across a stop, a body behind
// `Expect: 100-continue`, a slow reader or sender).
//
// Thread contract: one object per test thread; nothing is shared. Every step (the connect, each write, each
// read) gives up after 60 seconds, so a server that hangs fails the test instead of holding it: the step
// throws, `try_send` answers false, `read_bytes` what came, `closed_by_server` false.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::web::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;
  Headers headers;  // in wire order, names as sent
  std::string body;

  // The first field of that name (compared without case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // Every field of that name, in order.
  std::vector<std::string> headers_named(std::string_view name) const;
  // "status 404, content-type text/plain…, body: Not Found 404": for assertion messages.
  std::string describe() const;
};

// The cookies a browser would keep for one host: set by Set-Cookie, removed by an expiry in the past or
// Max-Age=0, sent back as one Cookie field.
class CookieJar {
 public:
  void store(const HttpReply& reply);
  // "a=1; b=2", or empty.
  std::string header() const;
  std::optional<std::string> get(const std::string& name) const;
  void set(const std::string& name, const std::string& value) { cookies_[name] = value; }
  void clear() { cookies_.clear(); }

 private:
  std::map<std::string, std::string> cookies_;
};

// "a=1&b=x+y": keys and values percent-encoded for a form body or a query.
std::string form_encode(const Headers& fields);

// One request per connection, to 127.0.0.1:<port>; cookies are sent and kept.
class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port) : port_(port) {}

  HttpReply get(const std::string& target, const Headers& headers = {});
  HttpReply head(const std::string& target, const Headers& headers = {});
  // A POST of `fields` as application/x-www-form-urlencoded.
  HttpReply post_form(const std::string& target, const Headers& fields, const Headers& headers = {});
  // Any method, with the fields and body given (Host, Content-Length and Cookie are added).
  HttpReply request(const std::string& method, const std::string& target, const Headers& headers = {},
                    const std::string& body = {});

  CookieJar& cookies() { return cookies_; }
  std::uint16_t port() const { return port_; }
  // The Host field's value, "127.0.0.1:<port>" unless set: a name that reaches this address.
  void set_host(std::string host) { host_ = std::move(host); }

 private:
  std::uint16_t port_;
  std::optional<std::string> host_;
  CookieJar cookies_;
};

// A connection on which the test writes bytes and reads answers itself.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();

  void send(std::string_view bytes);
  // Sends the bytes; false when the server closed the connection before taking them all.
  bool try_send(std::string_view bytes);
  // Reads one response; `head` when it answers a HEAD request (no body follows).
  HttpReply read_reply(bool head = false);
  // Reads exactly this many bytes (of a body the test reads by hand); fewer when the connection ends.
  std::string read_bytes(std::size_t count);
  // Reads the response's header only; the body stays for `read_bytes`.
  HttpReply read_header();
  // True when the server closed the connection (end of stream or reset) before sending anything more.
  bool closed_by_server();
  // Sends the bytes `piece` at a time, `pause` apart, as a slow client does, until the server sends something
  // or closes the connection; false when every byte went out first.
  bool trickle(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause);
  // The receive buffer size asked of the kernel; small values make a slow reader.
  void set_receive_buffer(int bytes);

 private:
  // Whether bytes from the server wait to be read, or it closed the connection; without waiting.
  bool server_spoke();

  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace tarn::web::testing
