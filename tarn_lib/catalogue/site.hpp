// Site: one resource site, a row of `rsrc_site` in the resource database, with its JSON `meta` (the admin
// id and one crawl block per crawler kind) and its free JSON `data`. Plain values, copied whole; the row
// reading and writing below run on the resource worker's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tarn_lib/catalogue/crawler_kind.hpp"
#include "tarn_lib/db/json/raw.hpp"
#include "tarn_lib/db/json/value.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/error.hpp"
#include "util/misc/record_id.hpp"

namespace tarn::lib {

inline constexpr std::string_view site_table = "rsrc_site";

// The kind of a site's interface; the JSON collection interface is the only one.
enum class Cms : std::uint16_t { Collection = 1 };

// Fails with `LibError::InvalidValue` for anything but 1.
LibResult<Cms> cms_from_number(std::uint16_t n);

struct CrawlingSetting {
  std::int64_t request_interval = 1000;  // ms between two page requests of one run
  std::int64_t sleep_for = 0;            // ms from the end of a run to the next; 0: never started automatically
  std::int64_t time_frame = 0;           // look-back window in ms, sent as whole hours; 0: everything
};

struct CrawlingCrawled {
  std::int64_t time = 0;   // when the last page of this kind was read
  std::uint32_t page = 0;  // the last page finished in the current pass; 0 when no pass is under way
};

struct CrawlingData {
  CrawlingSetting setting;
  CrawlingCrawled crawled;
};

struct Crawling {
  CrawlingData detail;
  CrawlingData list;

  CrawlingData& block(CrawlerKind kind) { return kind == CrawlerKind::List ? list : detail; }
  const CrawlingData& block(CrawlerKind kind) const { return kind == CrawlerKind::List ? list : detail; }
};

// The identifier under which the admin area names a site in its forms and links (a record id text).
// Empty until whoever creates the site sets it; a stored `meta` without it reads with a fresh one.
struct OpenIdAdmin {
  std::string id;
};

struct SiteOpenId {
  OpenIdAdmin admin;
};

struct SiteMeta {
  SiteOpenId open_id;
  Crawling crawling;
};

struct Site {
  RecordId id;
  std::int64_t deleted = 0;
  std::int64_t modified = 0;
  std::int64_t created = 0;
  Cms cms = Cms::Collection;
  std::string title;
  std::string home_url;
  SiteMeta meta;
  json::RawJson data = json::RawJson::empty_object();
};

// A full copy: texts, crawl blocks and the whole `data` value.
inline Site clone_site(const Site& site) { return site; }

std::expected<SiteMeta, JsonError> site_meta_from_value(const json::Value& value);
std::string site_meta_to_json(const SiteMeta& meta);
std::string crawling_data_to_json(const CrawlingData& data);

// The nine columns every read of `rsrc_site` selects, `meta` and `data` as JSON text.
inline constexpr std::string_view site_columns =
    "\"id\", \"deleted\", \"modified\", \"created\",\n"
    "\"cms\", \"title\", \"home_url\", \"meta\" ->> '$', \"data\" ->> '$'";

// A row of those columns as a Site; any column that does not read fails the row.
sql::Result<Site> map_site_row(const sql::Statement& row);
// Prepares `sql`, binds the site's nine values as ?1..?9 and runs it: the changed-row count. A site that
// could not be read back (a text that is not UTF-8, `data` that is no object or array) is refused before
// the statement, as a conversion failure.
sql::Result<std::int64_t> bind_site(sql::Connection& conn, std::string_view sql, const Site& site);

}  // namespace tarn::lib
