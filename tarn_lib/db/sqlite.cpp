/*
 * Wraps the SQLite C API so that every failure comes back as an `SqlError` value: connections open
 * and close, batches run, and statements are prepared, bound, stepped and read with type checks.
 * Engine failures go through `engine_error`, which reads the connection's message and extended
 * code, while the range, type and UTF-8 checks build their own errors. A cached statement is
 * shared between the cache and one `Statement` handle through its entry's `in_use` flag: the cache
 * never evicts a flagged entry, and the handle resets the statement and clears the flag when it is
 * destroyed. `StatementDeadline` and `BusyWait` install engine callbacks that point at themselves,
 * and their destructors remove or replace those callbacks.
 */
#include "tarn_lib/db/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <list>
#include <string>
#include <unordered_map>

#include "tarn_lib/error.hpp"
#include "util/text/unicode.hpp"

namespace tarn::sql {
namespace {

// With no handle, `sqlite3_errstr` gives the generic text of `code`, and `code` also serves as the
// extended code. A null message from the handle falls back to that same generic text.
SqlError engine_error(sqlite3* db, int code) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  int extended = db ? sqlite3_extended_errcode(db) : code;
  return {SqlError::Kind::Engine, extended, message ? message : sqlite3_errstr(code)};
}

// The final return covers a value outside the listed enumerators.
std::string_view type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "Null";
}

}  // namespace

// Only `NoRows` has a fixed text. Every other kind shows its stored `message`.
std::string SqlError::text() const {
  switch (kind) {
    case Kind::Engine:
    case Kind::InvalidType:
    case Kind::OutOfRange:
    case Kind::InvalidUtf8:
    case Kind::ToSqlConversion: return message;
    case Kind::NoRows: return "Query returned no rows";
  }
  return message;
}

// `Engine` gives one line from the generic text of its code, `ToSqlConversion` gives its message
// followed by the source's chain, and the other kinds give no causes.
std::vector<std::string> SqlError::causes() const {
  if (kind == Kind::Engine) return {fmt::format("Error code {}: {}", code, sqlite3_errstr(code))};
  if (kind != Kind::ToSqlConversion) return {};
  std::vector<std::string> chain{message};
  if (source) std::ranges::move(source->causes(), std::back_inserter(chain));
  return chain;
}

std::string SqlError::debug() const {
  switch (kind) {
    case Kind::Engine:
      // `code & 0xFF` is the primary code under the extended one. For example, an extended code of
      // 517 (`SQLITE_BUSY_SNAPSHOT`) prints `code: 5`. The doubled braces print literal braces.
      return fmt::format("SqliteFailure(Error {{ code: {}, extended_code: {} }}, Some({:?}))", code & 0xFF, code,
                         message);
    case Kind::NoRows: return "QueryReturnedNoRows";
    case Kind::InvalidType: return fmt::format("InvalidColumnType({:?})", message);
    case Kind::OutOfRange: return fmt::format("IntegralValueOutOfRange({:?})", message);
    case Kind::InvalidUtf8: return fmt::format("Utf8Error({:?})", message);
    case Kind::ToSqlConversion:
      if (source) return fmt::format("ToSqlConversionFailure({})", source->debug());
      return fmt::format("ToSqlConversionFailure({:?})", message);
  }
  return message;
}

// The extended code is masked to its primary code, so every extended variant of an interrupt
// matches.
bool SqlError::is_interrupt() const { return kind == Kind::Engine && (code & 0xFF) == SQLITE_INTERRUPT; }

bool SqlError::is_busy() const { return kind == Kind::Engine && (code & 0xFF) == SQLITE_BUSY; }

StatementDeadline::StatementDeadline(Connection& conn, std::chrono::steady_clock::time_point deadline)
    : db_(conn.raw()), deadline_(deadline) {
  // The engine keeps `this` and calls `passed` about every `check_interval` virtual-machine steps,
  // so the object must stay at its address while it is registered. This replaces any progress
  // handler already on the connection.
  sqlite3_progress_handler(db_, check_interval, &StatementDeadline::passed, this);
}

// Passing a null callback removes the progress handler entirely, not just this deadline.
StatementDeadline::~StatementDeadline() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

int StatementDeadline::passed(void* self) {
  const auto* deadline = static_cast<const StatementDeadline*>(self);
  // A nonzero return makes the engine stop the running statement with `SQLITE_INTERRUPT`.
  return std::chrono::steady_clock::now() >= deadline->deadline_ ? 1 : 0;
}

BusyWait::BusyWait(Connection& conn, std::function<bool()> wait) : conn_(conn), wait_(std::move(wait)) {
  // Setting a busy handler replaces whatever handler the connection's busy timeout had installed.
  sqlite3_busy_handler(conn_.db_, &BusyWait::locked, this);
}

// `sqlite3_busy_timeout` installs the timeout handler again in place of `locked`. With a stored
// value of 0 or less, it leaves no busy handler at all.
BusyWait::~BusyWait() { sqlite3_busy_timeout(conn_.db_, conn_.busy_timeout_ms_); }

