// The statement functions on `vod_detail`: the row mapping, insert, update, fetch one and fetch many. They
// run on the video worker's connection only; each call prepares its statement afresh and finalises it
// before it returns. Failures are the engine's error (or a conversion error of the same type), which the
// worker hands on as `LibError::Database`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/error.hpp"
#include "util/misc/seam.hpp"

namespace tarn::lib {

// The nine columns every select of `vod_detail` reads, the JSON columns as JSON text.
inline constexpr std::string_view detail_columns =
    "\"id\", \"deleted\", \"modified\", \"created\", \"updated\",\n"
    "\"custom\", \"title\", \"meta\" ->> '$', \"data\" ->> '$'";
// The first seven of them, all but the JSON columns.
inline constexpr std::string_view plain_columns =
    "\"id\", \"deleted\", \"modified\", \"created\", \"updated\", \"custom\", \"title\"";

// A row of `detail_columns` as a record, exactly as stored (no poster fallback). A JSON column that does
// not read is a conversion error naming its index (7 meta, 8 data) with the reader's message.
sql::Result<Detail> map_detail_row(const sql::Statement& row);
// A row of `plain_columns` (or the first seven of `detail_columns`) into `detail`.
sql::Result<void> map_plain_columns(const sql::Statement& row, Detail& detail);

// Prepares `sql`, which must have exactly nine parameters, binds the record as ?1..?9 (meta and data as
// JSON text) and runs it: the changed-row count. A writer failure stops before the statement.
sql::Result<std::int64_t> bind_detail(sql::Connection& conn, std::string_view sql, const Detail& detail);
// Inserts the record exactly as given.
sql::Result<std::int64_t> insert_detail(sql::Connection& conn, const Detail& detail);
// The same with the record's data already written (`data_to_json` of `detail.data`, or its refusal).
sql::Result<std::int64_t> insert_detail(sql::Connection& conn, const Detail& detail,
                                        const std::expected<std::string, JsonError>& data_json);
// Inserts the record, or writes it over a soft-deleted row of its id, which it thereby takes back; a live row
// of that id is the engine's primary-key error, as for an insert.
sql::Result<std::int64_t> insert_detail_over_deleted(sql::Connection& conn, const Detail& detail,
                                                     const std::expected<std::string, JsonError>& data_json);
// Sets `modified` to now, then rewrites the row with that id, deleted or not (0 rows when there is none).
sql::Result<std::int64_t> update_detail(sql::Connection& conn, Detail& detail);
// Set `modified` to now and write it and only one other column of the row with that id: the flags
// (`custom`), or the system data (`meta`). What the row holds besides stays as stored, so that an admin's
// change never puts back content that a crawl stored after the admin read the record.
sql::Result<std::int64_t> update_custom(sql::Connection& conn, Detail& detail);
sql::Result<std::int64_t> update_meta(sql::Connection& conn, Detail& detail);

// "SELECT <columns> FROM "vod_detail" <where> LIMIT 1 OFFSET 0;" with ?1 the id; no row is "no rows".
sql::Result<Detail> select_detail(sql::Connection& conn, std::string_view where, const RecordId& id,
                                  Loaded loaded = Loaded::ForShow);
// The live record of that id.
sql::Result<Detail> get_detail(sql::Connection& conn, const RecordId& id, Loaded loaded = Loaded::ForShow);
// Called by `select_detail`, so by every read of one record by its id, on the connection's thread with that
// id before the row is read: a test counts there the records a request reads one by one.
Seam<const RecordId&>& record_read_seam();
// "SELECT <columns> FROM "vod_detail" <tail>;" with ?1 and ?2 bound as signed 64-bit integers (a value
// above the signed range fails before the statement runs).
sql::Result<std::vector<Detail>> select_details(sql::Connection& conn, std::string_view tail, std::uint64_t first,
                                                std::uint64_t second);
// The same with one text parameter ?1.
sql::Result<std::vector<Detail>> select_details_by_text(sql::Connection& conn, std::string_view tail,
                                                        std::string_view text, Loaded loaded = Loaded::ForShow);

// The tail of a list of the public live minors of the major whose id text is ?1, in the engine's order.
inline constexpr std::string_view public_minors_tail =
    "INDEXED BY \"vod_detail_major_id_idx\"\n"
    "WHERE \"meta\" ->> '$.major.id' = ?1 AND \"meta\" ->> '$.major.id' IS NOT NULL\n"
    "AND \"deleted\" = 0 AND \"custom\" & 2 = 2";

// A statement function's result as the worker answers it, the engine's error as `LibError::Database`.
template <class T>
LibResult<T> lib_result(sql::Result<T> result) {
  if (!result) return std::unexpected(LibError(std::move(result.error())));
  return std::move(*result);
}

// Prepares `sql` and checks that it has exactly `count` parameters.
sql::Result<sql::Statement> prepare_with_parameters(sql::Connection& conn, std::string_view sql, int count);
// Maps every row the statement yields; the first row that fails fails the call.
sql::Result<std::vector<Detail>> collect_details(sql::Statement& stmt, Loaded loaded = Loaded::ForShow);

}  // namespace tarn::lib
