#include "tarn_lib/db/vod/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "tarn_lib/catalogue/convert.hpp"
#include "tarn_lib/catalogue/title.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "util/misc/time.hpp"
#include "util/text/unicode.hpp"

namespace tarn::lib {
namespace {

const std::string candidates_sql = fmt::format(
    "SELECT {0} FROM \"vod_detail\" INDEXED BY \"vod_detail_lower_title_idx\"\n"
    "WHERE (lower(\"title\") = ?2 OR lower(\"title\") = ?3) AND \"deleted\" = 0 AND \"id\" <> ?1\n"
    "UNION SELECT {0} FROM \"vod_detail\" INDEXED BY \"vod_detail_hash_dedup_title_idx\"\n"
    "WHERE \"meta\" ->> '$.hash.dedup_title' = ?4\n"
    "AND \"meta\" ->> '$.hash.dedup_title' IS NOT NULL AND \"deleted\" = 0 AND \"id\" <> ?1;",
    detail_columns);

constexpr std::string_view has_minor_sql =
    "SELECT 1 FROM \"vod_detail\" INDEXED BY \"vod_detail_major_id_idx\"\n"
    "WHERE \"meta\" ->> '$.major.id' = ?1 AND \"meta\" ->> '$.major.id' IS NOT NULL\n"
    "AND \"deleted\" = 0 AND \"id\" <> ?2 LIMIT 1;";

constexpr std::string_view minors_tail =
    "INDEXED BY \"vod_detail_major_id_idx\"\n"
    "WHERE \"meta\" ->> '$.major.id' = ?1 AND \"meta\" ->> '$.major.id' IS NOT NULL\n"
    "AND \"deleted\" = 0";

// Record id texts, in their canonical form.
using IdTexts = std::unordered_set<std::string>;

// The records on the major chain that starts at `first`, itself included: its major links followed to the
// end, which a link that is no record id, names no live record or comes back to the chain makes, so the walk
// ends on any rows. A record on the chain of X must not be linked under X: the loop would make the whole
// group minors, gone from every public list, and a page following the links would go round it. The walk is
// not cut where the detail page stops following links: a loop closed beyond that is a loop all the same.
// The walk also ends at a record of `known`, whose chain the caller has walked already: that record is on
// the chain, but it and the records after it are not read again.
sql::Result<IdTexts> major_chain(sql::Connection& conn, const Detail& first, const IdTexts& known = {}) {
  std::string at = first.id.text();
  IdTexts chain{at};
  std::optional<Major> link = first.meta.major;
  while (link && !known.contains(at)) {
    auto id = RecordId::parse(link->id);
    if (!id) break;
    at = id->text();
    if (!chain.insert(at).second || known.contains(at)) break;
    auto next = get_detail(conn, *id, Loaded::AsStored);
    if (!next) {
      if (next.error().is_no_rows()) break;
      return std::unexpected(next.error());
    }
    link = std::move(next->meta.major);
  }
  return chain;
}

// The chain of the live record with that id text; the text alone when there is none.
sql::Result<IdTexts> major_chain_of(sql::Connection& conn, std::string_view id_text) {
  auto id = RecordId::parse(id_text);
  if (!id) return IdTexts{std::string(id_text)};
  auto record = get_detail(conn, *id, Loaded::AsStored);
  if (record) return major_chain(conn, *record);
  if (record.error().is_no_rows()) return IdTexts{std::string(id_text)};
  return std::unexpected(record.error());
}

// Whether putting the record `own` under `major` would close a loop. `chain` keeps `major`'s chain for the
// caller's walk, loaded when first needed.
sql::Result<bool> closes_loop(sql::Connection& conn, std::optional<IdTexts>& chain, std::string_view major,
                              const std::string& own) {
  if (!chain) {
    auto loaded = major_chain_of(conn, major);
    if (!loaded) return std::unexpected(loaded.error());
    chain = std::move(*loaded);
  }
  return chain->contains(own);
}

// Whether some live record other than the candidate names it as its major.
sql::Result<bool> has_minors(sql::Connection& conn, const std::string& own, const RecordId& id) {
  auto stmt = prepare_with_parameters(conn, has_minor_sql, 2);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(own, id); !bound) return std::unexpected(bound.error());
  return stmt->step();
}

// The crawl's new content in the stored record; what the catalogue added itself (id, times of the record,
// flags, group link, stored hash, thumbnail, other sites' play lists) stays.
void merge_into(Detail& stored, Detail&& fresh, const Site& site) {
  stored.updated = std::max(stored.updated, fresh.updated);
  stored.title = std::move(fresh.title);
  stored.meta.normalized_title = std::move(fresh.meta.normalized_title);
  stored.meta.crawled_revision = fresh.meta.crawled_revision;
  Data& to = stored.data;
  Data& from = fresh.data;
  to.published = from.published;
  to.poster = std::move(from.poster);
  to.alias = std::move(from.alias);
  to.subtitle = std::move(from.subtitle);
  to.summary = std::move(from.summary);
  to.memo = std::move(from.memo);
  to.kind = std::move(from.kind);
  to.class_ = std::move(from.class_);
  to.tag = std::move(from.tag);
  to.location = std::move(from.location);
  to.language = std::move(from.language);
  to.writer = std::move(from.writer);
  to.director = std::move(from.director);
  to.actor = std::move(from.actor);
  to.douban = from.douban;
  std::string key = site.id.text();
  to.source.insert_or_assign(key, std::move(from.source[key]));
}

}  // namespace

