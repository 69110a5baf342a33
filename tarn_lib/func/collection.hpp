// The crawler's side of a resource site's JSON collection interface: which URL a site's interface has, the
// query pairs of a page request and how they go into the URL, the one GET of a page with the reading of its
// answer, and the turning of one item of the answer into a `Crawled` record ready to be upserted.
// Everything here is pure except `fetch_page` (one blocking HTTP exchange through the run's client) and
// the clock and local-offset readings of `crawled_from_item`; nothing stores, logs or waits. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/catalogue/crawled.hpp"
#include "tarn_lib/catalogue/crawler_kind.hpp"
#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/db/json/value.hpp"
#include "tarn_lib/error.hpp"
#include "tarn_lib/func/http_client.hpp"

namespace tarn::lib {

inline constexpr std::string_view default_collection_path = "/api.php/provide/vod/";

// The home URL itself when it already has a path (a "/" from byte offset 8 on, offset 8 being the first
// byte after "https://"), else the home URL followed by the default path.
std::string collection_api_url(std::string_view home_url);

struct QueryPair {
  std::string key;
  std::string value;
};

// The pairs of one page request, in order: `ac` (the kind), `pg` (the saved page of the kind plus 1, in
// unsigned 32-bit arithmetic) unless the saved page is 0, then the run's extra pairs unchanged.
std::vector<QueryPair> page_pairs(const Site& site, CrawlerKind kind, std::span<const QueryPair> extra);

// The collection URL, an http or https URL read as browsers read it (web_url.hpp), with the pairs appended
// in the application/x-www-form-urlencoded serialisation, after an existing query and "&", or after "?"; a
// fragment stays at the end. A URL that does not parse or has no host fails with `LibError::Http` before
// anything is sent.
LibResult<std::string> page_url(std::string_view collection_url, std::span<const QueryPair> pairs);

// The most a page may hold: past these it fails like any other bad answer, before its items are converted,
// so a hostile or broken site can neither grow the process nor hold a run for long between two looks at
// its token.
inline constexpr std::size_t page_item_limit = 10000;     // elements of `list`
inline constexpr std::size_t page_value_limit = 1000000;  // JSON values of the whole answer

struct CollectionPage {
  std::vector<Crawled> items;  // in the order of `list`
  std::uint32_t pagecount = 0;
};

// One attempt at one page: a GET through the run's client, then `read_page` of the body. A failed
// exchange or a status from 400 to 599 fails with `LibError::Http`. Blocks for the exchange.
LibResult<CollectionPage> fetch_page(CrawlerClient& client, std::string_view page_url, const Site& site,
                                     CrawlerKind kind);

// The answer's body from `url`: one JSON value of at most `page_value_limit` values, white space around it
// allowed (anything else fails with `LibError::Http` naming the URL). `list` must be an array (else
// `LibError::InvalidValue` "Not found `$.list`") of at most `page_item_limit` elements (else
// `LibError::InvalidValue`); its items are converted before `pagecount` is read, which must be present (else
// "Not found `$.pagecount`") and an integer from 0 to 4294967295 (else `LibError::Json`).
LibResult<CollectionPage> read_page(std::string_view body, std::string_view url, const Site& site, CrawlerKind kind);

// "YYYY-MM-DD HH:MM:SS" (trimmed, every field in full, a real calendar date) taken as local time at
// `utc_offset` seconds east of UTC, in Unix milliseconds; 0 for any other text.
std::int64_t parse_vod_time(std::string_view text, std::int32_t utc_offset);

// One element of `list` as a crawled item of the site: a fresh id, the trimmed `vod_name`, `vod_en` and
// `vod_sub`, the code from a JSON integer `vod_id` only, `updated` from `vod_time` at the machine's
// current offset (or +08:00), and a full copy of the element under the kind's member of `data`. Every
// member it cannot use gives its empty value.
Crawled crawled_from_item(const json::Value& item, const Site& site, CrawlerKind kind);
// The same at a given offset, for callers that have one.
Crawled crawled_from_item(const json::Value& item, const Site& site, CrawlerKind kind, std::int32_t utc_offset);

}  // namespace tarn::lib
