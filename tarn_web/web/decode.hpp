// The query and form decoders: one generic decoder for query records (from the URI's query) and one for
// form records (from an application/x-www-form-urlencoded body), each over the record's field list
// (BOOST_DESCRIBE_STRUCT, member names are the field names matched). Input that does not decode never
// reaches a handler: `with_query`, `with_form` and `with_query_form` answer it themselves, 400, 413, 415 or
// 422 with the decoder's text, and otherwise call the handler with the decoded record.
//
// Field types: std::string (required text), std::optional<std::string> (optional text), std::uint16_t,
// std::uint32_t, std::uint64_t (required), std::optional of them (optional), std::optional<bool>, bool (false
// when absent), std::vector<std::string> (every value of the key, in order). Keys that name no field are
// skipped. Text is never trimmed or changed.
//
// Pure functions; the wrappers run on the request's task.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tarn_web/web/router.hpp"

namespace tarn::web {

// The largest form body read.
inline constexpr std::size_t form_body_limit = 2'097'152;

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Percent escapes decoded into bytes (a malformed escape is kept as it is); with `plus_as_blank`, as in forms
// and queries, "+" is a blank. The result may not be UTF-8.
std::string percent_decode(std::string_view text, bool plus_as_blank);

// Reads a decimal number as every decoded value is read: digits with one optional leading "+", nothing else;
// the failure's text otherwise.
std::optional<std::string> parse_unsigned(std::string_view text, std::uint16_t& out);

// Splits form-urlencoded text into pairs: "&" between pairs (empty pieces skipped), the first "=" between key
// and value (none: an empty value), "+" read as a blank, percent escapes decoded (a malformed one kept as it
// is), invalid UTF-8 replaced by U+FFFD.
FormPairs parse_urlencoded(std::string_view text);

namespace decode_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
inline constexpr bool is_list = std::is_same_v<T, std::vector<std::string>>;

// The value of one field; the text of the failure when it does not decode.
std::optional<std::string> decode_value(std::string_view text, std::string& out);
std::optional<std::string> decode_value(std::string_view text, std::uint16_t& out);
std::optional<std::string> decode_value(std::string_view text, std::uint32_t& out);
std::optional<std::string> decode_value(std::string_view text, std::uint64_t& out);
std::optional<std::string> decode_value(std::string_view text, bool& out);
template <class T>
std::optional<std::string> decode_value(std::string_view text, std::optional<T>& out) {
  T value{};
  if (auto failed = decode_value(text, value)) return failed;
  out.emplace(std::move(value));
  return std::nullopt;
}

std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string field_failure(std::string_view name, std::string_view message);

// A field that must be present: neither optional, nor a bool with its default.
template <class T>
inline constexpr bool is_required = !is_optional<T>::value && !std::is_same_v<T, bool>;

template <class Record>
using Fields = boost::describe::describe_members<Record, boost::describe::mod_public>;

template <class Record>
inline constexpr std::size_t field_count = boost::mp11::mp_size<Fields<Record>>::value;

// Calls `f(descriptor, index)` for each field, in declaration order.
template <class Record, class F>
void for_each_field(F&& f) {
  std::size_t index = 0;
  boost::mp11::mp_for_each<Fields<Record>>([&](auto field) { f(field, index++); });
}

template <class Record>
std::optional<std::string> check_missing(const std::vector<bool>& seen) {
  std::optional<std::string> missing;
  for_each_field<Record>([&](auto field, std::size_t index) {
    using T = std::remove_cvref_t<decltype(std::declval<Record&>().*field.pointer)>;
    if (!missing && is_required<T> && !seen[index]) missing = missing_field(field.name);
  });
  return missing;
}

}  // namespace decode_detail

// Decodes a query record: pairs in order; a field given twice fails as a duplicate; afterwards the first
// required field not seen (in declaration order) fails as missing.
template <class Record>
std::expected<Record, std::string> decode_query(std::string_view query) {
  using namespace decode_detail;
  Record record{};
  std::vector<bool> seen(field_count<Record>, false);
  for (const auto& pair : parse_urlencoded(query)) {
    std::optional<std::string> failed;
    for_each_field<Record>([&](auto field, std::size_t index) {
      if (failed || pair.first != field.name) return;
      auto& member = record.*field.pointer;
      using T = std::remove_cvref_t<decltype(member)>;
      if constexpr (is_list<T>) {
        member.push_back(pair.second);
      } else {
        if (seen[index]) {
          failed = duplicate_field(field.name);
          return;
        }
        if (auto bad = decode_value(pair.second, member)) failed = field_failure(field.name, *bad);
      }
      seen[index] = true;
    });
    if (failed) return std::unexpected(std::move(*failed));
  }
  if (auto missing = check_missing<Record>(seen)) return std::unexpected(std::move(*missing));
  return record;
}

