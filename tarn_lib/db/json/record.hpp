// The record layer: how a typed record is read from and written to a JSON column.
//
// A record type R describes its JSON members once, in declaration order, by specialising `RecordFields<R>`:
//
//   template <> struct RecordFields<CrawlingSetting> {
//     static constexpr std::string_view name = "CrawlingSetting";
//     static constexpr std::array fields = {
//         member<&CrawlingSetting::request_interval>("request_interval").optional(),
//         member<&CrawlingSetting::sleep_for>("sleep_for").optional(), ...};
//   };
//
// Each `Field` has a name, a reader and a writer (made by `member` from the member's C++ type: integers with
// range checks, `bool`, `std::string`, `RawJson`, and any type that has `RecordFields` of its own), what
// happens when the member is absent (`required` fails the read, `.optional()` keeps the value the record's
// default constructor gave it, `.or_else(fn)` lets `fn` fill it), and when it is left out of the written
// form (`.omit_when(fn)`).
//
// Reading (`read_record`): an object's members are matched by name, unknown names are ignored, a name given
// twice fails the read; an array is taken as the members in declaration order, missing trailing members
// counting as absent and extra ones failing the read; any other kind of value fails. A record whose array
// form has another order than its written form (which declaration order gives) lists, as
// `static constexpr std::array array_order`, the index in `fields` of each array position. Writing
// (`write_record`): compact, members in declaration order. Null is handed to the member's reader like any
// value: only a `RawJson` member takes it (as a null value).
//
// A text is read (`record_from_text`) first by the streaming reader (stream.hpp), straight into the record
// without a tree, through each field's `place` and `sink` (`member` makes both; `sink_for` gives the table of
// a type). Whatever it refuses, or a record with a field that has no sink, is read again through the tree,
// which gives the same record or the exact error. A custom field's sink must refuse at least what its
// `read` refuses, and read the rest the same way.
//
// Everything here is pure; safe from any thread.
#pragma once

#include <fmt/format.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tarn_lib/db/json/raw.hpp"
#include "tarn_lib/db/json/stream.hpp"
#include "tarn_lib/db/json/value.hpp"

namespace tarn::lib::json {

using Status = std::expected<void, JsonError>;

template <class R>
struct RecordFields;  // specialised per record type

template <class R>
concept JsonRecord = requires {
  RecordFields<R>::name;
  RecordFields<R>::fields;
};

template <class R>
struct Field {
  std::string_view name;
  Status (*read)(const Value&, R&) = nullptr;
  void (*write)(const R&, std::string&) = nullptr;
  void (*absent)(R&) = nullptr;      // nullptr: the member is required
  bool (*omit)(const R&) = nullptr;  // nullptr: the member is always written
  void* (*place)(R&) = nullptr;      // the member the streaming reader fills
  const SinkOps* sink = nullptr;     // how it fills it; nullptr: the record is read through the tree

