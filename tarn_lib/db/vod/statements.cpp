/*
 * Builds, binds and runs the worker's SQL on `vod_detail`: full inserts and updates, single-column
 * updates of `custom` or `meta`, and reads by id or by a caller's WHERE tail. Rows are mapped in a
 * fixed layout, with plain columns at 0–6 and the JSON `meta` and `data` at 7 and 8; the poster
 * fallback is applied when loading for show. Every statement passes through
 * `prepare_with_parameters`, which checks its parameter count. Writes stamp `modified` on the
 * caller's record before binding.
 */
#include "tarn_lib/db/vod/statements.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <string>
#include <utility>

#include "tarn_lib/db/json_column.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "util/misc/time.hpp"

namespace tarn::lib {
namespace {

// Parameters follow `bind_written`'s order: id, the four times, custom, title, then meta and data
// as JSON text converted to JSONB.
constexpr std::string_view insert_sql =
    "INSERT INTO \"vod_detail\" (\"id\", \"deleted\", \"modified\", \"created\",\n"
    "\"updated\", \"custom\", \"title\", \"meta\", \"data\")\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, jsonb(?8), jsonb(?9));";

// Writes every column except the id, using the same nine parameters as the insert, so both go
// through `bind_detail`.
constexpr std::string_view update_sql =
    "UPDATE \"vod_detail\" SET \"deleted\" = ?2, \"modified\" = ?3, \"created\" = ?4,\n"
    "\"updated\" = ?5, \"custom\" = ?6, \"title\" = ?7, \"meta\" = jsonb(?8),\n"
    "\"data\" = jsonb(?9) WHERE \"id\" = ?1;";

// A soft-deleted row of the id is taken back; a live one is left alone, and the count of 0 reports it.
constexpr std::string_view insert_over_deleted_sql =
    "INSERT INTO \"vod_detail\" (\"id\", \"deleted\", \"modified\", \"created\",\n"
    "\"updated\", \"custom\", \"title\", \"meta\", \"data\")\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, jsonb(?8), jsonb(?9))\n"
    "ON CONFLICT (\"id\") DO UPDATE SET \"deleted\" = excluded.\"deleted\", \"modified\" = excluded.\"modified\",\n"
    "\"created\" = excluded.\"created\", \"updated\" = excluded.\"updated\", \"custom\" = excluded.\"custom\",\n"
    "\"title\" = excluded.\"title\", \"meta\" = excluded.\"meta\", \"data\" = excluded.\"data\"\n"
    "WHERE \"vod_detail\".\"deleted\" <> 0;";

constexpr std::string_view update_custom_sql =
    "UPDATE \"vod_detail\" SET \"modified\" = ?2, \"custom\" = ?3 WHERE \"id\" = ?1;";

constexpr std::string_view update_meta_sql =
    "UPDATE \"vod_detail\" SET \"modified\" = ?2, \"meta\" = jsonb(?3) WHERE \"id\" = ?1;";

constexpr std::string_view live_by_id = "WHERE \"id\" = ?1 AND \"deleted\" = 0";

sql::SqlError to_sql_error(const JsonError& error) { return {sql::SqlError::Kind::ToSqlConversion, 0, error.message}; }

std::string select_sql(std::string_view tail) {
  return fmt::format("SELECT {} FROM \"{}\" {}", detail_columns, detail_table, tail);
}

}  // namespace

// A tail written with a different number of placeholders fails here with an engine range error,
// before anything is bound.
sql::Result<sql::Statement> prepare_with_parameters(sql::Connection& conn, std::string_view sql, int count) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (stmt->parameter_count() != count)
    return std::unexpected(sql::SqlError{sql::SqlError::Kind::Engine, SQLITE_RANGE,
                                         fmt::format("Wrong number of parameters passed to query. Needed {}", count)});
  return stmt;
}

