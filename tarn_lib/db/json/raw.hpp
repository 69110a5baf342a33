// RawJson: a JSON value kept as received (a crawled item's raw JSON, a site's free data). Its objects are
// maps ordered by member name (byte order), so it is written back in that order whatever order it came in,
// and two raw values compare equal member by member. A member given twice keeps its last value.
// Plain value; safe to copy between threads.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tarn_lib/db/json/value.hpp"

namespace tarn::lib::json {

class RawJson {
 public:
  RawJson() = default;  // null
  // Orders every object of the tree by member name.
  explicit RawJson(Value value);
  static RawJson empty_object() { return RawJson(Value(Object{})); }
  static std::expected<RawJson, JsonError> parse(std::string_view text);

  bool is_null() const { return value_.is_null(); }
  const Value& value() const { return value_; }
  std::string text() const { return to_text(value_); }

  // Same kind and same content. Numbers are non-negative integers, negative integers, floating point or
  // beyond the floating-point range, and only numbers of one of these representations can be equal (1 and
  // 1.0 differ); those beyond the range are equal when their texts are.
  friend bool operator==(const RawJson& a, const RawJson& b);

 private:
  Value value_;
};

}  // namespace tarn::lib::json
