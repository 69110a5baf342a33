/*
 * Parses JSON text into a Value tree by driving Boost.JSON's basic_parser with a TreeBuilder, and
 * writes Values back as compact JSON text. write dispatches on the variant to the per-kind
 * writers, and the array and object writers call back into write for each element, so nesting
 * recurses as deep as the tree goes. describe gives short kind names for error texts and reuses
 * the writer for doubles, so the number shown is the text that would be stored.
 */
#include "tarn_lib/db/json/value.hpp"

#include <fmt/format.h>

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <limits>

#include "tarn_lib/db/json/tree_builder.hpp"
#include "util/misc/overload.hpp"

namespace tarn::lib::json {
namespace {

void write_array(const Array& array, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i) out.push_back(',');
    write(array[i], out);
  }
  out.push_back(']');
}

void write_object(const Object& object, std::string& out) {
  out.push_back('{');
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (i) out.push_back(',');
    write_string(object[i].first, out);
    out.push_back(':');
    write(object[i].second, out);
  }
  out.push_back('}');
}

}  // namespace

std::expected<Value, JsonError> parse(std::string_view text) {
  // The largest size_t as the limit leaves the counting on but out of reach in practice.
  return parse(text, std::numeric_limits<std::size_t>::max());
}

std::expected<Value, JsonError> parse(std::string_view text, std::size_t max_values) {
  bj::parse_options options;
  options.max_depth = 128;
  bj::basic_parser<TreeBuilder> parser(options, max_values);
  bj::error_code ec;
  // Passing false tells the parser this text is the whole document; used is the number of bytes
  // consumed, which on an error is where the parser stopped.
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // Checked before ec, because the builder sets a generic value_too_large code when its count runs
  // out, and this message names the limit instead.
  if (parser.handler().over_limit())
    return std::unexpected(JsonError{fmt::format("more than {} values at byte {}", max_values, used)});
  // The parser can finish one document without consuming all the text, as when a second value
  // follows the first, and that is refused as extra data.
  if (!ec && used != text.size()) ec = bj::error::extra_data;
  if (ec) return std::unexpected(JsonError{fmt::format("{} at byte {}", ec.message(), used)});
  // The root is the last value left on the builder's stack.
  return parser.handler().take();
}

void write_string(std::string_view text, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  // Bytes that need no escape go out in runs: most of a text is such a run.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Bytes at or above 0x20, all non-ASCII bytes included, stay in the run; the unsigned cast
    // keeps bytes above 0x7F from looking like negative control characters.
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the pending run up to this byte, and the next run starts just after it.
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[(c >> 4) & 0xF]);
        out.push_back(hex[c & 0xF]);
    }
  }
  // The tail after the last escaped byte, or the whole text when nothing needed escaping.
  out.append(text, run, text.size() - run);
  out.push_back('"');
}

void write_int(std::int64_t n, std::string& out) {
  // An int64 takes at most 20 characters with its sign, so 24 is always enough and to_chars cannot
  // run out of room.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
  out.append(buffer, end);
}

void write_uint(std::uint64_t n, std::string& out) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
  out.append(buffer, end);
}

void write_double(double n, std::string& out) {
  // JSON has no text for these; the parser makes a BigNumber instead.
  if (!std::isfinite(n)) {
    out += "null";
    return;
  }
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  // For example 3.0 prints as "3" and becomes "3.0", while "1e+20" already has an exponent and is
  // left as is.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write(const Value& value, std::string& out) {
  std::visit(Overload{
                 [&](std::nullptr_t) { out += "null"; },
                 [&](bool b) { out += b ? "true" : "false"; },
                 [&](std::int64_t n) { write_int(n, out); },
                 [&](std::uint64_t n) { write_uint(n, out); },
                 [&](double n) { write_double(n, out); },
                 [&](const BigNumber& n) { out += n.text; },
                 [&](const std::string& s) { write_string(s, out); },
                 [&](const Array& a) { write_array(a, out); },
                 [&](const Object& o) { write_object(o, out); },
             },
             value.v);
}

std::string to_text(const Value& value) {
  std::string out;
  write(value, out);
  return out;
}

std::string describe(const Value& value) {
  return std::visit(Overload{
                        [](std::nullptr_t) { return std::string("null"); },
                        [](bool b) { return fmt::format("boolean `{}`", b); },
                        [](std::int64_t n) { return fmt::format("integer `{}`", n); },
                        [](std::uint64_t n) { return fmt::format("integer `{}`", n); },
                        [&](double) { return fmt::format("floating point `{}`", to_text(value)); },
                        [](const BigNumber& n) { return fmt::format("floating point `{}`", n.text); },
                        [](const std::string& s) { return fmt::format("string {:?}", s); },
                        [](const Array&) { return std::string("sequence"); },
                        [](const Object&) { return std::string("map"); },
                    },
                    value.v);
}

}  // namespace tarn::lib::json