sql::Result<void> map_plain_columns(const sql::Statement& row, Detail& detail) {
  auto id = row.column_id(0);
  if (!id) return std::unexpected(id.error());
  detail.id = *id;
  // Columns 1 to 4 are deleted, modified, created and updated, in that order. Rows of
  // `plain_columns` and of `detail_columns` must both start with this layout, because list reads
  // and full reads map them with this same function.
  std::int64_t* times[] = {&detail.deleted, &detail.modified, &detail.created, &detail.updated};
  for (int i = 0; i < 4; ++i) {
    auto t = row.column_int64(i + 1);
    if (!t) return std::unexpected(t.error());
    *times[i] = *t;
  }
  auto custom = row.column_int64(5);
  if (!custom) return std::unexpected(custom.error());
  // The field is an int16: a stored 40000 is refused as out of range instead of wrapping.
  if (!std::in_range<std::int16_t>(*custom))
    return std::unexpected(
        sql::SqlError{sql::SqlError::Kind::OutOfRange, 0, fmt::format("Integer {} out of range at index 5", *custom)});
  detail.custom = static_cast<std::int16_t>(*custom);
  auto title = row.column_text(6);
  if (!title) return std::unexpected(title.error());
  detail.title = std::move(*title);
  return {};
}

sql::Result<Detail> map_detail_row(const sql::Statement& row) {
  Detail detail;
  if (auto plain = map_plain_columns(row, detail); !plain) return std::unexpected(plain.error());
  // The JSON columns follow the plain ones at 7 and 8, each decoded by its own converter.
  auto meta = read_json_column(row, 7, meta_from_json);
  if (!meta) return std::unexpected(meta.error());
  detail.meta = std::move(*meta);
  auto data = read_json_column(row, 8, data_from_json);
  if (!data) return std::unexpected(data.error());
  detail.data = std::move(*data);
  return detail;
}

namespace {

// `bind_detail` with the data written.
sql::Result<std::int64_t> bind_written(sql::Connection& conn, std::string_view sql, const Detail& d,
                                       const std::expected<std::string, JsonError>& data) {
  // The meta JSON is built first. A conversion failure of meta or data becomes a ToSqlConversion
  // error before any statement is prepared.
  auto meta = meta_to_json(d.meta);
  if (!meta) return std::unexpected(to_sql_error(meta.error()));
  if (!data) return std::unexpected(to_sql_error(data.error()));
  auto stmt = prepare_with_parameters(conn, sql, 9);
  if (!stmt) return std::unexpected(stmt.error());
  // `custom` is widened to int for binding. This order is the ?1 to ?9 of every nine-parameter
  // statement here.
  auto bound = stmt->bind_all(d.id, d.deleted, d.modified, d.created, d.updated, static_cast<int>(d.custom), d.title,
                              *meta, *data);
  if (!bound) return std::unexpected(bound.error());
  return stmt->execute();
}

}  // namespace

sql::Result<std::int64_t> bind_detail(sql::Connection& conn, std::string_view sql, const Detail& d) {
  return bind_written(conn, sql, d, data_to_json(d.data));
}

sql::Result<std::int64_t> insert_detail(sql::Connection& conn, const Detail& detail) {
  return bind_detail(conn, insert_sql, detail);
}

sql::Result<std::int64_t> insert_detail(sql::Connection& conn, const Detail& detail,
                                        const std::expected<std::string, JsonError>& data_json) {
  return bind_written(conn, insert_sql, detail, data_json);
}

sql::Result<std::int64_t> insert_detail_over_deleted(sql::Connection& conn, const Detail& detail,
                                                     const std::expected<std::string, JsonError>& data_json) {
  auto changed = bind_written(conn, insert_over_deleted_sql, detail, data_json);
  // Zero changes means the conflict hit a live row, which the upsert's WHERE leaves alone. It is
  // reported as the primary-key failure a plain insert gives, so callers see one error for both
  // cases.
  if (changed && *changed == 0)
    return std::unexpected(sql::SqlError{sql::SqlError::Kind::Engine, SQLITE_CONSTRAINT_PRIMARYKEY,
                                         "UNIQUE constraint failed: vod_detail.id"});
  return changed;
}