// Decodes a form record: values grouped by key (keys in order of first appearance); a list field takes them
// all, any other field given more than once fails with "unsupported value"; an optional text that is empty
// counts as absent.
template <class Record>
std::expected<Record, std::string> decode_form(std::string_view body) {
  using namespace decode_detail;
  std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
  for (auto& pair : parse_urlencoded(body)) {
    auto it = std::find_if(grouped.begin(), grouped.end(), [&](const auto& g) { return g.first == pair.first; });
    if (it != grouped.end()) {
      it->second.push_back(std::move(pair.second));
    } else {
      grouped.emplace_back(std::move(pair.first), std::vector<std::string>{std::move(pair.second)});
    }
  }
  Record record{};
  std::vector<bool> seen(field_count<Record>, false);
  for (const auto& group : grouped) {
    std::optional<std::string> failed;
    for_each_field<Record>([&](auto field, std::size_t index) {
      if (failed || group.first != field.name) return;
      auto& member = record.*field.pointer;
      using T = std::remove_cvref_t<decltype(member)>;
      if constexpr (is_list<T>) {
        member = group.second;
      } else if (group.second.size() > 1) {
        failed = field_failure(field.name, "unsupported value");
        return;
      } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        if (!group.second.front().empty()) member = group.second.front();
      } else if (auto bad = decode_value(group.second.front(), member)) {
        failed = field_failure(field.name, *bad);
        return;
      }
      seen[index] = true;
    });
    if (failed) return std::unexpected(std::move(*failed));
  }
  if (auto missing = check_missing<Record>(seen)) return std::unexpected(std::move(*missing));
  return record;
}

// The answers of a failed decoding, with the decoder's texts.
Response query_rejection(std::string_view message);        // 400
Response form_content_type_rejection();                    // 415
Response form_body_rejection(const BodyError& error);      // 413, or 400 for a failed read
Response form_decode_rejection(std::string_view message);  // 422

// True when the request's Content-Type begins with "application/x-www-form-urlencoded".
bool has_form_content_type(const Request& request);

template <class Query>
using QueryHandler = std::function<boost::asio::awaitable<Response>(Request&, UserSession&, Query)>;
template <class Form>
using FormHandler = std::function<boost::asio::awaitable<Response>(Request&, UserSession&, Form)>;
template <class Query, class Form>
using QueryFormHandler = std::function<boost::asio::awaitable<Response>(Request&, UserSession&, Query, Form)>;

namespace decode_detail {

// The form of the request, or the answer that refuses it.
template <class Form>
boost::asio::awaitable<std::expected<Form, Response>> read_form(Request& request) {
  if (!has_form_content_type(request)) co_return std::unexpected(form_content_type_rejection());
  BodyResult body = co_await request.read_body(form_body_limit);
  if (!body) co_return std::unexpected(form_body_rejection(body.error()));
  auto form = decode_form<Form>(*body);
  if (!form) co_return std::unexpected(form_decode_rejection(form.error()));
  co_return std::move(*form);
}

template <class Query>
boost::asio::awaitable<Response> run_with_query(QueryHandler<Query> handler, Request& request,
                                                UserSession& user_session) {
  auto query = decode_query<Query>(request.query());
  if (!query) co_return query_rejection(query.error());
  auto pending = handler(request, user_session, std::move(*query));
  co_return co_await std::move(pending);
}

template <class Form>
boost::asio::awaitable<Response> run_with_form(FormHandler<Form> handler, Request& request, UserSession& user_session) {
  auto reading = read_form<Form>(request);
  std::expected<Form, Response> form = co_await std::move(reading);
  if (!form) co_return std::move(form.error());
  auto pending = handler(request, user_session, std::move(*form));
  co_return co_await std::move(pending);
}

template <class Query, class Form>
boost::asio::awaitable<Response> run_with_query_form(QueryFormHandler<Query, Form> handler, Request& request,
                                                     UserSession& user_session) {
  auto query = decode_query<Query>(request.query());
  if (!query) co_return query_rejection(query.error());
  auto reading = read_form<Form>(request);
  std::expected<Form, Response> form = co_await std::move(reading);
  if (!form) co_return std::move(form.error());
  auto pending = handler(request, user_session, std::move(*query), std::move(*form));
  co_return co_await std::move(pending);
}

}  // namespace decode_detail

// A handler that receives the decoded query record.
template <class Query>
Handler with_query(QueryHandler<Query> handler) {
  return [handler = std::move(handler)](Request& request, UserSession& user_session) {
    return decode_detail::run_with_query<Query>(handler, request, user_session);
  };
}

// A handler that receives the decoded form record.
template <class Form>
Handler with_form(FormHandler<Form> handler) {
  return [handler = std::move(handler)](Request& request, UserSession& user_session) {
    return decode_detail::run_with_form<Form>(handler, request, user_session);
  };
}

// A handler that receives both; the query is decoded first, the body afterwards.
template <class Query, class Form>
Handler with_query_form(QueryFormHandler<Query, Form> handler) {
  return [handler = std::move(handler)](Request& request, UserSession& user_session) {
    return decode_detail::run_with_query_form<Query, Form>(handler, request, user_session);
  };
}

}  // namespace tarn::web
