// Crawled: one item of a resource site's collection interface as the crawler last saw it, a row of
// `rsrc_crawled` in the resource database, with its alternative titles (`meta`) and its raw list and
// detail JSON (`data`). Plain values; the row reading and writing run on the resource worker's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/db/json/raw.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/error.hpp"
#include "util/misc/record_id.hpp"

namespace tarn::lib {

inline constexpr std::string_view crawled_table = "rsrc_crawled";

// Alternative titles, several joined by "\n" once upserts have merged them, and the crawl's awaiting-store
// mark. An empty member is not written, so an item without any title stays out of the alternative-title
// index, and an item stored or never marked has no mark.
struct CrawledMeta {
  std::string alias;
  std::string subtitle;
  // Set by the crawl's page upsert that wrote the item last, to that page's mark (a record id text), and
  // cleared once the item's record holds what it wrote: an item still marked by another page is stored by
  // the next crawl that reads it, whether its record is missing or only older.
  std::string awaiting_store;
  // The number of the upsert write that left the item as it is, counting from 1 (0: written before items
  // were counted). A record made from the item holds the revision it was made from, so that a store of an
  // older copy, queued by a crawl beside the one that wrote the newer, leaves the record as it is.
  std::uint64_t revision = 0;
};

struct DataRaw {
  json::RawJson json;  // null when this crawl kind has not seen the item
};

struct CrawledData {
  DataRaw list;
  DataRaw detail;
};

struct Crawled {
  RecordId id;
  std::int64_t deleted = 0;
  std::int64_t modified = 0;
  std::int64_t created = 0;
  std::int64_t updated = 0;  // the item's update time at its site
  std::string title;
  std::string code;  // the site's own code of the item
  RecordId site_id;
  CrawledMeta meta;
  CrawledData data;
};

// An item read from a site, ready for its upsert: with the written form of the one raw value it brings (its
// list or its detail JSON), so that an unchanged item is recognised by comparing that text with the stored
// one, without reading the stored JSON. Empty when the item brings both or neither. Made off the resource
// worker, on the crawl's thread.
struct IncomingItem {
  Crawled crawled;
  std::string raw_text;
};
IncomingItem incoming_item(Crawled crawled);

std::string crawled_meta_to_json(const CrawledMeta& meta);
std::string crawled_data_to_json(const CrawledData& data);
std::expected<CrawledMeta, JsonError> crawled_meta_from_json(std::string_view text);
std::expected<CrawledData, JsonError> crawled_data_from_json(std::string_view text);

// The ten columns every read of `rsrc_crawled` selects, `meta` and `data` as JSON text.
inline constexpr std::string_view crawled_columns =
    "\"id\", \"deleted\", \"modified\", \"created\", \"updated\",\n"
    "\"title\", \"code\", \"site_id\", \"meta\" ->> '$', \"data\" ->> '$'";

sql::Result<Crawled> map_crawled_row(const sql::Statement& row);
// The same without the data, for a select whose columns after the first nine are others.
sql::Result<Crawled> map_crawled_row_without_data(const sql::Statement& row);
// Prepares `sql`, binds the item's ten values as ?1..?10 and runs it: the changed-row count.
sql::Result<std::int64_t> bind_crawled(sql::Connection& conn, std::string_view sql, const Crawled& crawled);
sql::Result<std::int64_t> insert_crawled(sql::Connection& conn, const Crawled& crawled);
// Sets `modified` to now, then rewrites every column of the row with that id.
sql::Result<std::int64_t> update_crawled(sql::Connection& conn, Crawled& crawled);

// Crawled items of one page whose records have been written since the page's upsert marked them, each with
// the revision its record was made from.
struct StoredItem {
  RecordId id;
  std::uint64_t revision = 0;
};
struct StoredItems {
  std::string mark;  // the page's
  std::vector<StoredItem> items;
};
// Clears the mark of the items that still carry this page's own at the revision the page stored (a later
// write may have marked one again, for a store of its own, or changed it again within the same page): one
// statement, each item a lookup of the primary key. The changed-row count.
sql::Result<std::int64_t> clear_awaiting_store(sql::Connection& conn, const StoredItems& stored);

// The line merge of an incoming alternative-title text with the stored one: both split at "\n" and
// trimmed, sorted by bytes, repeats and empty lines dropped. An empty stored text leaves the incoming one
// exactly as it came; an empty incoming text gives the stored lines trimmed, empty ones kept.
std::string merge_lines(std::string_view incoming, std::string_view stored);

}  // namespace tarn::lib