sql::Result<bool> closes_loop(sql::Connection& conn, std::string_view major, const std::string& own) {
  std::optional<IdTexts> chain;
  return closes_loop(conn, chain, major, own);
}

LibResult<std::optional<Detail>> get_detail_by_id_text(sql::Connection& conn, std::string_view id_text) {
  auto id = RecordId::parse(id_text);
  if (!id) return std::unexpected(LibError(id.error()));
  auto detail = get_detail(conn, *id, Loaded::AsStored);
  if (detail) return std::optional<Detail>(std::move(*detail));
  if (detail.error().is_no_rows()) return std::optional<Detail>();
  return std::unexpected(LibError(detail.error()));
}

sql::Result<std::vector<Detail>> find_duplicate_candidates(sql::Connection& conn, const Detail& record,
                                                           const TitleForms& forms) {
  auto stmt = prepare_with_parameters(conn, candidates_sql, 4);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(record.id, forms.lower, forms.normalized, forms.hash); !bound)
    return std::unexpected(bound.error());
  return collect_details(*stmt, Loaded::AsStored);
}

sql::Result<std::vector<Detail>> find_duplicate_candidates(sql::Connection& conn, const Detail& record) {
  return find_duplicate_candidates(conn, record, title_forms(record.title));
}

std::vector<std::pair<std::string, std::uint32_t>> rank_major_ids(const std::vector<Detail>& candidates) {
  std::map<std::string, std::uint32_t> counts;
  for (const auto& candidate : candidates)
    if (candidate.meta.major) ++counts[candidate.meta.major->id];
  std::vector<std::pair<std::string, std::uint32_t>> ranked(counts.begin(), counts.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  return ranked;
}

sql::Result<std::uint64_t> absorb_candidates(sql::Connection& conn, std::string_view chosen,
                                             std::vector<Detail>& candidates) {
  std::uint64_t linked = 0;
  std::optional<IdTexts> chain;  // of `chosen`
  for (Detail& candidate : candidates) {
    std::string own = candidate.id.text();
    if (candidate.meta.major) {
      if (own != chosen) continue;
      candidate.meta.major.reset();
      if (auto updated = update_detail(conn, candidate); !updated) return std::unexpected(updated.error());
      chain = IdTexts{own};
      continue;
    }
    if (own == chosen) continue;
    auto minors = has_minors(conn, own, candidate.id);
    if (!minors) return std::unexpected(minors.error());
    if (!*minors) continue;
    auto loop = closes_loop(conn, chain, chosen, own);
    if (!loop) return std::unexpected(loop.error());
    if (*loop) continue;
    candidate.meta.major = Major{std::string(chosen)};
    if (auto updated = update_detail(conn, candidate); !updated) return std::unexpected(updated.error());
    ++linked;
  }
  return linked;
}

sql::Result<std::uint64_t> relink_orphaned_minors(sql::Connection& conn, const MissingMajors& missing,
                                                  std::string_view new_major) {
  std::uint64_t changed = 0;
  std::optional<IdTexts> chain;  // of `new_major`
  for (const std::string& gone : missing) {
    auto rows = select_details_by_text(conn, minors_tail, gone, Loaded::AsStored);
    if (!rows) return std::unexpected(rows.error());
    for (Detail& row : *rows) {
      std::string own = row.id.text();
      if (own == new_major) {
        row.meta.major.reset();
        chain = IdTexts{own};
      } else {
        auto loop = closes_loop(conn, chain, new_major, own);
        if (!loop) return std::unexpected(loop.error());
        if (*loop) continue;
        row.meta.major = Major{std::string(new_major)};
      }
      if (auto updated = update_detail(conn, row); !updated) return std::unexpected(updated.error());
      ++changed;
    }
  }
  return changed;
}

PreparedStore prepare_store(const Crawled& crawled, const Site& site) {
  ConvertedItem converted = convert_crawled_item(crawled, site, local_utc_offset().value_or(fallback_utc_offset));
  auto data_json = data_to_json(converted.detail.data);
  return PreparedStore{std::move(converted), std::move(data_json)};
}

LibResult<Detail> store_crawled(sql::Connection& conn, const Crawled& crawled, const Site& site) {
  return store_prepared(conn, prepare_store(crawled, site), site);
}

LibResult<Detail> store_prepared(sql::Connection& conn, PreparedStore item, const Site& site) {
  Detail& fresh = item.converted.detail;
  auto existing = get_detail(conn, fresh.id, Loaded::AsStored);
  const bool update = existing.has_value();
  // A later write of the item is stored already (two crawls of the site wrote it, and their stores came in
  // the other order): the older copy must not bring the older content back.
  if (update && existing->meta.crawled_revision > fresh.meta.crawled_revision) return std::move(*existing);
  Detail record;
  if (update) {
    record = std::move(*existing);
    merge_into(record, std::move(fresh), site);
  } else {
    record = std::move(fresh);
  }
  const std::string own = record.id.text();
  MissingMajors missing;

  auto write = [&]() -> LibResult<Detail> {
    // A new record takes back a soft-deleted row of its id, which would refuse a plain insert for ever.
    auto written = update ? update_detail(conn, record) : insert_detail_over_deleted(conn, record, item.data_json);
    if (!written) return std::unexpected(LibError(written.error()));
    return record;
  };

  if (update && record.meta.major && record.meta.major->id == own) record.meta.major.reset();
  if (record.meta.major) {
    auto major = get_detail_by_id_text(conn, record.meta.major->id);
    if (!major) return std::unexpected(major.error());
    if (*major) return write();
    missing.insert(record.meta.major->id);
    record.meta.major.reset();
  }

  // The title is the fresh one also when merged into a stored record.
  auto candidates = find_duplicate_candidates(conn, record, item.converted.title_forms);
  if (!candidates) return std::unexpected(LibError(candidates.error()));

  bool any_linked = std::any_of(candidates->begin(), candidates->end(),
                                [](const Detail& candidate) { return candidate.meta.major.has_value(); });
  if (any_linked) {
    std::optional<std::string> chosen;
    // A major whose chain leads back to this record is passed over like the record's own id. The ranked
    // majors may all be links of one long chain that ends here: what each walk finds to lead back is kept,
    // and a later walk stops on reaching it, so that the store reads each record of the chain once instead
    // of once per major before it. The record itself is known once read; a new record's id may still name
    // a live row that does not read, and the walk that meets it answers that failure.
    IdTexts leading_back;
    if (update) leading_back.insert(own);
    auto leads_back = [&](const std::string& on) { return on == own || leading_back.contains(on); };
    for (const auto& [id, count] : rank_major_ids(*candidates)) {
      if (leads_back(id)) continue;
      auto major = get_detail_by_id_text(conn, id);
      if (!major) return std::unexpected(major.error());
      if (!*major) {
        missing.insert(id);
        continue;
      }
      auto chain = major_chain(conn, **major, leading_back);
      if (!chain) return std::unexpected(LibError(chain.error()));
      if (std::ranges::none_of(*chain, leads_back)) {
        chosen = id;
        break;
      }
      leading_back.merge(*chain);
    }
    if (chosen) {
      record.meta.major = Major{*chosen};
      if (update) {
        if (auto absorbed = absorb_candidates(conn, *chosen, *candidates); !absorbed)
          return std::unexpected(LibError(absorbed.error()));
      }
      if (auto relinked = relink_orphaned_minors(conn, missing, *chosen); !relinked)
        return std::unexpected(LibError(relinked.error()));
      return write();
    }
  }

  if (update) {
    if (auto absorbed = absorb_candidates(conn, own, *candidates); !absorbed)
      return std::unexpected(LibError(absorbed.error()));
  } else {
    auto single = std::find_if(candidates->begin(), candidates->end(),
                               [](const Detail& candidate) { return !candidate.meta.major.has_value(); });
    if (single != candidates->end()) record.meta.major = Major{single->id.text()};
  }
  return write();
}

}  // namespace tarn::lib
