#include "tarn_lib/db/open.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "util/log/console.hpp"
#include "util/misc/time.hpp"

namespace tarn::lib {

const std::filesystem::path& storage_dir() {
  static const std::filesystem::path dir = std::filesystem::path("storage") / "data" / "tarn" / "web";
  return dir;
}

std::filesystem::path database_dir() { return storage_dir() / "db"; }

std::expected<std::string, std::string> database_key(const DatabaseSpec& spec) {
  const char* value = std::getenv(std::string(spec.key_variable).c_str());
  if (value == nullptr) return std::string(spec.default_key);
  std::string_view key(value);
  bool valid = key.size() == 32;
  for (char c : key) valid &= (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (!valid) return std::unexpected(fmt::format("{} must be 32 ASCII letters and digits", spec.key_variable));
  return std::string(key);
}

LibResult<sql::Connection> open_database(std::string_view file_name) {
  std::error_code ec;
  std::filesystem::create_directories(database_dir(), ec);
  if (ec) return std::unexpected(IoError{ec});
  auto conn =
      sql::Connection::open(database_dir() / file_name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                            SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (!conn) return std::unexpected(conn.error());
  if (conn->read_only())
    return std::unexpected(
        LibError::Msg{"the file is read-only to this program: it must be writable by the user the program runs as"});
  if (auto timeout = conn->busy_timeout(5000); !timeout) return std::unexpected(timeout.error());
  return std::move(*conn);
}

namespace {

std::atomic<bool (*)()> opening_stop{nullptr};

}  // namespace

void set_opening_stop(bool (*stop_requested)()) { opening_stop.store(stop_requested); }

Seam<std::chrono::milliseconds&>& opening_wait_bound_seam() {
  static Seam<std::chrono::milliseconds&> seam;
  return seam;
}

Seam<std::chrono::steady_clock::duration>& opening_wait_seam() {
  static Seam<std::chrono::steady_clock::duration> seam;
  return seam;
}

sql::Result<void> OpeningWait::execute_batch(sql::Connection& conn, std::string_view sql) {
  for (;;) {
    sql::Result<void> done;
    {
      sql::BusyWait busy(conn, [this] { return wait_a_round(); });
      done = conn.execute_batch(sql);
    }
    if (done || !done.error().is_busy()) return done;
    // Busy: the wait gave up at the bound, or the engine did not wait, where waiting could deadlock (this
    // connection's read would have to become a write while the other waits for that read to end). Then the
    // failed statement has ended that read, so that the other can go on, and a round later the batch runs
    // again.
    if (wait_a_round()) continue;
    sql::SqlError held = std::move(done.error());
    if (stopped_) {
      held.code = SQLITE_INTERRUPT;
      held.message = "the program was told to stop while another program held the file";
    } else {
      held.message = fmt::format("another program still holds the file after {} s of waiting for it",
                                 std::chrono::duration_cast<std::chrono::seconds>(bound_).count());
    }
    return std::unexpected(std::move(held));
  }
}

bool OpeningWait::wait_a_round() {
  const auto now = std::chrono::steady_clock::now();
  if (!began_) {
    began_ = now;
    bound_ = opening_wait_bound;
    opening_wait_bound_seam()(bound_);
    log::write_console_line(
        fmt::format("{} is held by another program, which may be creating or upgrading its tables: waiting for it, "
                    "for at most {} s",
                    file_name_, std::chrono::duration_cast<std::chrono::seconds>(bound_).count()));
  }
  const auto deadline = *began_ + bound_;
  if (now >= deadline) return false;
  if (auto stop_requested = opening_stop.load(); stopped_ || (stop_requested && stop_requested())) {
    stopped_ = true;
    return false;
  }
  // Short rounds: the other's hold may end at any moment, and the file is taken soon after.
  std::this_thread::sleep_for(
      std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(20), deadline - now));
  opening_wait_seam()(std::chrono::steady_clock::now() - *began_);
  return true;
}

sql::Result<void> key_connection(sql::Connection& conn, std::string_view key, OpeningWait& wait) {
  // A key cannot be a bound parameter; it is 32 ASCII letters and digits (checked where it is read), and
  // quotes are doubled all the same.
  std::string quoted;
  for (char c : key) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  // Keying reads nothing; the switch to WAL is the first read of the file, and the key derivation with it.
  if (auto keyed = conn.execute_batch(fmt::format("PRAGMA key = '{}';", quoted)); !keyed) return keyed;
  return wait.execute_batch(conn, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
}

LibResult<void> create_version_table(sql::Connection& conn, std::string_view table, OpeningWait& wait) {
  auto done = wait.execute_batch(
      conn, fmt::format("CREATE TABLE IF NOT EXISTS \"{}\" (\n\"id\" INTEGER PRIMARY KEY,\n\"created\" BIGINT NOT NULL "
                        "DEFAULT 0,\n\"version\" INTEGER NOT NULL DEFAULT 0);",
                        table));
  if (!done) return std::unexpected(done.error());
  return {};
}

LibResult<std::int32_t> read_tables_version(sql::Connection& conn, std::string_view table) {
  auto stmt = conn.prepare(fmt::format("SELECT \"version\" FROM \"{}\" ORDER BY \"version\" DESC LIMIT 1;", table));
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  auto version = stmt->column_int32(0);
  if (!version) return std::unexpected(version.error());
  return *version;
}

std::int32_t newest_tables_version(const DatabaseSpec& spec) {
  return 1 + static_cast<std::int32_t>(spec.upgrades.size());
}

Seam<>& tables_transaction_seam() {
  static Seam<> seam;
  return seam;
}

namespace {

// Inside the write transaction: the version read here stays the file's until the transaction ends.
LibResult<void> bring_tables_up(sql::Connection& conn, const DatabaseSpec& spec) {
  auto version = read_tables_version(conn, spec.version_table);
  if (!version) return std::unexpected(version.error());
  const std::int32_t newest = newest_tables_version(spec);
  if (*version == newest) return {};
  if (*version > newest)
    return std::unexpected(LibError::Msg{fmt::format(
        "its tables are of version {}, newer than this program's {}: a newer program upgraded it", *version, newest)});
  if (*version < 0) return std::unexpected(LibError::Msg{fmt::format("its tables version {} is not valid", *version)});
  if (*version == 0)
    if (auto created = conn.execute_batch(spec.create_script); !created) return std::unexpected(created.error());
  for (std::size_t i = static_cast<std::size_t>(std::max(*version, 1)) - 1; i < spec.upgrades.size(); ++i)
    if (auto upgraded = conn.execute_batch(spec.upgrades[i]); !upgraded) return std::unexpected(upgraded.error());
  auto stmt =
      conn.prepare(fmt::format("INSERT INTO \"{}\" (\"created\", \"version\") VALUES (?1, ?2);", spec.version_table));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(now_millis(), newest); !bound) return std::unexpected(bound.error());
  if (auto inserted = stmt->execute(); !inserted) return std::unexpected(inserted.error());
  return {};
}

}  // namespace

LibResult<void> ensure_tables(sql::Connection& conn, const DatabaseSpec& spec, OpeningWait& wait) {
  if (auto created = create_version_table(conn, spec.version_table, wait); !created) return created;
  // The version is read under the write lock: a second program starting on the same file meanwhile then
  // finds the tables as the first left them, instead of running the same upgrades once more.
  if (auto begun = wait.execute_batch(conn, "BEGIN IMMEDIATE;"); !begun) return std::unexpected(begun.error());
  auto done = bring_tables_up(conn, spec);
  if (done) {
    tables_transaction_seam()();
    // A commit that finds the file held leaves the transaction open, to be committed again.
    auto committed = wait.execute_batch(conn, "COMMIT;");
    if (committed) return {};
    done = std::unexpected(committed.error());
  }
  (void)conn.execute_batch("ROLLBACK;");
  return done;
}

LibResult<void> ensure_tables(sql::Connection& conn, const DatabaseSpec& spec) {
  OpeningWait wait(spec.file_name);
  return ensure_tables(conn, spec, wait);
}

LibResult<sql::Connection> open_keyed(const DatabaseSpec& spec, OpeningWait& wait) {
  auto key = database_key(spec);
  if (!key) return std::unexpected(LibError::Msg{key.error()});
  auto conn = open_database(spec.file_name);
  if (!conn) return conn;
  if (auto keyed = key_connection(*conn, *key, wait); !keyed) return std::unexpected(keyed.error());
  return conn;
}

LibResult<sql::Connection> open_keyed(const DatabaseSpec& spec) {
  OpeningWait wait(spec.file_name);
  return open_keyed(spec, wait);
}

LibResult<sql::Connection> open_ready_database(const DatabaseSpec& spec) {
  OpeningWait wait(spec.file_name);
  auto conn = open_keyed(spec, wait);
  if (!conn) return conn;
  if (auto ready = ensure_tables(*conn, spec, wait); !ready) return std::unexpected(ready.error());
  return conn;
}

}  // namespace tarn::lib
