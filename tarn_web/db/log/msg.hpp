// LogMsg, the requests of the log worker, and LogRow, what List and Search answer. Insert and Vacuum carry
// no reply sender and nobody waits for them; the others carry a one-shot reply the worker answers exactly
// once. A message is moved whole into the channel and belongs to the worker from then on.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tarn_web/func/error.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {

struct LogRow {
  std::int64_t id = 0;
  std::int64_t created = 0;  // Unix milliseconds
  std::uint8_t level = 0;    // 1 error … 5 trace
  std::string msg;           // the record's message; pages hand it to templates under this key
  bool operator==(const LogRow&) const = default;
};

using LogRowsReply = AppResult<std::vector<LogRow>>;

struct LogMsg {
  struct Vacuum {};
  struct Insert {
    std::int64_t created = 0;
    std::uint32_t line = 0;  // 0 when the record carries none
    std::uint8_t level = 0;
    std::string target;
    std::string module_path;
    std::string message;
  };
  struct DeleteBefore {
    std::int64_t before = 0;                      // records created strictly earlier are deleted
    ReplySender<AppResult<std::uint64_t>> reply;  // the number of deleted rows
  };
  struct List {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    ReplySender<LogRowsReply> reply;
  };
  struct Search {
    std::string keyword;  // matched with LIKE: ASCII case ignored, "%" and "_" stay wildcards
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    ReplySender<LogRowsReply> reply;
  };
  using Variant = std::variant<Vacuum, Insert, DeleteBefore, List, Search>;

  template <class V>
  requires std::is_constructible_v<Variant, V> LogMsg(V v) : value(std::move(v)) {}

  Variant value;
};

}  // namespace tarn::web
