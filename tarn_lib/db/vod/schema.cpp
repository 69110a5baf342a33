#include "tarn_lib/db/vod/schema.hpp"

namespace tarn::lib {

const std::string_view vod_create_script = R"sql(CREATE TABLE "vod_detail" (
    "id" BLOB NOT NULL,
    "deleted" BIGINT NOT NULL DEFAULT 0,
    "modified" BIGINT NOT NULL DEFAULT 0,
    "created" BIGINT NOT NULL DEFAULT 0,
    "updated" BIGINT NOT NULL DEFAULT 0,
    "custom" SMALLINT NOT NULL DEFAULT 1,
    "title" TEXT NOT NULL DEFAULT '',
    "meta" BLOB NOT NULL DEFAULT (jsonb('{}')),
    "data" BLOB NOT NULL DEFAULT (jsonb('{}')),
    PRIMARY KEY ("id" DESC)
);

CREATE INDEX "vod_detail_modified_idx" ON "vod_detail" ("modified" DESC) WHERE "deleted" = 0;
CREATE INDEX "vod_detail_created_idx" ON "vod_detail" ("created" DESC) WHERE "deleted" = 0;
CREATE INDEX "vod_detail_updated_idx" ON "vod_detail" ("updated" DESC) WHERE "deleted" = 0;
CREATE INDEX "vod_detail_lower_title_idx" ON "vod_detail" (lower("title")) WHERE "deleted" = 0;
CREATE INDEX "vod_detail_lower_alias_idx"
ON "vod_detail" (lower(concat_ws(' ', "data" ->> '$.alias', "data" ->> '$.subtitle')))
WHERE ("data" ->> '$.alias' IS NOT NULL OR "data" ->> '$.subtitle' IS NOT NULL) AND "deleted" = 0;
CREATE INDEX "vod_detail_normalized_title_idx" ON "vod_detail" ("meta" ->> '$.normalized_title')
WHERE "meta" ->> '$.normalized_title' IS NOT NULL AND "deleted" = 0;
CREATE INDEX "vod_detail_hash_dedup_title_idx" ON "vod_detail" ("meta" ->> '$.hash.dedup_title')
WHERE "meta" ->> '$.hash.dedup_title' IS NOT NULL AND "deleted" = 0;
CREATE INDEX "vod_detail_major_id_idx" ON "vod_detail" ("meta" ->> '$.major.id')
WHERE "meta" ->> '$.major.id' IS NOT NULL AND "deleted" = 0;
CREATE INDEX "vod_detail_global_id_idx" ON "vod_detail" ("meta" ->> '$.open_id.global.id')
WHERE "meta" ->> '$.open_id.global.id' IS NOT NULL AND "deleted" = 0;
)sql";

// Version 2: the public searches' indexes, holding only the records a public search can show (live,
// public, no one's minor), so that a search reads no row it leaves out and walks no entry of one. Their
// conditions are the public queries' terms as those write them: the engine takes a partial index only for a
// query whose terms include the index's, each written alike.
// Version 3: the same for the public list of the newest records, which the home page reads afresh after
// every write. Its key is that of the index of every live record, descending alike, so that records of equal
// `updated` keep the order they had in that index (by row) and a page holds the rows it held.
const std::string_view vod_upgrades[] = {
    R"sql(CREATE INDEX "vod_detail_public_lower_title_idx" ON "vod_detail" (lower("title"))
WHERE "deleted" = 0 AND "custom" & 2 = 2 AND "meta" ->> '$.major.id' IS NULL;
CREATE INDEX "vod_detail_public_lower_alias_idx"
ON "vod_detail" (lower(concat_ws(' ', "data" ->> '$.alias', "data" ->> '$.subtitle')))
WHERE ("data" ->> '$.alias' IS NOT NULL OR "data" ->> '$.subtitle' IS NOT NULL)
AND "deleted" = 0 AND "custom" & 2 = 2 AND "meta" ->> '$.major.id' IS NULL;
)sql",
    R"sql(CREATE INDEX "vod_detail_public_updated_idx" ON "vod_detail" ("updated" DESC)
WHERE "deleted" = 0 AND "custom" & 2 = 2 AND "meta" ->> '$.major.id' IS NULL;
)sql",
};

const DatabaseSpec vod_db_spec{
    .file_name = "tarn_vod.db",
    .version_table = "tarn_vod_tables_version",
    .create_script = vod_create_script,
    .upgrades = vod_upgrades,
    .key_variable = "TARN_VOD_DB_KEY",
    .default_key = "Vd7KqP2xN9mLr4TzW8bYc3HsJ6fGa1Ue",
};

}  // namespace tarn::lib
