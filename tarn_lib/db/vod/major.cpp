#include "tarn_lib/db/vod/major.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "tarn_lib/db/vod/statements.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"

namespace tarn::lib {
namespace {

// The page's own log target: the warning is the detail page's, whichever thread finds the chain.
constexpr std::string_view target = "tarn_web::web::vod::detail";

// A chain longer than this is cut: its 21st record is shown, whatever its own link says.
constexpr int max_major_links = 20;
// Minors of minors are asked for at most this many times in all.
constexpr int max_minor_lists = 21;

// A public live minor of the record asked about: the condition of the public minors' list.
constexpr std::string_view minor_of_asked =
    "\"meta\" ->> '$.major.id' = \"asked\".\"id_text\" AND \"meta\" ->> '$.major.id' IS NOT NULL\n"
    "AND \"deleted\" = 0 AND \"custom\" & 2 = 2";

constexpr std::string_view public_by_id = "WHERE \"id\" = ?1 AND \"deleted\" = 0 AND \"custom\" & 2 = 2 LIMIT 1";

// The public record of `id` as a reader gets it, parsed only when the worker does not keep it already.
LibResult<Detail> public_record(sql::Connection& conn, RecordCache& cache, const RecordId& id) {
  auto found = list_details(conn, cache, public_by_id, id);
  if (!found) return std::unexpected(LibError(std::move(found.error())));
  if (found->empty()) return std::unexpected(LibError(sql::SqlError{sql::SqlError::Kind::NoRows, 0, {}}));
  return *found->front();
}

LibResult<Detail> follow_major_chain(sql::Connection& conn, RecordCache& cache, std::string_view id_text,
                                     std::optional<RecordId>& repaired) {
  std::string current(id_text);
  for (int links = 0;; ++links) {
    auto id = RecordId::parse(current);
    if (!id) return std::unexpected(LibError(std::move(id.error())));
    auto record = public_record(conn, cache, *id);
    if (!record) return record;
    if (links == max_major_links) {
      TARN_WARN(target, "The chain of major is too long: {} {}", log::excerpt(record->title), record->id.text());
      return record;
    }
    if (!record->meta.major) return record;
    if (record->meta.major->id != current) {
      current = std::move(record->meta.major->id);
      continue;
    }
    // The record shown has been through the poster fallback; the one written back must be as stored.
    auto stored = lib_result(get_detail(conn, *id, Loaded::AsStored));
    if (!stored) return stored;
    stored->meta.major.reset();
    repaired = stored->id;
    if (auto done = update_meta(conn, *stored); !done) return std::unexpected(LibError(std::move(done.error())));
    apply_poster_fallback(*stored);
    return stored;
  }
}

// The minors of `major` that one list statement per record would find, asking first about the record found
// last (a stack) for at most 21 lists, in their order; read in one statement. Its recursive part walks the
// records asked about, each with its id text as links hold it and its place: its major's place followed by
// its rowid counted down, so that taking the smallest place first visits a record's minors before its
// siblings, and of siblings the one found last first, as the stack does; LIMIT ends the walk after 21
// records, the shown one included. Its outer part lists the minors of the records asked about, by their
// place, then in the major-link index's order (the rowid's), which was each list's order.
LibResult<SharedDetails> collect_minors(sql::Connection& conn, RecordCache& cache, const RecordId& major) {
  static const std::string group_sql = fmt::format(
      "WITH RECURSIVE \"asked\"(\"id_text\", \"place\") AS (\n"
      "SELECT ?1, ''\n"
      "UNION ALL\n"
      "SELECT lower(concat_ws('-', substr(hex(\"id\"), 1, 8), substr(hex(\"id\"), 9, 4), substr(hex(\"id\"), 13, 4),\n"
      "substr(hex(\"id\"), 17, 4), substr(hex(\"id\"), 21))),\n"
      "\"place\" || printf('%016x', 9223372036854775807 - \"vod_detail\".\"rowid\")\n"
      "FROM \"asked\" JOIN \"vod_detail\" INDEXED BY \"vod_detail_major_id_idx\" ON {0}\n"
      "ORDER BY 2 LIMIT {1})\n"
      "SELECT {2} FROM \"asked\" JOIN \"vod_detail\" INDEXED BY \"vod_detail_major_id_idx\" ON {0}\n"
      "ORDER BY \"asked\".\"place\", \"vod_detail\".\"rowid\";",
      minor_of_asked, max_minor_lists, plain_columns);
  auto stmt = prepare_with_parameters(conn, group_sql, 1);
  if (!stmt) return std::unexpected(LibError(std::move(stmt.error())));
  if (auto bound = stmt->bind(1, major.text()); !bound) return std::unexpected(LibError(std::move(bound.error())));
  auto rows = collect_listed(*stmt);
  if (!rows) return std::unexpected(LibError(std::move(rows.error())));
  return lib_result(complete_listed(conn, cache, std::move(*rows)));
}

}  // namespace

LibResult<MajorWithMinors> find_public_major(sql::Connection& conn, RecordCache& cache, std::string_view id_text,
                                             std::optional<RecordId>& repaired) {
  auto shown = follow_major_chain(conn, cache, id_text, repaired);
  if (!shown) return std::unexpected(std::move(shown.error()));
  auto minors = collect_minors(conn, cache, shown->id);
  if (!minors) return std::unexpected(std::move(minors.error()));
  return MajorWithMinors{std::move(*shown), std::move(*minors)};
}

}  // namespace tarn::lib
