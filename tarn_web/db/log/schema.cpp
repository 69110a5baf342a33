/*
 * Defines the log table and the DatabaseSpec that tells the opener which file, version table,
 * create script and key variable the log database uses.
 */
#include "tarn_web/db/log/schema.hpp"

namespace tarn::web {

// The ids are left to the engine: with the key declared as a table constraint, "id" aliases the
// rowid, so it grows with each insert and ORDER BY "id" DESC lists the newest rows first. Every
// other column has a default, so an insert may name only some of them.
const std::string_view log_create_script =
    "CREATE TABLE \"tarn_log\" (\n"
    "    \"id\" INTEGER,\n"
    "    \"created\" BIGINT NOT NULL DEFAULT 0,\n"
    "    \"task_id\" BLOB NOT NULL DEFAULT x'00000000000000000000000000000000',\n"
    "    \"line\" INTEGER NOT NULL DEFAULT 0,\n"
    "    \"level\" SMALLINT NOT NULL DEFAULT 0,\n"
    "    \"target\" TEXT NOT NULL DEFAULT '',\n"
    "    \"module_path\" TEXT NOT NULL DEFAULT '',\n"
    "    \"message\" TEXT NOT NULL DEFAULT '',\n"
    "    PRIMARY KEY (\"id\" DESC)\n"
    ");\n";

// The file name is relative, so the database lands in the process's working folder; the tests
// switch to a temporary folder before opening it.
const lib::DatabaseSpec log_db_spec{
    .file_name = "tarn_log.db",
    .version_table = "tarn_log_tables_version",
    .create_script = log_create_script,
    .key_variable = "TARN_LOG_DB_KEY",
    .default_key = "yCIFzXAcuzEFPtJPj50Q7F64tcKOheMj",
};

}  // namespace tarn::web
