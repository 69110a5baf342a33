// What a handler answers: a status, header fields and a body, which is either text held in memory or a
// part of an open file that the connection sends in pieces. Built by one request's handler chain and then
// written by its connection; a plain value owned by one task at a time (never shared between threads).
//
// Every header value we build goes through `set_header`, the one setter: a value holding CR, LF or NUL is
// never sent. Such a response is marked and its connection answers an empty 500 in its place, so a header
// value made from outside input cannot split the response.
#pragma once

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::web {

namespace http = boost::beast::http;

// An open file and the byte range of it to send; closes the file when destroyed.
class FilePart {
 public:
  FilePart(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), offset_(offset), length_(length) {}
  FilePart(FilePart&& other) noexcept;
  FilePart& operator=(FilePart&& other) noexcept;
  FilePart(const FilePart&) = delete;
  ~FilePart();

  int fd() const { return fd_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t length() const { return length_; }

 private:
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
};

class Response {
 public:
  explicit Response(http::status status = http::status::ok) { head_.result(status); }

  http::status status() const { return head_.result(); }
  void set_status(http::status status) { head_.result(status); }

  // Replaces the field's value. A value holding CR, LF or NUL is not stored, and the response is marked
  // as one that must not be sent.
  void set_header(http::field name, std::string_view value);
  void set_header(std::string_view name, std::string_view value);
  // The field's value, empty when absent.
  std::string_view header(http::field name) const;
  std::string_view header(std::string_view name) const;
  const http::response_header<>& headers() const { return head_; }
  // The status and fields, for the connection that writes them.
  http::response_header<>& header_block() { return head_; }
  // True once a value with CR, LF or NUL was refused.
  bool has_invalid_header() const { return invalid_header_; }

  const std::string& body() const { return body_; }
  void set_body(std::string body) { body_ = std::move(body); }

  // The body is this part of a file instead of `body()`.
  const std::optional<FilePart>& file() const { return file_; }
  void set_file(FilePart file) { file_.emplace(std::move(file)); }

  // The length of the body that a GET would carry (what HEAD announces).
  std::uint64_t content_length() const { return file_ ? file_->length() : body_.size(); }

 private:
  http::response_header<> head_;
  std::string body_;
  std::optional<FilePart> file_;
  bool invalid_header_ = false;
};

// True when the value may go into a header field: no CR, LF or NUL.
bool is_valid_header_value(std::string_view value);

// The body with "text/plain; charset=utf-8".
Response text_response(http::status status, std::string text);
// 200 with "text/html; charset=utf-8".
Response html_response(std::string html);
// A redirect with an empty body.
Response redirect_response(http::status status, std::string_view location);

}  // namespace tarn::web