// The engine's retry count is ignored. Returning 1 makes the engine retry, and 0 makes the
// statement fail with `SQLITE_BUSY`.
int BusyWait::locked(void* self, int) { return static_cast<BusyWait*>(self)->wait_() ? 1 : 0; }

// The prepared statements of `Connection::prepare_cached`, most recently used first. An entry in use is
// never finalised: its handle resets it and clears `in_use` when it goes.
class StatementCache {
 public:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };

  ~StatementCache() {
    for (Entry& entry : entries_) sqlite3_finalize(entry.stmt);
  }

  // `splice` moves the node to the front without invalidating iterators, so the map's iterator and
  // its string_view key stay valid.
  Entry* find(std::string_view sql) {
    auto found = by_text_.find(sql);
    if (found == by_text_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return &*found->second;
  }

  Entry* add(std::string_view sql, sqlite3_stmt* stmt) {
    // If every entry is in use, `evict_one` removes nothing and the list grows past
    // `statement_cache_size`.
    if (entries_.size() >= Connection::statement_cache_size) evict_one();
    entries_.push_front(Entry{std::string(sql), stmt, false});
    // The key views the `sql` string inside the list node, which never moves while the node
    // exists.
    by_text_.emplace(entries_.front().sql, entries_.begin());
    return &entries_.front();
  }

 private:
  void evict_one() {
    // The walk runs from the back, the least recently used entry, and skips flagged entries. The
    // map key is erased before the node whose string it views.
    for (auto it = entries_.end(); it != entries_.begin();) {
      --it;
      if (it->in_use) continue;
      by_text_.erase(it->sql);
      sqlite3_finalize(it->stmt);
      entries_.erase(it);
      return;
    }
  }

  std::list<Entry> entries_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_text_;  // keys are the entries' texts
};

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

// The moved-from connection keeps a null handle and a null cache, so its later `close` frees
// nothing.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      busy_timeout_ms_(other.busy_timeout_ms_),
      cache_(std::move(other.cache_)) {}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  // `sqlite3_open_v2` can return a handle even when it fails, so the error is read from that
  // handle and the handle is then closed. Closing a null handle does nothing.
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError error = engine_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(error);
  }
  return Connection(db);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The current handle and its cache are released before this object takes over the other's.
    close();
    db_ = std::exchange(other.db_, nullptr);
    busy_timeout_ms_ = other.busy_timeout_ms_;
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // The cache is released first, so its statements are finalised while the handle is still open.
  // `sqlite3_close_v2` defers the close while any statement is unfinalised.
  cache_.reset();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<void> Connection::execute_batch(std::string_view sql) {
  // `sqlite3_exec` needs a null-terminated string, which a `string_view` does not guarantee.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(engine_error(db_, rc));
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Passing the length lets a view without a terminator be used. Text after the first statement is
  // ignored, because no tail pointer is requested.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(engine_error(db_, rc));
  return Statement(stmt, db_);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  if (StatementCache::Entry* entry = cache_->find(sql)) {
    // A text whose cached entry is held by a live handle gets an uncached statement, which its own
    // handle finalises.
    if (entry->in_use) return prepare(sql);
    entry->in_use = true;
    return Statement(entry->stmt, db_, &entry->in_use);
  }
  sqlite3_stmt* stmt = nullptr;
  // `SQLITE_PREPARE_PERSISTENT` tells the engine that the statement will be kept and reused.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(engine_error(db_, rc));
  StatementCache::Entry* entry = cache_->add(sql, stmt);
  entry->in_use = true;
  return Statement(stmt, db_, &entry->in_use);
}

// The engine leaves autocommit mode (returns 0) while a transaction is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// The engine returns -1 for an unknown schema name, which counts as not read-only here.
bool Connection::read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

Result<void> Connection::busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return std::unexpected(engine_error(db_, rc));
  // The value is stored only after the engine accepts it, because `BusyWait` restores it.
  busy_timeout_ms_ = ms;
  return {};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }

Statement::~Statement() {
  if (!stmt_) return;
  if (!cached_) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Reset at once: a read left stepped would keep its read transaction open.
  sqlite3_reset(stmt_);
  // Cleared parameters read as NULL, so the next user of the cached statement does not inherit old
  // values.
  sqlite3_clear_bindings(stmt_);
  *cached_ = false;
}

// The macro returns from the enclosing `bind`, whether or not the call succeeds.
#define TARN_BIND(call)                                                 \
  do {                                                                  \
    int rc = (call);                                                    \
    if (rc != SQLITE_OK) return std::unexpected(engine_error(db_, rc)); \
    return {};                                                          \
  } while (0)