  constexpr Field optional() const {
    Field f = *this;
    f.absent = [](R&) {};
    return f;
  }
  constexpr Field or_else(void (*fill)(R&)) const {
    Field f = *this;
    f.absent = fill;
    return f;
  }
  constexpr Field omit_when(bool (*test)(const R&)) const {
    Field f = *this;
    f.omit = test;
    return f;
  }
};

inline JsonError invalid_type(const Value& value, std::string_view expected) {
  return JsonError{fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

// --- values of the member types -------------------------------------------------------------------------

template <class T>
std::expected<T, JsonError> read_value(const Value& value);
template <class T>
void write_value(const T& value, std::string& out);

template <class R>
std::expected<R, JsonError> read_record(const Value& value);
template <class R>
void write_record(const R& record, std::string& out);

template <class T>
std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else
    return "u8";
}

template <class T>
std::expected<T, JsonError> read_value(const Value& value) {
  if constexpr (std::is_same_v<T, bool>) {
    if (auto* b = value.get<bool>()) return *b;
    return std::unexpected(invalid_type(value, "a boolean"));
  } else if constexpr (std::is_integral_v<T>) {
    // A number with a fraction or an exponent is never an integer, even 5.0.
    bool fits = false;
    T result{};
    if (auto* n = value.get<std::int64_t>()) {
      fits = std::in_range<T>(*n);
      result = static_cast<T>(*n);
    } else if (auto* u = value.get<std::uint64_t>()) {
      fits = std::in_range<T>(*u);
      result = static_cast<T>(*u);
    } else {
      return std::unexpected(invalid_type(value, integer_name<T>()));
    }
    if (!fits)
      return std::unexpected(
          JsonError{fmt::format("invalid value: {}, expected {}", describe(value), integer_name<T>())});
    return result;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (auto* s = value.get<std::string>()) return *s;
    return std::unexpected(invalid_type(value, "a string"));
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return RawJson(value);
  } else {
    static_assert(JsonRecord<T>, "a member type needs RecordFields");
    return read_record<T>(value);
  }
}

template <class T>
void write_value(const T& value, std::string& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    write_int(value, out);
  } else if constexpr (std::is_integral_v<T>) {
    write_uint(value, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    write_string(value, out);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    write(value.value(), out);
  } else {
    write_record(value, out);
  }
}

// --- the streaming reader's tables ----------------------------------------------------------------------

template <class T>
constexpr const SinkOps* sink_for();

template <class T>
T& target_of(void* target) {
  return *static_cast<T*>(target);
}

inline constexpr SinkOps string_sink{
    .scalar =
        [](void* target, const Scalar& value) {
          if (value.kind != Scalar::Kind::String) return false;
          target_of<std::string>(target).assign(value.text);
          return true;
        },
};

template <class T>
inline constexpr SinkOps integer_sink{
    .scalar =
        [](void* target, const Scalar& value) {
          if (value.kind == Scalar::Kind::Int64 && std::in_range<T>(value.int64)) {
            target_of<T>(target) = static_cast<T>(value.int64);
            return true;
          }
          if (value.kind == Scalar::Kind::UInt64 && std::in_range<T>(value.uint64)) {
            target_of<T>(target) = static_cast<T>(value.uint64);
            return true;
          }
          return false;
        },
};

inline constexpr SinkOps bool_sink{
    .scalar =
        [](void* target, const Scalar& value) {
          if (value.kind != Scalar::Kind::Bool) return false;
          target_of<bool>(target) = value.boolean;
          return true;
        },
};

template <class R>
constexpr std::size_t array_field(std::size_t position);

// A record in either form, starting from a default-constructed one as the tree reader does.
template <class R>
struct RecordSink {
  static constexpr auto& fields = RecordFields<R>::fields;
  static_assert(std::size(fields) <= 64, "the streaming reader keeps one bit per field");

  static bool take_field(Frame& frame, std::size_t i, Slot& next) {
    std::uint64_t bit = std::uint64_t{1} << i;
    if ((frame.seen & bit) || !fields[i].sink) return false;
    frame.seen |= bit;
    next = {fields[i].sink, fields[i].place(target_of<R>(frame.target))};
    return true;
  }

  static constexpr SinkOps ops{
      .open =
          [](Frame& frame) {
            target_of<R>(frame.target) = R{};
            return true;
          },
      .key =
          [](Frame& frame, std::string_view key, Slot& next) {
            for (std::size_t i = 0; i < std::size(fields); ++i)
              if (fields[i].name == key) return take_field(frame, i, next);
            next = {&skip_sink, nullptr};
            return true;
          },
      .element =
          [](Frame& frame, Slot& next) {
            if (frame.count > std::size(fields)) return false;
            return take_field(frame, array_field<R>(frame.count - 1), next);
          },
      .close =
          [](Frame& frame) {
            for (std::size_t i = 0; i < std::size(fields); ++i) {
              if (frame.seen & (std::uint64_t{1} << i)) continue;
              if (!fields[i].absent) return false;
              fields[i].absent(target_of<R>(frame.target));
            }
            return true;
          },
  };
};

// None for null, else the record.
template <class T>
inline constexpr SinkOps optional_record_sink{
    .scalar =
        [](void* target, const Scalar& value) {
          if (value.kind != Scalar::Kind::Null) return false;
          target_of<std::optional<T>>(target).reset();
          return true;
        },
    .open =
        [](Frame& frame) {
          frame.target = &target_of<std::optional<T>>(frame.target).emplace();
          frame.ops = &RecordSink<T>::ops;
          return RecordSink<T>::ops.open(frame);
        },
};

// An object whose members are the map's entries; a name given twice keeps its last value.
template <class T>
inline constexpr SinkOps map_sink{
    .open =
        [](Frame& frame) {
          target_of<std::map<std::string, T>>(frame.target).clear();
          return frame.object;
        },
    .key =
        [](Frame& frame, std::string_view key, Slot& next) {
          auto entry = target_of<std::map<std::string, T>>(frame.target).insert_or_assign(std::string(key), T{});
          next = {sink_for<T>(), &entry.first->second};
          return true;
        },
};

template <class T>
inline constexpr SinkOps vector_sink{
    .open =
        [](Frame& frame) {
          target_of<std::vector<T>>(frame.target).clear();
          return !frame.object;
        },
    .element =
        [](Frame& frame, Slot& next) {
          next = {sink_for<T>(), &target_of<std::vector<T>>(frame.target).emplace_back()};
          return true;
        },
};

// A pair of texts, written as an array of exactly two strings.
inline constexpr SinkOps text_pair_sink{
    .open = [](Frame& frame) { return !frame.object; },
    .element =
        [](Frame& frame, Slot& next) {
          auto& pair = target_of<std::pair<std::string, std::string>>(frame.target);
          if (frame.count > 2) return false;
          next = {&string_sink, frame.count == 1 ? &pair.first : &pair.second};
          return true;
        },
    .close = [](Frame& frame) { return frame.count == 2; },
};

template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The table of a member type: the types `member` reads, and maps of texts, vectors, pairs of texts and
// optional records for custom fields.
template <class T>
constexpr const SinkOps* sink_for() {
  if constexpr (std::is_same_v<T, bool>)
    return &bool_sink;
  else if constexpr (std::is_integral_v<T>)
    return &integer_sink<T>;
  else if constexpr (std::is_same_v<T, std::string>)
    return &string_sink;
  else if constexpr (std::is_same_v<T, RawJson>)
    return &raw_json_sink;
  else if constexpr (std::is_same_v<T, std::pair<std::string, std::string>>)
    return &text_pair_sink;
  else if constexpr (IsMap<T>::value)
    return &map_sink<typename T::mapped_type>;
  else if constexpr (IsVector<T>::value)
    return &vector_sink<typename T::value_type>;
  else if constexpr (IsOptional<T>::value)
    return &optional_record_sink<typename T::value_type>;
  else
    return &RecordSink<T>::ops;
}

// --- field descriptions -----------------------------------------------------------------------------------

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

// A required member read and written by its C++ type.
template <auto M>
constexpr Field<typename MemberOf<decltype(M)>::Record> member(std::string_view name) {
  using R = typename MemberOf<decltype(M)>::Record;
  using T = typename MemberOf<decltype(M)>::Type;
  return Field<R>{
      .name = name,
      .read = [](const Value& value, R& record) -> Status {
        auto read = read_value<T>(value);
        if (!read) return std::unexpected(read.error());
        record.*M = std::move(*read);
        return {};
      },
      .write = [](const R& record, std::string& out) { write_value(record.*M, out); },
      .place = [](R& record) -> void* { return &(record.*M); },
      .sink = sink_for<T>(),
  };
}

// An omit rule for text members: left out when empty.
template <auto M>
bool is_empty(const typename MemberOf<decltype(M)>::Record& record) {
  return (record.*M).empty();
}

// --- records ---------------------------------------------------------------------------------------------

// The index in `fields` of the member at `position` of the array form.
template <class R>
constexpr std::size_t array_field(std::size_t position) {
  if constexpr (requires { RecordFields<R>::array_order; }) {
    static_assert(std::size(RecordFields<R>::array_order) == std::size(RecordFields<R>::fields));
    return RecordFields<R>::array_order[position];
  } else {
    return position;
  }
}

template <class R>
std::expected<R, JsonError> read_record(const Value& value) {
  constexpr auto& fields = RecordFields<R>::fields;
  constexpr std::size_t count = std::size(fields);
  std::array<bool, count> seen{};
  R record{};
  auto read_member = [&](std::size_t i, const Value& member) -> Status {
    seen[i] = true;
    auto read = fields[i].read(member, record);
    if (!read) return std::unexpected(JsonError{fmt::format("{} at `{}`", read.error().message, fields[i].name)});
    return {};
  };
  if (auto* object = value.get<Object>()) {
    for (const auto& [name, member] : *object) {
      for (std::size_t i = 0; i < count; ++i) {
        if (fields[i].name != name) continue;
        if (seen[i]) return std::unexpected(JsonError{fmt::format("duplicate field `{}`", name)});
        if (auto read = read_member(i, member); !read) return std::unexpected(read.error());
        break;
      }
    }
  } else if (auto* array = value.get<Array>()) {
    if (array->size() > count)
      return std::unexpected(JsonError{fmt::format("invalid length {}, expected struct {} with {} elements",
                                                   array->size(), RecordFields<R>::name, count)});
    for (std::size_t i = 0; i < array->size(); ++i)
      if (auto read = read_member(array_field<R>(i), (*array)[i]); !read) return std::unexpected(read.error());
  } else {
    return std::unexpected(invalid_type(value, fmt::format("struct {}", RecordFields<R>::name)));
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (seen[i]) continue;
    if (!fields[i].absent) return std::unexpected(JsonError{fmt::format("missing field `{}`", fields[i].name)});
    fields[i].absent(record);
  }
  return record;
}

template <class R>
void write_record(const R& record, std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const auto& field : RecordFields<R>::fields) {
    if (field.omit && field.omit(record)) continue;
    if (!first) out.push_back(',');
    first = false;
    write_string(field.name, out);
    out.push_back(':');
    field.write(record, out);
  }
  out.push_back('}');
}

// Whether every field of R has a sink, so that the streaming reader takes R without the tree. Records read
// on a hot path assert it next to their fields.
template <class R>
constexpr bool streams_whole() {
  for (const auto& field : RecordFields<R>::fields)
    if (!field.sink || !field.place) return false;
  return true;
}

// A record from JSON text, and a record as compact JSON text.
template <class R>
std::expected<R, JsonError> record_from_text(std::string_view text) {
  R record{};
  if (stream_into(text, Slot{&RecordSink<R>::ops, &record})) return record;
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  return read_record<R>(*value);
}

template <class R>
std::string record_to_text(const R& record) {
  std::string out;
  write_record(record, out);
  return out;
}

}  // namespace tarn::lib::json
