// The tree builder of the JSON layer: a handler of Boost.JSON's `basic_parser` that turns the parser's
// events into a `Value` tree (objects keep their members in order, duplicates included; numbers beyond the
// double range stay `BigNumber`s). Internal to tarn_lib/db/json; one builder per parse, on one thread.
#pragma once

#include <boost/json/basic_parser.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tarn_lib/db/json/value.hpp"

namespace tarn::lib::json {

namespace bj = boost::json;

// Builds the tree from the parser's events; objects keep every member, duplicates included. The values of
// the open containers wait on one stack and each container is built once, at its end, when the parser tells
// how many elements it has: no vector grows element by element.
class TreeBuilder {
 public:
  constexpr static std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  constexpr static std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  constexpr static std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  constexpr static std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  explicit TreeBuilder(std::size_t max_values) : values_left_(max_values) {
    values_.reserve(64);
    keys_.reserve(32);
  }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code& ec) { return count(ec); }
  bool on_object_end(std::size_t n, bj::error_code&) {
    Object object;
    object.reserve(n);
    auto value = values_.end() - static_cast<std::ptrdiff_t>(n);
    auto key = keys_.end() - static_cast<std::ptrdiff_t>(n);
    for (auto v = value; v != values_.end(); ++v, ++key) object.emplace_back(std::move(*key), std::move(*v));
    values_.erase(value, values_.end());
    keys_.erase(keys_.end() - static_cast<std::ptrdiff_t>(n), keys_.end());
    values_.emplace_back(std::move(object));
    return true;
  }
  bool on_array_begin(bj::error_code& ec) { return count(ec); }
  bool on_array_end(std::size_t n, bj::error_code&) {
    auto first = values_.end() - static_cast<std::ptrdiff_t>(n);
    Array array(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.erase(first, values_.end());
    values_.emplace_back(std::move(array));
    return true;
  }
  bool on_key_part(bj::string_view part, std::size_t, bj::error_code&) {
    buffer_.append(part.data(), part.size());
    return true;
  }
  bool on_key(bj::string_view part, std::size_t, bj::error_code&) {
    keys_.push_back(take_text(part));
    return true;
  }
  bool on_string_part(bj::string_view part, std::size_t, bj::error_code&) {
    buffer_.append(part.data(), part.size());
    return true;
  }
  bool on_string(bj::string_view part, std::size_t, bj::error_code& ec) {
    if (!count(ec)) return false;
    values_.emplace_back(take_text(part));
    return true;
  }
  bool on_number_part(bj::string_view part, bj::error_code&) {
    number_.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t n, bj::string_view, bj::error_code& ec) {
    number_.clear();
    return add(n, ec);
  }
  bool on_uint64(std::uint64_t n, bj::string_view, bj::error_code& ec) {
    number_.clear();
    return add(n, ec);
  }
  bool on_double(double n, bj::string_view part, bj::error_code& ec) {
    if (std::isfinite(n)) {
      number_.clear();
      return add(n, ec);
    }
    number_.append(part.data(), part.size());
    BigNumber big{std::move(number_)};
    number_.clear();
    return add(std::move(big), ec);
  }
  bool on_bool(bool b, bj::error_code& ec) { return add(b, ec); }
  bool on_null(bj::error_code& ec) { return add(nullptr, ec); }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

  Value take() { return std::move(values_.back()); }
  bool over_limit() const { return over_limit_; }

 private:
  // One more value; past the limit the parse stops here.
  bool count(bj::error_code& ec) {
    if (values_left_ > 0) {
      --values_left_;
      return true;
    }
    over_limit_ = true;
    ec = boost::system::errc::make_error_code(boost::system::errc::value_too_large);
    return false;
  }

  template <class T>
  bool add(T&& value, bj::error_code& ec) {
    if (!count(ec)) return false;
    values_.emplace_back(std::forward<T>(value));
    return true;
  }

  // The text whose last part is `part`: a text that came whole is copied once, from the parser's view.
  std::string take_text(bj::string_view part) {
    if (buffer_.empty()) return std::string(part.data(), part.size());
    buffer_.append(part.data(), part.size());
    std::string text = std::move(buffer_);
    buffer_.clear();
    return text;
  }

  std::vector<Value> values_;      // the finished values of every open container, in order
  std::vector<std::string> keys_;  // the member names of every open object, in order
  std::string buffer_;             // the parts of the string or key being read
  std::string number_;             // the parts of the number being read
  std::size_t values_left_;
  bool over_limit_ = false;
};

}  // namespace tarn::lib::json
