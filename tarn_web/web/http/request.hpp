// One HTTP request as a handler sees it: the method, the request URI exactly as received (path and query,
// never decoded or normalised), the header fields and the body on demand. Plain HTTP: the sign-in context
// travels beside it (router.hpp).
//
// The body is not read before a handler asks for it with `read_body`: only then is "100 Continue" sent to a
// client that waits for it, and a body over the handler's limit is refused by its announced length without
// reading it. The connection settles whatever was left unread after the response.
//
// A Request lives in its connection's task for the length of one exchange and is used by that task alone;
// handlers take it by reference and must not keep it beyond their own completion.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "tarn_web/web/http/response.hpp"

namespace tarn::web {

// Why a body could not be had.
struct BodyError {
  enum class Kind { TooLarge, Read };
  Kind kind = Kind::Read;
  std::string message;  // Read: the transport's or the parser's text
};

using BodyResult = std::expected<std::string, BodyError>;

// Where a request's body comes from: the connection that received it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The whole body, at most `limit` bytes; once read it is kept, and later calls answer the same text.
  virtual boost::asio::awaitable<BodyResult> read_body(std::size_t limit) = 0;
};

class Request {
 public:
  Request(http::request_header<> header, BodySource* body);
  // The views below point into the request's own text.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  http::verb method() const { return header_.method(); }
  // The request URI as received: path and query ("/vod/detail/?id=…"), or the absolute form a proxy sends.
  std::string_view target() const { return target_; }
  // The raw path of the target: no percent decoding, no dot-segment removal.
  std::string_view path() const { return path_; }
  // The raw text after "?", empty when there is none.
  std::string_view query() const { return query_; }
  // The field's value, empty when absent.
  std::string_view header(http::field name) const;
  std::string_view header(std::string_view name) const;
  const http::request_header<>& headers() const { return header_; }

  boost::asio::awaitable<BodyResult> read_body(std::size_t limit) { return body_->read_body(limit); }

  // Below a mounted service (the static files): the path after its prefix, "/" or beginning with "/".
  std::string_view mount_path() const { return mount_path_; }
  void set_mount_path(std::string_view path) { mount_path_ = path; }

 private:
  http::request_header<> header_;
  std::string target_;
  std::string_view path_;
  std::string_view query_;
  std::string_view mount_path_;
  BodySource* body_;
};

}  // namespace tarn::web
