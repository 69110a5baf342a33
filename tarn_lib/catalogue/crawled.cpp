/*
 * Converts crawled items to and from the JSON text of their `meta` and `data` columns and to and
 * from rows of `rsrc_crawled`, and merges alternative-title texts. The `RecordFields`
 * specialisations tell the JSON record layer which members each record has and when one is left
 * out; the text conversions and the row functions are built on them. Rows are read in the column
 * order of `crawled_columns`. They are written through `bind_crawled`, whose ten values fill
 * ?1..?10 in the same order for both the insert and the update statement. `clear_awaiting_store`
 * sends every stored item in one JSON array, so one statement clears them all.
 */
#include "tarn_lib/catalogue/crawled.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "tarn_lib/db/json/record.hpp"
#include "tarn_lib/db/json/value.hpp"
#include "tarn_lib/db/json_column.hpp"
#include "util/misc/time.hpp"
#include "util/text/unicode.hpp"

namespace tarn::lib {
namespace json {

using lib::CrawledData;
using lib::CrawledMeta;
using lib::DataRaw;

// Every member is optional on read and is not written when empty or zero, so an item with no
// titles, no mark and revision 0 writes none of them.
template <>
struct RecordFields<CrawledMeta> {
  static constexpr std::string_view name = "CrawledMeta";
  static constexpr std::array fields = {
      member<&CrawledMeta::alias>("alias").optional().omit_when(is_empty<&CrawledMeta::alias>),
      member<&CrawledMeta::subtitle>("subtitle").optional().omit_when(is_empty<&CrawledMeta::subtitle>),
      member<&CrawledMeta::awaiting_store>("awaiting_store")
          .optional()
          .omit_when(is_empty<&CrawledMeta::awaiting_store>),
      member<&CrawledMeta::revision>("revision").optional().omit_when([](const CrawledMeta& meta) {
        // Revision 0 is left out like an empty text, and `optional()` lets a row without the
        // member be read.
        return meta.revision == 0;
      }),
  };
};

template <>
struct RecordFields<DataRaw> {
  static constexpr std::string_view name = "DataRaw";
  // A null raw value writes no "json" member, so a crawl kind that has not seen the item leaves no
  // trace in `data`.
  static constexpr std::array fields = {
      member<&DataRaw::json>("json").optional().omit_when([](const DataRaw& raw) { return raw.json.is_null(); }),
  };
};

template <>
struct RecordFields<CrawledData> {
  static constexpr std::string_view name = "CrawledData";
  // Unlike the other records' members, neither of these is marked optional.
  static constexpr std::array fields = {
      member<&CrawledData::list>("list"),
      member<&CrawledData::detail>("detail"),
  };
};

// Every upsert reads the stored item: no field may send it through the slower tree reader.
// (Checked in unsanitized builds: under the sanitizers g++ cannot compare these addresses at compile time.)
#if !defined(__SANITIZE_ADDRESS__)
static_assert(streams_whole<CrawledMeta>() && streams_whole<DataRaw>() && streams_whole<CrawledData>());
#endif

}  // namespace json

std::string crawled_meta_to_json(const CrawledMeta& meta) { return json::record_to_text(meta); }
std::string crawled_data_to_json(const CrawledData& data) { return json::record_to_text(data); }

std::expected<CrawledMeta, JsonError> crawled_meta_from_json(std::string_view text) {
  return json::record_from_text<CrawledMeta>(text);
}

std::expected<CrawledData, JsonError> crawled_data_from_json(std::string_view text) {
  return json::record_from_text<CrawledData>(text);
}

namespace {

// `meta` and `data` arrive as JSON text and `jsonb()` stores them in SQLite's binary JSON form.
// Reads turn them back into text with `->> '$'`.
constexpr std::string_view insert_sql =
    "INSERT INTO \"rsrc_crawled\" (\"id\", \"deleted\", \"modified\", \"created\",\n"
    "\"updated\", \"title\", \"code\", \"site_id\", \"meta\", \"data\")\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, jsonb(?9), jsonb(?10));";

// The placeholders are numbered as in the insert, with the id as ?1 in the WHERE clause, so
// `bind_crawled` binds both statements the same way.
constexpr std::string_view update_sql =
    "UPDATE \"rsrc_crawled\" SET \"deleted\" = ?2, \"modified\" = ?3, \"created\" = ?4,\n"
    "\"updated\" = ?5, \"title\" = ?6, \"code\" = ?7, \"site_id\" = ?8, \"meta\" = jsonb(?9),\n"
    "\"data\" = jsonb(?10) WHERE \"id\" = ?1;";

// ?1 is a JSON array of [id text, revision] pairs, ?2 the page's mark.
constexpr std::string_view clear_awaiting_store_sql =
    "UPDATE \"rsrc_crawled\" SET \"meta\" = jsonb_remove(\"meta\", '$.awaiting_store')\n"
    "FROM (SELECT unhex(\"value\" ->> 0, '-') AS \"id\", \"value\" ->> 1 AS \"revision\" FROM json_each(?1)) AS "
    "\"stored\"\n"
    "WHERE \"rsrc_crawled\".\"id\" = \"stored\".\"id\" AND \"meta\" ->> '$.awaiting_store' = ?2\n"
    "AND \"meta\" ->> '$.revision' = \"stored\".\"revision\";";

// Splits at every '\n' and trims each piece. Text with no '\n' gives one line, and empty text
// gives one empty line. Example: " a\nb \n" gives "a", "b", "". The views point into the caller's
// buffer.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    auto end = text.find('\n');
    lines.push_back(text::trim(text.substr(0, end)));
    // The piece is pushed before the npos test, so the text after the last '\n' is kept, even when
    // it is empty.
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

// Puts "\n" between lines with no trailing newline. An empty vector gives the empty string.
std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace

// Example: when only the list JSON is set, `raw_text` is the list text. When both are null, or
// both are set, it stays empty.
IncomingItem incoming_item(Crawled crawled) {
  const json::RawJson& list = crawled.data.list.json;
  const json::RawJson& detail = crawled.data.detail.json;
  std::string raw_text;
  if (list.is_null() != detail.is_null()) raw_text = list.is_null() ? detail.text() : list.text();
  return IncomingItem{std::move(crawled), std::move(raw_text)};
}

// Reads the nine columns first, then parses column 9, the `data` text. The first failing column's
// error is returned as it came.
sql::Result<Crawled> map_crawled_row(const sql::Statement& row) {
  auto crawled = map_crawled_row_without_data(row);
  if (!crawled) return crawled;
  auto data = read_json_column(row, 9, crawled_data_from_json);
  if (!data) return std::unexpected(data.error());
  crawled->data = std::move(*data);
  return crawled;
}

// The indices follow `crawled_columns`: 0 id, 1 to 4 deleted, modified, created and updated, 5
// title, 6 code, 7 site id, 8 meta.
sql::Result<Crawled> map_crawled_row_without_data(const sql::Statement& row) {
  Crawled crawled;
  auto id = row.column_id(0);
  if (!id) return std::unexpected(id.error());
  crawled.id = *id;
  // This array's order must match columns 1 to 4. A swap would put each time into the wrong field
  // without any error.
  std::int64_t* times[] = {&crawled.deleted, &crawled.modified, &crawled.created, &crawled.updated};
  for (int i = 0; i < 4; ++i) {
    auto t = row.column_int64(i + 1);
    if (!t) return std::unexpected(t.error());
    *times[i] = *t;
  }
  auto title = row.column_text(5);
  if (!title) return std::unexpected(title.error());
  crawled.title = std::move(*title);
  auto code = row.column_text(6);
  if (!code) return std::unexpected(code.error());
  crawled.code = std::move(*code);
  auto site_id = row.column_id(7);
  if (!site_id) return std::unexpected(site_id.error());
  crawled.site_id = *site_id;
  auto meta = read_json_column(row, 8, crawled_meta_from_json);
  if (!meta) return std::unexpected(meta.error());
  crawled.meta = std::move(*meta);
  return crawled;
}

// `prepare_cached` reuses the prepared statement for the same SQL text. `meta` and `data` are
// written to JSON text on every call.
sql::Result<std::int64_t> bind_crawled(sql::Connection& conn, std::string_view sql, const Crawled& c) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto bound = stmt->bind_all(c.id, c.deleted, c.modified, c.created, c.updated, c.title, c.code, c.site_id,
                              crawled_meta_to_json(c.meta), crawled_data_to_json(c.data));
  if (!bound) return std::unexpected(bound.error());
  return stmt->execute();
}

sql::Result<std::int64_t> insert_crawled(sql::Connection& conn, const Crawled& crawled) {
  return bind_crawled(conn, insert_sql, crawled);
}

// `modified` is stamped on the caller's item before binding, so the item afterwards holds the
// value the row received. An insert leaves `modified` as the caller set it.
sql::Result<std::int64_t> update_crawled(sql::Connection& conn, Crawled& crawled) {
  crawled.modified = now_millis();
  return bind_crawled(conn, update_sql, crawled);
}

// An empty list returns 0 without preparing a statement.
sql::Result<std::int64_t> clear_awaiting_store(sql::Connection& conn, const StoredItems& stored) {
  if (stored.items.empty()) return 0;
  // Builds a JSON array of [id text, revision] pairs, e.g. [["…",3],["…",5]]. The SQL removes the
  // '-' from each id text with `unhex` to compare it with the stored id, and compares the revision
  // with `meta`'s.
  std::string ids = "[";
  for (const StoredItem& item : stored.items) {
    // The buffer holds only "[" before the first pair, so a comma goes before every pair except
    // the first.
    if (ids.size() > 1) ids += ',';
    ids += '[';
    json::write_string(item.id.text(), ids);
    ids += fmt::format(",{}]", item.revision);
  }
  ids += ']';
  auto stmt = conn.prepare_cached(clear_awaiting_store_sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(ids, stored.mark); !bound) return std::unexpected(bound.error());
  return stmt->execute();
}

// Example: incoming "b\n a", stored "a\nc" gives the lines b, a, a, c. Sorting and dropping
// repeats turns them into "a\nb\nc".
std::string merge_lines(std::string_view incoming, std::string_view stored) {
  if (stored.empty()) return std::string(incoming);
  std::vector<std::string_view> lines = trimmed_lines(stored);
  // Stored lines keep their order here; only a merge sorts them.
  if (incoming.empty()) return join_lines(lines);
  std::vector<std::string_view> merged = trimmed_lines(incoming);
  merged.insert(merged.end(), lines.begin(), lines.end());
  std::stable_sort(merged.begin(), merged.end());
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  // After sorting, empty lines come first and `unique` leaves at most one, which this removes.
  std::erase(merged, std::string_view());
  return join_lines(merged);
}

}  // namespace tarn::lib