sql::Result<std::int64_t> update_detail(sql::Connection& conn, Detail& detail) {
  // Set on the caller's record before binding, so the record holds the stored value after the
  // write. Each write moving `modified` is what lets the record cache tell that a kept record is
  // current.
  detail.modified = now_millis();
  return bind_detail(conn, update_sql, detail);
}

namespace {

// Runs a three-parameter update of one column besides `modified`: ?1 the id, ?2 now, ?3 the column's value.
template <class Value>
sql::Result<std::int64_t> update_column(sql::Connection& conn, std::string_view sql, Detail& detail,
                                        const Value& value) {
  // As with full updates, the caller's record gets the new `modified` before the statement is
  // prepared, whatever the outcome.
  detail.modified = now_millis();
  auto stmt = prepare_with_parameters(conn, sql, 3);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(detail.id, detail.modified, value); !bound) return std::unexpected(bound.error());
  return stmt->execute();
}

}  // namespace

sql::Result<std::int64_t> update_custom(sql::Connection& conn, Detail& detail) {
  return update_column(conn, update_custom_sql, detail, static_cast<int>(detail.custom));
}

sql::Result<std::int64_t> update_meta(sql::Connection& conn, Detail& detail) {
  auto meta = meta_to_json(detail.meta);
  if (!meta) return std::unexpected(to_sql_error(meta.error()));
  return update_column(conn, update_meta_sql, detail, *meta);
}

sql::Result<std::vector<Detail>> collect_details(sql::Statement& stmt, Loaded loaded) {
  std::vector<Detail> details;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return details;
    auto detail = map_detail_row(stmt);
    if (!detail) return std::unexpected(detail.error());
    // The poster fallback is applied only for `Loaded::ForShow`; other loadings get rows exactly
    // as stored.
    if (loaded == Loaded::ForShow) apply_poster_fallback(*detail);
    details.push_back(std::move(*detail));
  }
}

Seam<const RecordId&>& record_read_seam() {
  static Seam<const RecordId&> seam;
  return seam;
}

sql::Result<Detail> select_detail(sql::Connection& conn, std::string_view where, const RecordId& id, Loaded loaded) {
  // Every read by id passes its id through this seam before the statement is prepared.
  record_read_seam()(id);
  // The tail ends in LIMIT 1 OFFSET 0, so only the first matching row is mapped; the single
  // parameter is the id.
  auto stmt = prepare_with_parameters(conn, select_sql(fmt::format("{} LIMIT 1 OFFSET {};", where, 0)), 1);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, id); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // No matching row, for example a soft-deleted id read through `live_by_id`, is reported as the
  // engine's no-row error.
  if (!*row) return std::unexpected(sql::SqlError{sql::SqlError::Kind::NoRows, 0, {}});
  auto detail = map_detail_row(*stmt);
  if (!detail) return std::unexpected(detail.error());
  if (loaded == Loaded::ForShow) apply_poster_fallback(*detail);
  return detail;
}

sql::Result<Detail> get_detail(sql::Connection& conn, const RecordId& id, Loaded loaded) {
  return select_detail(conn, live_by_id, id, loaded);
}

sql::Result<std::vector<Detail>> select_details(sql::Connection& conn, std::string_view tail, std::uint64_t first,
                                                std::uint64_t second) {
  // Exactly two parameters are bound in the given order; which one is the limit and which the
  // offset depends on how the tail places ?1 and ?2.
  auto stmt = prepare_with_parameters(conn, select_sql(fmt::format("{};", tail)), 2);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(first, second); !bound) return std::unexpected(bound.error());
  return collect_details(*stmt);
}

sql::Result<std::vector<Detail>> select_details_by_text(sql::Connection& conn, std::string_view tail,
                                                        std::string_view text, Loaded loaded) {
  // Binds one parameter, the text as given. The caller chooses the loading here, unlike
  // `select_details`, which always collects with the default.
  auto stmt = prepare_with_parameters(conn, select_sql(fmt::format("{};", tail)), 1);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, text); !bound) return std::unexpected(bound.error());
  return collect_details(*stmt, loaded);
}

}  // namespace tarn::lib
