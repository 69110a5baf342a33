// The one SQLite layer: RAII connection and statement over SQLCipher, typed binding by position and typed
// column access, and the engine's error kept as data (its extended result code, "no rows", conversions).
// A Connection belongs to one thread (opened without the engine's mutex) and is used from no other.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/misc/record_id.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tarn::lib {
class LibError;
}

namespace tarn::sql {

struct SqlError {
  enum class Kind {
    Engine,           // the engine failed; `code` is its extended result code
    NoRows,           // a query that must return a row returned none
    InvalidType,      // a column holds another storage class than the one read
    OutOfRange,       // an integer column does not fit the type read
    InvalidUtf8,      // a text column is not UTF-8
    ToSqlConversion,  // a value could not be converted for binding; `message` is the carried error's text
  };
  Kind kind = Kind::Engine;
  int code = 0;
  std::string message{};
  // For `ToSqlConversion` raised by a check that runs while a value is converted (a refused home address):
  // the check's error, kept whole so that its kind and the engine's code under it stay visible. `message`
  // is then its text.
  std::shared_ptr<const lib::LibError> source{};

  std::string text() const;
  // The chain of causes below this error, nearest first: the engine's result code, or the carried
  // conversion error followed by its own causes.
  std::vector<std::string> causes() const;
  std::string debug() const;

  bool is_no_rows() const { return kind == Kind::NoRows; }
  bool is_interrupt() const;
  // The file is locked by another connection (SQLITE_BUSY and its extended codes).
  bool is_busy() const;
};

template <class T>
using Result = std::expected<T, SqlError>;

class Statement;

class StatementCache;

class Connection {
 public:
  // How many statement texts `prepare_cached` keeps per connection.
  static constexpr std::size_t statement_cache_size = 64;

  static Result<Connection> open(const std::filesystem::path& path, int flags);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  Result<void> execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // For a fixed statement text run again and again: prepared once (as a persistent statement) and kept,
  // so that the next use skips the compiling. The statement comes back reset with its parameters cleared
  // when the returned handle goes. The least recently used of `statement_cache_size` texts is finalised to
  // make room; a text already in use (a nested use) is prepared afresh for that use. Texts that change
  // from call to call (a value written into them) belong to `prepare`.
  Result<Statement> prepare_cached(std::string_view sql);
  // How long a statement that finds the file locked by another connection waits for it before it fails as
  // busy; in force until the next call, except while a `BusyWait` lives.
  Result<void> busy_timeout(int ms);
  std::int64_t changes() const;
  // Whether a transaction is open (the engine's autocommit mode is off). An error that rolls back the
  // whole transaction turns this off.
  bool in_transaction() const;
  // Whether the engine opened the file for reading only. Asked for reading and writing, it does so without
  // an error when the process may read the file but not write it; every write then fails.
  bool read_only() const;
  // The rows inserted, changed or deleted through this connection since it was opened.
  std::int64_t total_changes() const;
  sqlite3* raw() const { return db_; }

 private:
  friend class BusyWait;
  explicit Connection(sqlite3* db);
  void close();
  sqlite3* db_ = nullptr;
  int busy_timeout_ms_ = 0;                // the last `busy_timeout`, put back when a `BusyWait` goes
  std::unique_ptr<StatementCache> cache_;  // before db_ is closed, its statements are finalised
};

// While it lives, every statement of the connection fails as interrupted (an engine error whose text is
// "interrupted") once the deadline has passed: the engine asks every `check_interval` of its steps, and a
// single costly step (one LIKE over a long text, say) runs to its end first. Unlike the engine's interrupt
// from another thread, which the engine forgets when it starts a statement while none runs, the deadline
// also ends a statement whose first step comes after it. Made and dropped on the connection's thread; the
// connection stays where it is meanwhile, and no other deadline is made on it.
class StatementDeadline {
 public:
  static constexpr int check_interval = 100;

  StatementDeadline(Connection& conn, std::chrono::steady_clock::time_point deadline);
  StatementDeadline(const StatementDeadline&) = delete;
  StatementDeadline& operator=(const StatementDeadline&) = delete;
  ~StatementDeadline();

 private:
  static int passed(void* self);
  sqlite3* db_;
  std::chrono::steady_clock::time_point deadline_;
};

// While it lives, a statement of the connection that finds the file locked by another connection calls `wait`
// in place of the connection's busy timeout, and tries again while it returns true; once it returns false the
// statement fails as busy. The engine does not call it where waiting could deadlock (a read transaction of
// this connection that would have to become a write one while another waits for that read to end): the
// statement then fails as busy at once. The busy timeout is in force again once it is dropped. Made and
// dropped on the connection's thread; `wait` runs there, must not use this connection, and no other
// `BusyWait` is made on the connection meanwhile.
class BusyWait {
 public:
  BusyWait(Connection& conn, std::function<bool()> wait);
  BusyWait(const BusyWait&) = delete;
  BusyWait& operator=(const BusyWait&) = delete;
  ~BusyWait();

 private:
  static int locked(void* self, int count);
  Connection& conn_;
  std::function<bool()> wait_;
};

enum class ColumnType { Integer, Real, Text, Blob, Null };

class Statement {
 public:
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), cached_(std::exchange(other.cached_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  // Finalises the statement, or hands a cached one back to its connection's cache, reset.
  ~Statement();

  // Parameters are numbered from 1, as ?1, ?2, … in the statement text.
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  // A count or an offset: the engine's integers are signed, so a value above 2^63-1 fails as
  // `ToSqlConversion` and nothing is bound.
  Result<void> bind(int index, std::uint64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, std::span<const std::uint8_t> blob);
  Result<void> bind(int index, const RecordId& id) { return bind(index, std::span<const std::uint8_t>(id.bytes)); }
  Result<void> bind(int index, std::nullptr_t);

  // Binds every argument in order from ?1.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> result;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // The highest parameter index of the statement text.
  int parameter_count() const;

  // Steps once: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end and returns the connection's changed-row count.
  Result<std::int64_t> execute();

  ColumnType column_type(int index) const;
  // Typed reads; a storage class that does not match is `InvalidType`, an integer that does not fit the
  // target type is `OutOfRange`.
  Result<std::int64_t> column_int64(int index) const;
  Result<std::int32_t> column_int32(int index) const;
  Result<std::uint64_t> column_uint64(int index) const;
  Result<std::string> column_text(int index) const;
  // The text of a column as stored, unchecked and not copied: valid until the statement steps again, is
  // reset or finalised. For a reader that refuses text that is not UTF-8 itself (`utf8_error` is then the
  // error `column_text` would have given).
  Result<std::string_view> column_unchecked_text(int index) const;
  static SqlError utf8_error(int index);
  Result<std::span<const std::uint8_t>> column_blob(int index) const;
  Result<RecordId> column_id(int index) const;
  // Null reads as nothing; anything else as `column_text`.
  Result<std::optional<std::string>> column_optional_text(int index) const;
  std::string_view column_name(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db, bool* cached = nullptr) : stmt_(stmt), db_(db), cached_(cached) {}
  SqlError type_error(int index) const;
  sqlite3_stmt* stmt_;
  sqlite3* db_;
  bool* cached_;  // the cache entry's "in use" flag; nullptr: the statement is this handle's own
};

}  // namespace tarn::sql
