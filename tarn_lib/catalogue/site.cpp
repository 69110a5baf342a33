/*
 * Reads and writes `rsrc_site` rows. The `RecordFields` tables give the JSON member names of each
 * `meta` struct and say which members may be missing, and which get a fresh admin id when missing.
 * `site_meta_from_value` and `site_meta_to_json` both go through these tables, so the reader and
 * the writer share one layout. `map_site_row` reads the nine columns of `site_columns` in order:
 * it parses `meta` strictly and keeps `data` as raw JSON text. `bind_site` serialises `meta` and
 * checks that the whole row would read back before it prepares and runs the statement.
 */
#include "tarn_lib/catalogue/site.hpp"

#include <fmt/format.h>

#include "tarn_lib/db/json/record.hpp"
#include "tarn_lib/db/json_column.hpp"
#include "util/text/unicode.hpp"

namespace tarn::lib {
namespace json {

using lib::Crawling;
using lib::CrawlingCrawled;
using lib::CrawlingData;
using lib::CrawlingSetting;
using lib::OpenIdAdmin;
using lib::SiteMeta;
using lib::SiteOpenId;

// Each setting may be missing from a stored block.
template <>
struct RecordFields<CrawlingSetting> {
  static constexpr std::string_view name = "CrawlingSetting";
  static constexpr std::array fields = {
      member<&CrawlingSetting::request_interval>("request_interval").optional(),
      member<&CrawlingSetting::sleep_for>("sleep_for").optional(),
      member<&CrawlingSetting::time_frame>("time_frame").optional(),
  };
};

// Both members are the crawl loop's own record: a block that holds one without the other is not ours.
template <>
struct RecordFields<CrawlingCrawled> {
  static constexpr std::string_view name = "CrawlingCrawled";
  static constexpr std::array fields = {
      member<&CrawlingCrawled::time>("time"),
      member<&CrawlingCrawled::page>("page"),
  };
};

template <>
struct RecordFields<CrawlingData> {
  static constexpr std::string_view name = "CrawlingData";
  // A crawl block may hold either part, both or neither.
  static constexpr std::array fields = {
      member<&CrawlingData::setting>("setting").optional(),
      member<&CrawlingData::crawled>("crawled").optional(),
  };
};

template <>
struct RecordFields<Crawling> {
  static constexpr std::string_view name = "Crawling";
  static constexpr std::array fields = {
      member<&Crawling::detail>("detail").optional(),
      member<&Crawling::list>("list").optional(),
  };
};

template <>
struct RecordFields<OpenIdAdmin> {
  static constexpr std::string_view name = "OpenIdAdmin";
  // A missing "id" is filled with a fresh record id text, never left empty.
  static constexpr std::array fields = {
      member<&OpenIdAdmin::id>("id").or_else([](OpenIdAdmin& admin) { admin.id = new_record_id_text(); }),
  };
};

// An absent `admin` or `open_id` must still come with a fresh id, not the empty default.
template <>
struct RecordFields<SiteOpenId> {
  static constexpr std::string_view name = "SiteOpenId";
  static constexpr std::array fields = {
      member<&SiteOpenId::admin>("admin").or_else([](SiteOpenId& o) { o.admin.id = new_record_id_text(); }),
  };
};

template <>
struct RecordFields<SiteMeta> {
  static constexpr std::string_view name = "SiteMeta";
  // The order here is the order of the members in the written JSON.
  static constexpr std::array fields = {
      member<&SiteMeta::open_id>("open_id").or_else([](SiteMeta& m) { m.open_id.admin.id = new_record_id_text(); }),
      member<&SiteMeta::crawling>("crawling").optional(),
  };
};

}  // namespace json

// Only the number of `Cms::Collection` converts; any other value, 0 included, is an `InvalidValue`
// error that names the number.
LibResult<Cms> cms_from_number(std::uint16_t n) {
  if (n == static_cast<std::uint16_t>(Cms::Collection)) return Cms::Collection;
  return std::unexpected(LibError::InvalidValue{fmt::format("Failed to convert {} to Cms", n)});
}

// The strict reader follows the field tables above; unknown and duplicate members are handled by
// `read_record`.
std::expected<SiteMeta, JsonError> site_meta_from_value(const json::Value& value) {
  return json::read_record<SiteMeta>(value);
}

// Written with the same field tables the reader uses, so every member name written is one the
// reader looks for.
std::string site_meta_to_json(const SiteMeta& meta) { return json::record_to_text(meta); }

std::string crawling_data_to_json(const CrawlingData& data) { return json::record_to_text(data); }

namespace {

// The range check comes before the cast. Without it, 65537 would truncate to 1 and read as
// Collection; instead it fails as `OutOfRange` with its column index.
sql::Result<Cms> read_cms(const sql::Statement& row, int index) {
  auto n = row.column_int64(index);
  if (!n) return std::unexpected(n.error());
  if (!std::in_range<std::uint16_t>(*n) || !cms_from_number(static_cast<std::uint16_t>(*n)))
    return std::unexpected(sql::SqlError{sql::SqlError::Kind::OutOfRange, 0,
                                         fmt::format("Integer {} out of range at index {}", *n, index)});
  return Cms::Collection;
}

// What `map_site_row` would refuse is refused before the write, so that every stored site reads back: one
// unreadable row fails every list of sites, the one the program starts from included. The texts must be
// UTF-8, and `data` an object or an array, the only JSON values whose `->> '$'` is their JSON text.
sql::Result<void> check_readable(const Site& site, std::string_view meta, std::string_view data) {
  // Every refusal is reported as a conversion to SQL that failed, the kind a bind error would
  // have.
  auto refuse = [](std::string message) {
    return std::unexpected(sql::SqlError{sql::SqlError::Kind::ToSqlConversion, 0, std::move(message)});
  };
  if (!text::is_valid_utf8(site.title)) return refuse("the site's title is not valid UTF-8");
  if (!text::is_valid_utf8(site.home_url)) return refuse("the site's home URL is not valid UTF-8");
  if (!text::is_valid_utf8(meta)) return refuse("struct SiteMeta holds text that is not valid UTF-8");
  // The kind of `data` is checked before its text, so a scalar is refused for its kind even when
  // its text is UTF-8.
  const json::Value& value = site.data.value();
  if (!value.get<json::Object>() && !value.get<json::Array>())
    return refuse(fmt::format("the site's data must be a map or a sequence, not {}", json::describe(value)));
  if (!text::is_valid_utf8(data)) return refuse("the site's data holds text that is not valid UTF-8");
  return {};
}

}  // namespace

sql::Result<Site> map_site_row(const sql::Statement& row) {
  Site site;
  auto id = row.column_id(0);
  if (!id) return std::unexpected(id.error());
  site.id = *id;
  // Columns 1 to 3 are deleted, modified and created, in the order `site_columns` selects them.
  std::int64_t* times[] = {&site.deleted, &site.modified, &site.created};
  for (int i = 0; i < 3; ++i) {
    auto t = row.column_int64(i + 1);
    if (!t) return std::unexpected(t.error());
    *times[i] = *t;
  }
  // Column 4 must hold the number of a known `Cms` that fits in 16 bits.
  auto cms = read_cms(row, 4);
  if (!cms) return std::unexpected(cms.error());
  site.cms = *cms;
  auto title = row.column_text(5);
  if (!title) return std::unexpected(title.error());
  site.title = std::move(*title);
  auto home_url = row.column_text(6);
  if (!home_url) return std::unexpected(home_url.error());
  site.home_url = std::move(*home_url);

  auto meta_text = row.column_text(7);
  if (!meta_text) return std::unexpected(meta_text.error());
  // Both a parse failure and a strict-read failure are reported against column 7, through
  // `json_column_error`.
  auto meta_value = json::parse(*meta_text);
  if (!meta_value) return std::unexpected(json_column_error(7, meta_value.error()));
  auto meta = site_meta_from_value(*meta_value);
  if (!meta) return std::unexpected(json_column_error(7, meta.error()));
  site.meta = std::move(*meta);

  auto data_text = row.column_text(8);
  if (!data_text) return std::unexpected(data_text.error());
  // `data` is only checked to be JSON and kept as text; its members are never read here.
  auto data = json::RawJson::parse(*data_text);
  if (!data) return std::unexpected(json_column_error(8, data.error()));
  site.data = std::move(*data);
  return site;
}

sql::Result<std::int64_t> bind_site(sql::Connection& conn, std::string_view sql, const Site& site) {
  // `meta` is serialised before the check, so the check sees the exact text that is bound.
  std::string meta = site_meta_to_json(site.meta);
  std::string data = site.data.text();
  if (auto readable = check_readable(site, meta, data); !readable) return std::unexpected(readable.error());
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  // The values bind as ?1..?9 in column order. `cms` is always written as Collection's number, the
  // only value `read_cms` accepts.
  auto bound = stmt->bind_all(site.id, site.deleted, site.modified, site.created,
                              static_cast<std::int64_t>(Cms::Collection), site.title, site.home_url, meta, data);
  if (!bound) return std::unexpected(bound.error());
  return stmt->execute();
}

}  // namespace tarn::lib
