/*
 * Manages the file part of a body, checks header values before storing them, and builds ready-made
 * text, HTML and redirect responses. A file part's descriptor has one owner at a time: a move
 * hands it on and leaves -1 behind, and only a part still holding it closes it. Both header
 * setters share one check; a refused value leaves the field untouched and sets the flag the
 * connection reads through `has_invalid_header`. The builders set their fields through
 * `set_header`, so a bad redirect location marks its response too.
 */
#include "tarn_web/web/http/response.hpp"

#include <unistd.h>

#include <utility>

namespace tarn::web {

// The source is left with -1, so its destructor does not close the descriptor that this part now
// owns.
FilePart::FilePart(FilePart&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), offset_(other.offset_), length_(other.length_) {}

FilePart& FilePart::operator=(FilePart&& other) noexcept {
  if (this != &other) {
    // The descriptor already held is closed first, or it would leak. The self-move check above
    // keeps a part from closing its own descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    offset_ = other.offset_;
    length_ = other.length_;
  }
  return *this;
}

FilePart::~FilePart() {
  if (fd_ >= 0) ::close(fd_);
}

bool is_valid_header_value(std::string_view value) {
  // The view is given length 3 so that NUL is searched for too; the literal alone would end at its
  // NUL. An empty value passes, and "a\r\nb" fails at position 1.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void Response::set_header(http::field name, std::string_view value) {
  if (!is_valid_header_value(value)) {
    invalid_header_ = true;
    // Returns before `head_` is touched, so a valid value set earlier for the field stays in
    // place.
    return;
  }
  head_.set(name, value);
}

void Response::set_header(std::string_view name, std::string_view value) {
  if (!is_valid_header_value(value)) {
    invalid_header_ = true;
    return;
  }
  head_.set(name, value);
}

std::string_view Response::header(http::field name) const {
  auto it = head_.find(name);
  // Absent and empty fields read the same. The view points into `head_` and lasts only until the
  // field changes.
  return it == head_.end() ? std::string_view() : std::string_view(it->value());
}

std::string_view Response::header(std::string_view name) const {
  auto it = head_.find(name);
  return it == head_.end() ? std::string_view() : std::string_view(it->value());
}

Response text_response(http::status status, std::string text) {
  Response response(status);
  response.set_header(http::field::content_type, "text/plain; charset=utf-8");
  response.set_body(std::move(text));
  return response;
}

Response html_response(std::string html) {
  Response response(http::status::ok);
  response.set_header(http::field::content_type, "text/html; charset=utf-8");
  response.set_body(std::move(html));
  return response;
}

Response redirect_response(http::status status, std::string_view location) {
  Response response(status);
  // A refused location leaves the response without a Location field and marked invalid.
  response.set_header(http::field::location, location);
  return response;
}

}  // namespace tarn::web
