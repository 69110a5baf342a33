// The streaming reader of the record layer: it reads a JSON text straight into a typed record as the
// parser walks it, with no tree in between. Each place a value goes (a record, a text, a map, ...) is
// described by a `SinkOps` table; `record.hpp` makes the tables from the records' own field descriptions.
//
// It is the fast path only: it answers nothing but "read" or "not read", and refuses whatever it is not sure
// of (any error, a field without a table). The caller then reads the same text through the tree, which gives
// the same record or the exact error. So a table may refuse more than the tree reader, never less.
//
// Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarn::lib::json {

// One value that is not a container, as the parser saw it.
struct Scalar {
  enum class Kind { String, Int64, UInt64, Double, Big, Bool, Null };
  Kind kind = Kind::Null;
  std::string_view text{};  // String: the text; Big: the number as written
  std::int64_t int64 = 0;
  std::uint64_t uint64 = 0;
  double number = 0;
  bool boolean = false;
};

struct SinkOps;

// Where the next value goes.
struct Slot {
  const SinkOps* ops = nullptr;
  void* target = nullptr;
};

// An open container and its reader's state.
struct Frame {
  const SinkOps* ops = nullptr;
  void* target = nullptr;
  std::uint64_t seen = 0;  // a record's members met so far, one bit per field
  std::size_t count = 0;   // elements met so far
  bool object = false;
};

// How one kind of target takes values. A null entry refuses that event.
struct SinkOps {
  bool (*scalar)(void* target, const Scalar& value) = nullptr;
  // A container begins: set up `frame` (its `ops` and `target` are the slot's; it may change them).
  bool (*open)(Frame& frame) = nullptr;
  // Of an object: where the value of the member `key` goes.
  bool (*key)(Frame& frame, std::string_view key, Slot& next) = nullptr;
  // Of an array: where its next element goes.
  bool (*element)(Frame& frame, Slot& next) = nullptr;
  bool (*close)(Frame& frame) = nullptr;
};

// Takes any value and keeps nothing: members a record does not know.
extern const SinkOps skip_sink;
// Marks a `RawJson` target, which takes its value as a tree.
extern const SinkOps raw_json_sink;

// Reads one JSON document into `root`. False when the text is not JSON (as `parse` reads it) or a table
// refused a value; `root`'s target is then in an unspecified but valid state.
bool stream_into(std::string_view text, Slot root);

}  // namespace tarn::lib::json
