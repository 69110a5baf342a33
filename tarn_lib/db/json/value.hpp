// The JSON tree of the record layer: a faithful parse of one JSON text (objects keep their members in the
// order and the number they came in, duplicates included, so that record readers can refuse a member given
// twice), and the compact writer used for every JSON column. Plain values; safe to copy between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tarn_lib/error.hpp"

namespace tarn::lib::json {

struct Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

// A number too large for a double (1e400): kept as the text it came in, since the double would be infinite,
// which JSON cannot write. So a raw value holding one is written back as sent and compares equal to itself.
struct BigNumber {
  std::string text;
};

// Integers keep the parser's representation: int64 when the number fits, uint64 above that; every
// number with a fraction or an exponent is a double, or a BigNumber beyond the double's range.
struct Value {
  using Variant =
      std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, BigNumber, std::string, Array, Object>;
  Variant v{nullptr};

  Value() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> Value(T&& value) : v(std::forward<T>(value)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v);
  }
};

// Parses one JSON document (RFC 8259, UTF-8, nesting up to 128 levels, nothing but white space after it).
std::expected<Value, JsonError> parse(std::string_view text);
// The same for text from outside: fails as soon as the document holds more than `max_values` values (every
// scalar, array and object counts once), before the tree grows further.
std::expected<Value, JsonError> parse(std::string_view text, std::size_t max_values);

// Compact writing: no white space; strings escaped as JSON requires and no more (non-ASCII stays as is).
void write(const Value& value, std::string& out);
std::string to_text(const Value& value);

void write_string(std::string_view text, std::string& out);
void write_int(std::int64_t n, std::string& out);
void write_uint(std::uint64_t n, std::string& out);
// Shortest text that reads back to the same double, always with a '.' or an exponent so that it reads back
// as a floating-point number and not as an integer.
void write_double(double n, std::string& out);

// A short name of the value's kind for error texts ("string", "integer `5`", ...).
std::string describe(const Value& value);

}  // namespace tarn::lib::json
