// The video worker's parsed records, kept between requests so that a list shown again and again (the home
// page asks for the 110 newest records on every view) parses only what changed since it was last read.
//
// `RecordCache` keeps records as readers outside the worker get them (poster fallback applied), each under
// its id and the `modified` it was read with, at most `capacity` of them, the least recently used going
// first. Records are shared, never changed once kept: an answer holds them without copying.
//
// `list_details` runs a list in two steps: the list's own statement reads the plain columns of its rows
// (`plain_columns`: ids, `modified`, flags, times, title), without the JSON columns; then one statement
// reads the rows the cache has not got as listed. A stored row's `modified` changes with every write of
// ours (insert and update set it), and the worker drops what its writes touch besides, so a kept record is
// never older than its row; a row another connection changed while keeping `modified` is read afresh when
// its plain columns differ.
//
// Belongs to the worker thread that owns the connection; not for sharing between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/db/vod/msg.hpp"

namespace tarn::lib {

class RecordCache {
 public:
  // Enough for the home page's list, the minors of several pages and a few admin pages.
  static constexpr std::size_t default_capacity = 1024;

  explicit RecordCache(std::size_t capacity = default_capacity) : capacity_(capacity) {}

  // The record kept for that id when its plain columns are those of `listed`, made the most recently used;
  // else null.
  std::shared_ptr<const Detail> find(const Detail& listed);
  // Keeps the record under its own id, replacing what that id had.
  void put(std::shared_ptr<const Detail> detail);
  void drop(const RecordId& id);
  void clear();
  std::size_t size() const { return index_.size(); }
  bool contains(const RecordId& id) const { return index_.contains(id); }

 private:
  using Order = std::list<std::shared_ptr<const Detail>>;  // most recently used first
  std::size_t capacity_;
  Order order_;
  std::unordered_map<RecordId, Order::iterator> index_;
};

// The records of the listed rows: `rows` holds their plain columns; the rest comes from the cache or, for
// those it has not got, from one statement. A row gone in between (another connection deleted it) is left
// out.
sql::Result<SharedDetails> complete_listed(sql::Connection& conn, RecordCache& cache, std::vector<Detail> rows);

// Prepares "SELECT <plain columns> FROM "vod_detail" <tail>;" and checks its parameter count.
sql::Result<sql::Statement> prepare_list(sql::Connection& conn, std::string_view tail, int parameters);
// Reads the plain columns of every row the statement yields.
sql::Result<std::vector<Detail>> collect_listed(sql::Statement& stmt);

// The list statement of `tail` with the arguments bound from ?1, its rows in their order as records read
// through the cache: what `select_details` with the same tail answers.
template <class... Args>
sql::Result<SharedDetails> list_details(sql::Connection& conn, RecordCache& cache, std::string_view tail,
                                        const Args&... args) {
  auto stmt = prepare_list(conn, tail, static_cast<int>(sizeof...(Args)));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(bound.error());
  auto rows = collect_listed(*stmt);
  if (!rows) return std::unexpected(rows.error());
  return complete_listed(conn, cache, std::move(*rows));
}

// One list as last answered (the home page asks for the same newest records on every view), kept while
// nothing has written to the database since: no row changed through the worker's connection (its total
// changes) and nothing committed by another connection (the engine's data version). Anything else asks the
// list afresh. Belongs to the worker thread, like the record cache.
class KeptList {
 public:
  // `list_details` of `tail` with `limit` and `offset`, or the kept answer to the same three.
  sql::Result<SharedDetails> list(sql::Connection& conn, RecordCache& cache, std::string_view tail, std::uint64_t limit,
                                  std::uint64_t offset);

 private:
  struct Kept {
    std::string_view tail;  // one of the worker's constants
    std::uint64_t limit = 0;
    std::uint64_t offset = 0;
    std::int64_t total_changes = 0;
    std::int64_t data_version = 0;
    SharedDetails rows;
  };
  std::optional<Kept> kept_;
};

// Copies of shared records, for an answer its receiver changes.
std::vector<Detail> copies(const SharedDetails& details);

}  // namespace tarn::lib
