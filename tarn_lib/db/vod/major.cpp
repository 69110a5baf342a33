#include "tarn_lib/db/vod/major.hpp"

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

LibResult<std::vector<Detail>> collect_minors(sql::Connection& conn, RecordCache& cache, const RecordId& major) {
  std::vector<RecordId> stack{major};
  std::vector<Detail> minors;
  for (int lists = 1; !stack.empty(); ++lists) {
    RecordId next = stack.back();
    stack.pop_back();
    auto found = list_details(conn, cache, public_minors_tail, next.text());
    if (!found) return std::unexpected(LibError(std::move(found.error())));
    for (const auto& minor : *found) {
      stack.push_back(minor->id);
      minors.push_back(*minor);
    }
    if (lists == max_minor_lists) break;
  }
  return minors;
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
