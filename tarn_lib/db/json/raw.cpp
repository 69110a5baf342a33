/*
 * Puts every object of a JSON tree into member-name order and merges duplicate names whenever a
 * RawJson is built, by the constructor or by parse. Text output follows that order, and operator==
 * relies on it to compare two trees side by side. Objects compare position by position, and
 * numbers compare only within one representation class.
 */
#include "tarn_lib/db/json/raw.hpp"

#include <algorithm>

namespace tarn::lib::json {
namespace {

// Works depth first: arrays are walked, and every member value is ordered before its object is
// sorted.
void order_members(Value& value) {
  if (auto* array = std::get_if<Array>(&value.v)) {
    for (auto& element : *array) order_members(element);
    return;
  }
  auto* object = std::get_if<Object>(&value.v);
  if (!object) return;
  for (auto& member : *object) order_members(member.second);
  // A stable sort keeps the given order among equal names, which the merge below needs:
  // {"b":1,"a":2,"b":3} gives a:2, b:1, b:3 and then a:2, b:3.
  std::stable_sort(object->begin(), object->end(), [](const Member& a, const Member& b) { return a.first < b.first; });
  // Of a run of equal names the last one given wins, as when a map is filled in order.
  Object unique;
  unique.reserve(object->size());
  for (auto& member : *object) {
    if (!unique.empty() && unique.back().first == member.first)
      unique.back().second = std::move(member.second);
    else
      unique.push_back(std::move(member));
  }
  *object = std::move(unique);
}

enum class NumberClass { NonNegative, Negative, Float, Big, None };

NumberClass number_class(const Value& v) {
  // An int64 is split by sign; any uint64 counts as non-negative.
  if (auto* n = v.get<std::int64_t>()) return *n < 0 ? NumberClass::Negative : NumberClass::NonNegative;
  if (v.get<std::uint64_t>()) return NumberClass::NonNegative;
  if (v.get<double>()) return NumberClass::Float;
  if (v.get<BigNumber>()) return NumberClass::Big;
  return NumberClass::None;
}

bool equal(const Value& a, const Value& b);

bool equal_numbers(const Value& a, const Value& b) {
  NumberClass kind = number_class(a);
  if (kind != number_class(b)) return false;
  if (kind == NumberClass::Float) return *a.get<double>() == *b.get<double>();
  if (kind == NumberClass::Big) return a.get<BigNumber>()->text == b.get<BigNumber>()->text;
  if (kind == NumberClass::Negative) return *a.get<std::int64_t>() == *b.get<std::int64_t>();
  // A non-negative int64 and a uint64 are compared as uint64, so 5 held either way is equal.
  auto as_unsigned = [](const Value& v) {
    if (auto* n = v.get<std::int64_t>()) return static_cast<std::uint64_t>(*n);
    return *v.get<std::uint64_t>();
  };
  return as_unsigned(a) == as_unsigned(b);
}

// Both trees are ordered and free of duplicate names, so objects compare position by position.
bool equal(const Value& a, const Value& b) {
  // If either side is a number, equal_numbers decides, and it fails when the classes differ.
  if (number_class(a) != NumberClass::None || number_class(b) != NumberClass::None) return equal_numbers(a, b);
  // Past this check both sides hold the same kind, so each get on b below finds its value.
  if (a.v.index() != b.v.index()) return false;
  if (auto* s = a.get<std::string>()) return *s == *b.get<std::string>();
  if (auto* x = a.get<bool>()) return *x == *b.get<bool>();
  if (auto* x = a.get<Array>()) {
    const Array& y = *b.get<Array>();
    return x->size() == y.size() && std::equal(x->begin(), x->end(), y.begin(), equal);
  }
  if (auto* x = a.get<Object>()) {
    const Object& y = *b.get<Object>();
    return x->size() == y.size() && std::equal(x->begin(), x->end(), y.begin(), [](const Member& m, const Member& n) {
             return m.first == n.first && equal(m.second, n.second);
           });
  }
  return true;  // two nulls
}

}  // namespace

// Every RawJson built from a Value goes through this ordering.
RawJson::RawJson(Value value) : value_(std::move(value)) { order_members(value_); }

std::expected<RawJson, JsonError> RawJson::parse(std::string_view text) {
  auto value = json::parse(text);
  // Parse errors pass through unchanged.
  if (!value) return std::unexpected(value.error());
  return RawJson(std::move(*value));
}

// Both trees are already ordered, so equal can compare them side by side.
bool operator==(const RawJson& a, const RawJson& b) { return equal(a.value_, b.value_); }

}  // namespace tarn::lib::json
