/*
 * Defines the script that creates the two tables of tarn_web.db, and the spec that names the file,
 * its version table, that script and the environment variable the key is read from.
 */
#include "tarn_web/db/web/schema.hpp"

namespace tarn::web {

// Both tables keep soft-deleted rows, marked by a non-zero deleted. The unique indexes cover only
// rows where deleted is 0, so a removed row frees its name, open-id session id or setting code.
// Usernames compare through lower(), so "Ann" and "ann" cannot both be live.
const std::string_view web_create_script = R"(CREATE TABLE "user" (
    "id" BLOB NOT NULL,
    "deleted" BIGINT NOT NULL DEFAULT 0,
    "modified" BIGINT NOT NULL DEFAULT 0,
    "created" BIGINT NOT NULL DEFAULT 0,
    "visited" BIGINT NOT NULL DEFAULT 0,
    "role" SMALLINT NOT NULL DEFAULT 0,
    "username" TEXT NOT NULL,
    "nickname" TEXT NOT NULL,
    "password" TEXT NOT NULL,
    "data" BLOB NOT NULL DEFAULT (jsonb('{}')),
    PRIMARY KEY ("id" DESC)
);

CREATE UNIQUE INDEX "user_username_idx" ON "user" (lower("username")) WHERE "deleted" = 0;
CREATE UNIQUE INDEX "user_data_open_id_session_id_idx"
ON "user" ("data" ->> '$.open_id.session.id') WHERE "deleted" = 0;

CREATE TABLE "web_setting" (
    "id" BLOB NOT NULL,
    "deleted" BIGINT NOT NULL DEFAULT 0,
    "modified" BIGINT NOT NULL DEFAULT 0,
    "created" BIGINT NOT NULL DEFAULT 0,
    "code" INTEGER NOT NULL DEFAULT 0,
    "data" BLOB NOT NULL DEFAULT (jsonb('{}')),
    PRIMARY KEY ("id" DESC)
);

CREATE UNIQUE INDEX "web_setting_code_idx" ON "web_setting" ("code") WHERE "deleted" = 0;
)";

const lib::DatabaseSpec web_db_spec{
    .file_name = "tarn_web.db",
    .version_table = "tarn_web_tables_version",
    .create_script = web_create_script,
    .key_variable = "TARN_WEB_DB_KEY",
    .default_key = "Wb7Tq2LmX9cR4vNz8KpD3sHf6JgY1aUe",
};

}  // namespace tarn::web
