/*
 * Implements the soft delete and the live-row count. Each first calls the shared seam with its
 * table name, then quotes the table name into the SQL text. Each SQL failure is returned as the
 * error result.
 */
#include "tarn_lib/db/traits.hpp"

#include <fmt/format.h>

#include "util/misc/time.hpp"

namespace tarn::lib {

Seam<std::string_view>& table_operation_seam() {
  // A function-local static, so every caller shares one seam, built on first use.
  static Seam<std::string_view> seam;
  return seam;
}

LibResult<std::uint64_t> soft_delete(sql::Connection& conn, std::string_view table, const RecordId& id) {
  table_operation_seam()(table);
  std::int64_t now = now_millis();
  auto stmt = conn.prepare_cached(fmt::format("UPDATE \"{}\" SET \"deleted\" = ?2 WHERE \"id\" = ?1;", table));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(id, now); !bound) return std::unexpected(bound.error());
  auto changed = stmt->execute();
  if (!changed) return std::unexpected(changed.error());
  // The changed-row count is zero when no row has the id.
  return static_cast<std::uint64_t>(*changed);
}

LibResult<std::uint64_t> count_rows(sql::Connection& conn, std::string_view table, std::int64_t window_ms) {
  table_operation_seam()(table);
  // The cutoff is an integer of ours, written into the text.
  std::string sql = window_ms < 1
                        ? fmt::format("SELECT COUNT (*) FROM \"{}\" WHERE \"deleted\" = 0;", table)
                        : fmt::format("SELECT COUNT (*) FROM \"{}\" WHERE \"updated\" > {} AND \"deleted\" = 0;", table,
                                      now_millis() - window_ms);
  // Plain prepare, since the cutoff changes the text each call: with now 1,000,000 and window_ms
  // 60,000 it asks for updated > 940,000.
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A step that yields no row becomes a NoRows error rather than a zero count.
  if (!*row) return std::unexpected(sql::SqlError{sql::SqlError::Kind::NoRows, 0, {}});
  auto count = stmt->column_uint64(0);
  if (!count) return std::unexpected(count.error());
  return *count;
}

}  // namespace tarn::lib
