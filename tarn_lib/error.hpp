// LibError: the catalogue's error (resource sites, crawled items, video records, the crawler). Each
// variant has a fixed display text; the engine's error stays inspectable (no rows, interrupted).
// Plain values: copy and move freely between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "tarn_lib/db/sqlite.hpp"
#include "util/misc/record_id.hpp"

namespace tarn::lib {

struct RsrcMsg;
struct VodMsg;

// An operating-system I/O error.
struct IoError {
  std::error_code code;
  std::string text() const;
  std::string debug() const;
};

// An integer-parse error, by kind.
enum class ParseIntError { Empty, InvalidDigit, PosOverflow, NegOverflow, Zero };
std::string parse_int_text(ParseIntError kind);

// An error of the JSON reader or writer: its text, and where the reader stopped, if it did.
struct JsonError {
  std::string message;
  std::string text() const { return message; }
};

// An error of the crawler's HTTP client, with the chain of causes below it (outermost first).
struct HttpError {
  std::string message;
  std::vector<std::string> causes;
};

class LibError {
 public:
  struct FailedToCrawl {
    std::string message;
  };
  struct InvalidValue {
    std::string message;
  };
  struct Msg {
    std::string message;
  };
  struct ColumnValue {
    sql::SqlError error;
  };
  struct Io {
    IoError error;
  };
  struct ParseInt {
    ParseIntError kind;
  };
  struct Recv {};
  struct Http {
    HttpError error;
  };
  struct Database {
    sql::SqlError error;
  };
  struct Json {
    JsonError error;
  };
  // The unsent request stays behind a pointer: the message types are defined by their workers.
  struct SendRsrc {
    std::shared_ptr<RsrcMsg> message;
  };
  struct SendVod {
    std::shared_ptr<VodMsg> message;
  };
  struct Uuid {
    UuidError error;
  };
  using Variant = std::variant<FailedToCrawl, InvalidValue, Msg, ColumnValue, Io, ParseInt, Recv, Http, Database, Json,
                               SendRsrc, SendVod, Uuid>;

  template <class V>
  requires std::is_constructible_v<Variant, V> LibError(V v) : value(std::move(v)) {}
  LibError(sql::SqlError error) : value(Database{std::move(error)}) {}
  LibError(UuidError error) : value(Uuid{std::move(error)}) {}
  LibError(IoError error) : value(Io{error}) {}
  LibError(JsonError error) : value(Json{std::move(error)}) {}

  std::string text() const;
  // The chain of causes below this error, nearest first.
  std::vector<std::string> causes() const;
  std::string debug() const;

  // The engine's error when this is a database error.
  const sql::SqlError* database() const;

  Variant value;
};

template <class T>
using LibResult = std::expected<T, LibError>;

}  // namespace tarn::lib