Result<void> Statement::bind(int index, std::int64_t value) { TARN_BIND(sqlite3_bind_int64(stmt_, index, value)); }
Result<void> Statement::bind(int index, std::uint64_t value) {
  // For example, 2^63-1 binds as is, while 2^63 fails with nothing bound.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(
        SqlError{SqlError::Kind::ToSqlConversion, 0, "out of range integral type conversion attempted"});
  return bind(index, static_cast<std::int64_t>(value));
}
Result<void> Statement::bind(int index, double value) { TARN_BIND(sqlite3_bind_double(stmt_, index, value)); }
Result<void> Statement::bind(int index, std::string_view text) {
  // `SQLITE_TRANSIENT` makes the engine copy the bytes, so the caller's text need not outlive the
  // call.
  TARN_BIND(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind(int index, std::span<const std::uint8_t> blob) {
  // An empty span may have no data pointer, which the engine would bind as NULL.
  static const std::uint8_t empty = 0;
  TARN_BIND(sqlite3_bind_blob64(stmt_, index, blob.empty() ? &empty : blob.data(), blob.size(), SQLITE_TRANSIENT));
}
Result<void> Statement::bind(int index, std::nullptr_t) { TARN_BIND(sqlite3_bind_null(stmt_, index)); }

#undef TARN_BIND

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(engine_error(db_, rc));
}

// The statement is stepped until it reports done, and any rows are discarded. `sqlite3_changes64`
// reports the most recently completed INSERT, UPDATE or DELETE, so a statement that writes nothing
// returns the earlier count.
Result<std::int64_t> Statement::execute() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return sqlite3_changes64(db_);
  }
}

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    // `SQLITE_NULL` and any unknown code map to `Null`.
    default: return ColumnType::Null;
  }
}

std::string_view Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  // A null name, for example from an index out of range, reads as an empty view.
  return name ? name : "";
}

SqlError Statement::type_error(int index) const {
  return {SqlError::Kind::InvalidType, 0,
          fmt::format("Invalid column type {} at index: {}, name: {}", type_name(column_type(index)), index,
                      column_name(index))};
}

Result<std::int64_t> Statement::column_int64(int index) const {
  // No conversion is tried: a Real value, or Text holding digits, gives `InvalidType`.
  if (column_type(index) != ColumnType::Integer) return std::unexpected(type_error(index));
  return sqlite3_column_int64(stmt_, index);
}

Result<std::int32_t> Statement::column_int32(int index) const {
  auto value = column_int64(index);
  if (!value) return std::unexpected(value.error());
  // For example, 3000000000 is above 2147483647 and so gives `OutOfRange`.
  if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(
        SqlError{SqlError::Kind::OutOfRange, 0, fmt::format("Integer {} out of range at index {}", *value, index)});
  return static_cast<std::int32_t>(*value);
}

Result<std::uint64_t> Statement::column_uint64(int index) const {
  auto value = column_int64(index);
  if (!value) return std::unexpected(value.error());
  // Negative values are refused rather than wrapped, so -1 never reads as 2^64-1.
  if (*value < 0)
    return std::unexpected(
        SqlError{SqlError::Kind::OutOfRange, 0, fmt::format("Integer {} out of range at index {}", *value, index)});
  return static_cast<std::uint64_t>(*value);
}

Result<std::string> Statement::column_text(int index) const {
  auto text = column_unchecked_text(index);
  if (!text) return std::unexpected(text.error());
  // A Blob column is also read as text here, but only if its bytes are valid UTF-8.
  if (!text::is_valid_utf8(*text)) return std::unexpected(utf8_error(index));
  return std::string(*text);
}

Result<std::string_view> Statement::column_unchecked_text(int index) const {
  auto type = column_type(index);
  if (type != ColumnType::Text && type != ColumnType::Blob) return std::unexpected(type_error(index));
  // The text pointer is fetched before `sqlite3_column_bytes` so that the byte count matches the
  // form the text was fetched in. A null pointer becomes an empty view.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return std::string_view(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

SqlError Statement::utf8_error(int index) {
  return {SqlError::Kind::InvalidUtf8, 0, fmt::format("invalid utf-8 sequence at index {}", index)};
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
  // Only a NULL column is exempt. Any other type goes through the same checks as `column_text`.
  if (column_type(index) == ColumnType::Null) return std::optional<std::string>();
  auto value = column_text(index);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<std::span<const std::uint8_t>> Statement::column_blob(int index) const {
  auto type = column_type(index);
  if (type != ColumnType::Blob && type != ColumnType::Text) return std::unexpected(type_error(index));
  // The blob pointer is fetched before the byte count, as for text. A zero-length blob can give a
  // null pointer, which forms an empty span.
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  return std::span<const std::uint8_t>(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

Result<RecordId> Statement::column_id(int index) const {
  // Text is refused here even though `column_blob` accepts it, so dereferencing `blob` below
  // cannot reach an error.
  if (column_type(index) != ColumnType::Blob) return std::unexpected(type_error(index));
  auto blob = column_blob(index);
  auto id = RecordId::from_bytes(*blob);
  // When `RecordId::from_bytes` refuses the bytes, the error reports the blob's size along with
  // the column's index and name.
  if (!id)
    return std::unexpected(SqlError{SqlError::Kind::InvalidType, 0,
                                    fmt::format("Invalid column type Blob of {} bytes at index: {}, name: {}",
                                                blob->size(), index, column_name(index))});
  return *id;
}

}  // namespace tarn::sql
