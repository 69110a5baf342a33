// Storing a crawled item in the catalogue: `store_crawled` converts the item, merges it into the record
// that already exists for it, links the record into its group of duplicates (one major record, the others
// its minors, naming it in `meta.major`), writes it and answers the stored record. Its helpers: the
// lookups, the ranking of the group majors named by duplicates, and the re-linking of other records.
//
// Every record here is loaded as stored (no poster fallback), since it may be written back. No link made
// here closes a loop: a record is never put under a major whose chain of links leads back to it
// (`closes_loop`, the one rule for an admin's merge too).
//
// `prepare_store` is pure and runs on the requester's thread (the crawl's), so that the single video worker
// only runs SQL. The rest runs on the video worker's thread only, one request at a time; within a page's
// transaction every store has a savepoint that keeps what it wrote: records re-linked before a later step
// fails stay re-linked.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarn_lib/catalogue/convert.hpp"
#include "tarn_lib/catalogue/crawled.hpp"
#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/error.hpp"

namespace tarn::lib {

// Major id texts found during one request not to name a live record.
using MissingMajors = std::unordered_set<std::string>;

// A crawled item made ready for storing: converted, with the forms of its title, and the new record's data
// written as JSON (or the writer's refusal, reported where the record would be written). When the item
// updates a stored record the data is merged first and written again.
struct PreparedStore {
  ConvertedItem converted;
  std::expected<std::string, JsonError> data_json;
};
PreparedStore prepare_store(const Crawled& crawled, const Site& site);

// A copy of the item older than the one the stored record was made from (a lower revision, queued by a crawl
// beside the one that stored the newer) is not stored: the answer is the record as stored.
LibResult<Detail> store_prepared(sql::Connection& conn, PreparedStore item, const Site& site);
// `prepare_store` and `store_prepared` in one.
LibResult<Detail> store_crawled(sql::Connection& conn, const Crawled& crawled, const Site& site);

// The live record of an id text; a text that is no record id is `LibError::Uuid`.
LibResult<std::optional<Detail>> get_detail_by_id_text(sql::Connection& conn, std::string_view id_text);

// Live records other than `record` whose lower-cased title equals its title lower-cased or normalised, or
// whose stored duplicate hash equals that of its normalised title; in ascending id order. `forms` are those
// of the record's title.
sql::Result<std::vector<Detail>> find_duplicate_candidates(sql::Connection& conn, const Detail& record,
                                                           const TitleForms& forms);
sql::Result<std::vector<Detail>> find_duplicate_candidates(sql::Connection& conn, const Detail& record);

// The major id texts the candidates name, with how many name each: most first, ties by id text.
std::vector<std::pair<std::string, std::uint32_t>> rank_major_ids(const std::vector<Detail>& candidates);

// Pulls under `chosen` every candidate that is the major of some other live record, unless it is on
// `chosen`'s own chain, and frees `chosen` itself of its own link; the count of candidates linked.
sql::Result<std::uint64_t> absorb_candidates(sql::Connection& conn, std::string_view chosen,
                                             std::vector<Detail>& candidates);

// Whether putting the record whose own id text is `own` under the major of id text `major` would close a
// loop of major links: `own` is on the major's chain as stored, the major itself included (its links
// followed to the chain's end, however long). A `major` that is no record id, or names no live record, is a
// chain of itself alone.
sql::Result<bool> closes_loop(sql::Connection& conn, std::string_view major, const std::string& own);

// Moves every live record that names a missing major to `new_major`, unless it is on `new_major`'s own
// chain; the count of records changed. The new major itself, when it named a missing major, loses its link
// instead: no record is its own major.
sql::Result<std::uint64_t> relink_orphaned_minors(sql::Connection& conn, const MissingMajors& missing,
                                                  std::string_view new_major);

}  // namespace tarn::lib
