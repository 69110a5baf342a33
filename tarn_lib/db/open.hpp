// Opening a database file: the storage folder, keying, the journal, and the tables-version scheme that runs
// a database's CREATE script once and its upgrades above the version a file holds. Runs on whichever thread
// first uses a database handle.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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

// Creates the database folder and opens the file read-write (created when missing) with a busy timeout. A
// file the program may read but not write is refused: every write to it would fail.
LibResult<sql::Connection> open_database(std::string_view file_name);
// Keys the connection and puts it in WAL mode: an interrupted write is rolled back at the next open.
sql::Result<void> key_connection(sql::Connection& conn, std::string_view key);
LibResult<void> create_version_table(sql::Connection& conn, std::string_view table);
LibResult<std::int32_t> read_tables_version(sql::Connection& conn, std::string_view table);

// The version of the layout this program makes: 1, the create script's, and one more per upgrade.
std::int32_t newest_tables_version(const DatabaseSpec& spec);

// Creates or upgrades the tables up to the newest version, in one write transaction that also reads the
// version, so that two programs starting on one file at once upgrade it once: the CREATE script when the
// newest version recorded is 0 (none), each upgrade above it, and the version row (now, newest), so that a
// start cut short leaves the file as it was; nothing when the file is of the newest version. A file of a
// version newer than the newest, or below 0, is refused, unchanged, with a message saying so: a program
// must not write to a layout it does not know.
LibResult<void> ensure_tables(sql::Connection& conn, const DatabaseSpec& spec);

// Called by `ensure_tables` on its thread once the tables-version table exists, before the transaction
// begins: a test holds an opener there while another opens the same file, as a second program would.
Seam<>& tables_transaction_seam();

// Opens the database's file and keys it with its configured key.
LibResult<sql::Connection> open_keyed(const DatabaseSpec& spec);
// `open_keyed`, then `ensure_tables`: a connection ready for the database's requests.
LibResult<sql::Connection> open_ready_database(const DatabaseSpec& spec);

}  // namespace tarn::lib
