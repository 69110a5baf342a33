/*
 * Defines the resource database's CREATE script and the DatabaseSpec that names its file, version
 * table and script. Both tables keep rows with a "deleted" column, and every index is partial on
 * "deleted" = 0. As a result, a deleted site or item no longer holds its title, home URL or code
 * within a site against a new row.
 */
#include "tarn_lib/db/rsrc/schema.hpp"

namespace tarn::lib {

// The unique indexes compare lower() of title and home_url, so live sites may not differ only in
// letter case. SQLite uses an expression index only for a query that repeats the same expression,
// such as the alias index's concat_ws over "$.alias" and "$.subtitle". The meta and data columns
// hold JSONB and default to an empty object.
const std::string_view rsrc_create_script = R"(CREATE TABLE "rsrc_site" (
    "id" BLOB NOT NULL,
    "deleted" BIGINT NOT NULL DEFAULT 0,
    "modified" BIGINT NOT NULL DEFAULT 0,
    "created" BIGINT NOT NULL DEFAULT 0,
    "cms" SMALLINT NOT NULL DEFAULT 0,
    "title" TEXT NOT NULL DEFAULT '',
    "home_url" TEXT NOT NULL DEFAULT '',
    "meta" BLOB NOT NULL DEFAULT (jsonb('{}')),
    "data" BLOB NOT NULL DEFAULT (jsonb('{}')),
    PRIMARY KEY ("id" DESC)
);

CREATE UNIQUE INDEX "rsrc_site_lower_title_idx"
ON "rsrc_site" (lower("title")) WHERE "deleted" = 0;
CREATE UNIQUE INDEX "rsrc_site_lower_home_url_idx"
ON "rsrc_site" (lower("home_url")) WHERE "deleted" = 0;

CREATE TABLE "rsrc_crawled" (
    "id" BLOB NOT NULL,
    "deleted" BIGINT NOT NULL DEFAULT 0,
    "modified" BIGINT NOT NULL DEFAULT 0,
    "created" BIGINT NOT NULL DEFAULT 0,
    "updated" BIGINT NOT NULL DEFAULT 0,
    "title" TEXT NOT NULL DEFAULT '',
    "code" TEXT NOT NULL DEFAULT '',
    "site_id" BLOB NOT NULL,
    "meta" BLOB NOT NULL DEFAULT (jsonb('{}')),
    "data" BLOB NOT NULL DEFAULT (jsonb('{}')),
    PRIMARY KEY ("id" DESC)
);

CREATE INDEX "rsrc_crawled_modified_idx" ON "rsrc_crawled" ("modified" DESC) WHERE "deleted" = 0;
CREATE INDEX "rsrc_crawled_updated_idx" ON "rsrc_crawled" ("updated" DESC) WHERE "deleted" = 0;
CREATE UNIQUE INDEX "rsrc_crawled_code_site_id_idx"
ON "rsrc_crawled" ("code", "site_id") WHERE "deleted" = 0;
CREATE INDEX "rsrc_crawled_lower_title_idx" ON "rsrc_crawled" (lower("title")) WHERE "deleted" = 0;
CREATE INDEX "rsrc_crawled_lower_alias_idx"
ON "rsrc_crawled" (lower(concat_ws(' ', "meta" ->> '$.alias', "meta" ->> '$.subtitle')))
WHERE ("meta" ->> '$.alias' IS NOT NULL OR "meta" ->> '$.subtitle' IS NOT NULL) AND "deleted" = 0;)";

// Ties together the file name, the version table and the script above, and gives the environment
// variable named for the key.
const DatabaseSpec rsrc_db_spec{
    .file_name = "tarn_rsrc.db",
    .version_table = "tarn_rsrc_tables_version",
    .create_script = rsrc_create_script,
    .key_variable = "TARN_RSRC_DB_KEY",
    .default_key = "r7Hq2WzK9cLm4TxB8vNp3JdF6sYg1AeU",
};

}  // namespace tarn::lib
