/*
 * Keeps parsed video records between the worker's requests and fills lists from them. A list first
 * reads only its rows' plain columns. `complete_listed` then takes each record from `RecordCache`
 * when the kept copy has the same plain columns, reads the rest in one statement by id, and puts
 * those into the cache. `KeptList` sits in front of this and repeats its last answer while neither
 * the connection's change count nor the engine's data version has moved.
 */
#include "tarn_lib/db/vod/record_cache.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "tarn_lib/db/json/value.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/statements.hpp"

namespace tarn::lib {
namespace {

// ?1 is a JSON array of id texts.
const std::string rows_by_ids_sql = fmt::format(
    "SELECT {} FROM \"vod_detail\" WHERE \"id\" IN (SELECT unhex(\"value\", '-') FROM json_each(?1));", detail_columns);

// Compares every column except `meta` and `data`; the id was already matched by the index. A row
// that another connection rewrote with the same `modified` still misses when any of these differ.
bool same_plain_columns(const Detail& a, const Detail& b) {
  return a.modified == b.modified && a.deleted == b.deleted && a.created == b.created && a.updated == b.updated &&
         a.custom == b.custom && a.title == b.title;
}

}  // namespace

std::shared_ptr<const Detail> RecordCache::find(const Detail& listed) {
  auto found = index_.find(listed.id);
  if (found == index_.end() || !same_plain_columns(**found->second, listed)) return nullptr;
  // Splicing moves the node to the front without invalidating the iterator held in `index_`.
  order_.splice(order_.begin(), order_, found->second);
  return *found->second;
}

void RecordCache::put(std::shared_ptr<const Detail> detail) {
  if (capacity_ == 0) return;
  // Without this, `emplace` would keep the old entry's iterator and the list would hold the id
  // twice.
  drop(detail->id);
  const RecordId id = detail->id;
  order_.push_front(std::move(detail));
  index_.emplace(id, order_.begin());
  // With capacity 2 and order B, A, putting C gives C, B, A; the size is 3, so A, the least
  // recently used at the back, is evicted.
  if (index_.size() > capacity_) {
    index_.erase(order_.back()->id);
    order_.pop_back();
  }
}

void RecordCache::drop(const RecordId& id) {
  auto found = index_.find(id);
  if (found == index_.end()) return;
  order_.erase(found->second);
  index_.erase(found);
}

void RecordCache::clear() {
  index_.clear();
  order_.clear();
}

sql::Result<sql::Statement> prepare_list(sql::Connection& conn, std::string_view tail, int parameters) {
  return prepare_with_parameters(conn, fmt::format("SELECT {} FROM \"{}\" {};", plain_columns, detail_table, tail),
                                 parameters);
}

sql::Result<std::vector<Detail>> collect_listed(sql::Statement& stmt) {
  std::vector<Detail> rows;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    if (auto mapped = map_plain_columns(stmt, rows.emplace_back()); !mapped) return std::unexpected(mapped.error());
  }
}

sql::Result<SharedDetails> complete_listed(sql::Connection& conn, RecordCache& cache, std::vector<Detail> rows) {
  // Null slots mark misses and are filled by position from the second statement. Any slot still
  // null, such as a row deleted since the list read it, is removed at the end, and the rest keep
  // their order.
  SharedDetails details(rows.size());
  std::unordered_map<RecordId, std::size_t> missed;  // id to its place in the list
  // Builds the JSON array text bound to ?1: each missed id text is written as a JSON string, with
  // a comma before every one but the first.
  std::string missed_ids = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    details[i] = cache.find(rows[i]);
    if (details[i]) continue;
    missed.emplace(rows[i].id, i);
    if (missed_ids.size() > 1) missed_ids += ',';
    json::write_string(rows[i].id.text(), missed_ids);
  }
  if (!missed.empty()) {
    missed_ids += ']';
    auto stmt = prepare_with_parameters(conn, rows_by_ids_sql, 1);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, missed_ids); !bound) return std::unexpected(bound.error());
    auto read = collect_details(*stmt);
    if (!read) return std::unexpected(read.error());
    for (Detail& detail : *read) {
      auto place = missed.find(detail.id);
      if (place == missed.end()) continue;
      auto shared = std::make_shared<const Detail>(std::move(detail));
      details[place->second] = shared;
      cache.put(std::move(shared));
    }
    std::erase(details, nullptr);
  }
  return details;
}

namespace {

// Changes whenever another connection commits to the database.
sql::Result<std::int64_t> data_version(sql::Connection& conn) {
  auto stmt = conn.prepare_cached("PRAGMA data_version;");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(sql::SqlError{sql::SqlError::Kind::NoRows, 0, {}});
  return stmt->column_int64(0);
}

}  // namespace

sql::Result<SharedDetails> KeptList::list(sql::Connection& conn, RecordCache& cache, std::string_view tail,
                                          std::uint64_t limit, std::uint64_t offset) {
  auto version = data_version(conn);
  if (!version) return std::unexpected(version.error());
  // Both counters are needed, because the data version does not move on this connection's own
  // commits; only total changes counts those.
  const std::int64_t changes = conn.total_changes();
  if (kept_ && kept_->tail == tail && kept_->limit == limit && kept_->offset == offset &&
      kept_->total_changes == changes && kept_->data_version == *version) {
    return kept_->rows;
  }
  // The kept answer is dropped before reading, so a failed read leaves nothing kept and the next
  // call reads afresh.
  kept_.reset();
  auto rows = list_details(conn, cache, tail, limit, offset);
  if (!rows) return rows;
  // The kept rows share their records with the returned answer; copying the vector copies only
  // pointers.
  kept_ = Kept{tail, limit, offset, changes, *version, *rows};
  return rows;
}

std::vector<Detail> copies(const SharedDetails& details) {
  std::vector<Detail> out;
  out.reserve(details.size());
  // Each record is copied whole, so the receiver can change them without touching the shared
  // records.
  for (const auto& detail : details) out.push_back(*detail);
  return out;
}

}  // namespace tarn::lib
