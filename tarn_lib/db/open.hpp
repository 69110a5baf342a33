// Opening a database file: the storage folder, keying, the journal, and the tables-version scheme that runs
// a database's CREATE script once and its upgrades above the version a file holds. Another program may hold
// the file meanwhile (two programs starting on one folder, one of them upgrading a large file): an opening
// waits for it, up to a bound of minutes, saying so on the error console, unless the program is told to stop
// meanwhile. Runs on whichever thread first uses a database handle, which it may block that long.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/error.hpp"
#include "util/misc/seam.hpp"

namespace tarn::lib {

// What tells the four databases apart.
struct DatabaseSpec {
  std::string_view file_name;      // "tarn_rsrc.db"
  std::string_view version_table;  // "tarn_rsrc_tables_version"
  std::string_view create_script;  // the version-1 layout, run once, when the tables-version table holds no version
  // upgrades[i] takes a file of version i + 1 to version i + 2. Files in use hold each published layout, so
  // an upgrade, like the create script, is never edited: a change of layout is a new upgrade at the end.
  std::span<const std::string_view> upgrades;
  std::string_view key_variable;  // the environment variable that may set the key
  std::string_view default_key;   // 32 ASCII letters and digits
};

// "storage/data/tarn/web" and its "db" folder, below the working folder.
const std::filesystem::path& storage_dir();
std::filesystem::path database_dir();

// The key from the database's key variable, or its default when the variable is unset. A set value
// that is not 32 ASCII letters and digits is refused with a message naming the variable, never the value.
std::expected<std::string, std::string> database_key(const DatabaseSpec& spec);

// The wait of one opening of a file for another program that holds it. The steps of an opening that meet the
// other's locks (the switch to WAL with the key derivation it starts, the tables-version table, the write
// transaction that reads the version, and its commit) run through `execute_batch`, which waits for as long
// as the other holds the file, whatever the connection's busy timeout, up to `opening_wait_bound` in all
// counted from the opening's first wait, and then fails naming the other's hold. The first wait of the
// opening writes one line on the error console: the logger may not be there yet (the log database is the
// first opened) and must not feed a database that is opening. A program told to stop while an opening waits
// (`set_opening_stop`) gives the opening up at the next round. Used on the opening's thread alone.
class OpeningWait {
 public:
  explicit OpeningWait(std::string_view file_name) : file_name_(file_name) {}

  // Runs the batch, and runs it again from its start after a round of waiting while it fails because
  // another connection holds the file, so it must be one that may run again (each statement its own
  // transaction, or one that begins or ends it). Past the bound: an error whose text says the other program
  // still holds the file, with the engine's busy code. Told to stop: an error of the engine's interrupt code
  // (`SqlError::is_interrupt`) whose text says so.
  sql::Result<void> execute_batch(sql::Connection& conn, std::string_view sql);

 private:
  // One round of waiting: false, without waiting, once the bound has passed or the program is told to stop.
  bool wait_a_round();

  std::string file_name_;
  std::chrono::milliseconds bound_{};
  std::optional<std::chrono::steady_clock::time_point> began_;  // the first wait's start
  bool stopped_ = false;                                        // told to stop while waiting
};

// Whether the program has been told to stop, asked at each round of an opening's wait: a start told to stop
// while it waits for another program to let go of a file gives the opening up at once instead of waiting out
// the other's hold. A waiting opening holds no lock of its own on the file, so nothing is left half written.
// The program sets it once, before its first opening, with a check that any thread may call; unset, or set to
// null, an opening waits up to its bound.
void set_opening_stop(bool (*stop_requested)());

// How long an opening waits for another program that holds its file: minutes, for the upgrade of a file of
// millions of records by a program started at the same time.
inline constexpr std::chrono::milliseconds opening_wait_bound = std::chrono::minutes(5);

// Called on an opening's thread when it first finds its file held, with the bound of its wait, which a test
// sets here so that it need not wait minutes.
Seam<std::chrono::milliseconds&>& opening_wait_bound_seam();
// Called on an opening's thread after each round of its wait, with the time waited since the first.
Seam<std::chrono::steady_clock::duration>& opening_wait_seam();

// Creates the database folder and opens the file read-write (created when missing) with a busy timeout. A
// file the program may read but not write is refused: every write to it would fail.
LibResult<sql::Connection> open_database(std::string_view file_name);
// Keys the connection and puts it in WAL mode: an interrupted write is rolled back at the next open.
sql::Result<void> key_connection(sql::Connection& conn, std::string_view key, OpeningWait& wait);
LibResult<void> create_version_table(sql::Connection& conn, std::string_view table, OpeningWait& wait);
LibResult<std::int32_t> read_tables_version(sql::Connection& conn, std::string_view table);

// The version of the layout this program makes: 1, the create script's, and one more per upgrade.
std::int32_t newest_tables_version(const DatabaseSpec& spec);

// Creates or upgrades the tables up to the newest version, in one write transaction that also reads the
// version, so that two programs starting on one file at once upgrade it once: the CREATE script when the
// newest version recorded is 0 (none), each upgrade above it, and the version row (now, newest), so that a
// start cut short leaves the file as it was; nothing when the file is of the newest version. A file of a
// version newer than the newest, or below 0, is refused, unchanged, with a message saying so: a program
// must not write to a layout it does not know.
LibResult<void> ensure_tables(sql::Connection& conn, const DatabaseSpec& spec, OpeningWait& wait);
// The same, as an opening of its own.
LibResult<void> ensure_tables(sql::Connection& conn, const DatabaseSpec& spec);

// Called by `ensure_tables` on its thread inside its write transaction, before the commit: a test holds an
// opener there, as a program upgrading a large file is held, while another opens the same file.
Seam<>& tables_transaction_seam();

// Opens the database's file and keys it with its configured key.
LibResult<sql::Connection> open_keyed(const DatabaseSpec& spec, OpeningWait& wait);
// The same, as an opening of its own.
LibResult<sql::Connection> open_keyed(const DatabaseSpec& spec);
// `open_keyed`, then `ensure_tables`, as one opening: a connection ready for the database's requests.
LibResult<sql::Connection> open_ready_database(const DatabaseSpec& spec);

}  // namespace tarn::lib
