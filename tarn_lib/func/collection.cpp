/*
 * Turns a site's collection interface into crawled records. `page_pairs` and `page_url` build the
 * request URL, `fetch_page` sends it, `read_page` checks the JSON answer, and `crawled_from_item`
 * converts each element of `list`, using `parse_vod_time` for its time. The helpers above the
 * public functions read object members with a last-wins rule and form-encode query text byte by
 * byte. No state is shared between calls apart from the clock and the local offset.
 */
#include "tarn_lib/func/collection.hpp"

#include <fmt/format.h>

#include <chrono>

#include "tarn_lib/db/json/raw.hpp"
#include "tarn_lib/db/json/record.hpp"
#include "tarn_lib/func/web_url.hpp"
#include "util/log/excerpt.hpp"
#include "util/misc/time.hpp"
#include "util/text/unicode.hpp"
#include "util/text/uri.hpp"

namespace tarn::lib {
namespace {

// True for bytes whose top two bits are 10 (0x80 to 0xBF), the middle bytes of a multi-byte UTF-8
// character.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Keeps ASCII letters, digits and `*-._`, turns a space into `+`, and percent-encodes every other
// byte on its own; "a b/" becomes "a+b%2F" and the two UTF-8 bytes of "é" become "%C3%A9".
void append_form_encoded(std::string_view text, std::string& out) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
        b == '.' || b == '_') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble first, then low nibble: '/' (0x2F) gives "2F".
      out += hex[b >> 4];
      out += hex[b & 0x0F];
    }
  }
}

// The last member of that name: a member given twice keeps its last value, as in the raw copy.
const json::Value* member(const json::Value& value, std::string_view name) {
  const auto* object = value.get<json::Object>();
  if (!object) return nullptr;
  // Walking backwards finds the last of duplicate names first.
  for (auto it = object->rbegin(); it != object->rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

std::string trimmed_string(const json::Value& item, std::string_view name) {
  const json::Value* v = member(item, name);
  const auto* s = v ? v->get<std::string>() : nullptr;
  // A missing member or a non-string one gives an empty string.
  return s ? std::string(text::trim(*s)) : std::string();
}

// Exactly `n` ASCII digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // The caller must keep `pos + n` within `s`; `parse_vod_time` ensures this by checking the
  // length is 19 first.
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

}  // namespace

std::string collection_api_url(std::string_view home_url) {
  // When byte 8 is a continuation byte, the home URL counts as having no path and gets the default
  // path appended.
  if (home_url.size() > 8 && !is_continuation_byte(home_url[8]) &&
      home_url.substr(8).find('/') != std::string_view::npos)
    return std::string(home_url);
  return fmt::format("{}{}", home_url, default_collection_path);
}

std::vector<QueryPair> page_pairs(const Site& site, CrawlerKind kind, std::span<const QueryPair> extra) {
  std::vector<QueryPair> pairs;
  pairs.push_back({"ac", std::string(crawler_kind_key(kind))});
  std::uint32_t saved = site.meta.crawling.block(kind).crawled.page;
  // A saved page of 3 requests "pg=4"; a saved 0 sends no `pg`, so the site serves its first page.
  if (saved != 0) pairs.push_back({"pg", std::to_string(static_cast<std::uint32_t>(saved + 1u))});
  pairs.insert(pairs.end(), extra.begin(), extra.end());
  return pairs;
}

LibResult<std::string> page_url(std::string_view collection_url, std::span<const QueryPair> pairs) {
  auto builder_error = [&](std::string cause) {
    std::string message = fmt::format("builder error for url ({})", log::excerpt(collection_url));
    return std::unexpected(LibError::Http{HttpError{std::move(message), {std::move(cause)}}});
  };
  auto append_pairs = [&](std::string& query) {
    for (const QueryPair& pair : pairs) {
      // A pair is preceded by '&' only when text is already in the query, so an existing empty
      // query gets no leading '&'.
      if (!query.empty()) query += '&';
      append_form_encoded(pair.key, query);
      query += '=';
      append_form_encoded(pair.value, query);
    }
  };

  auto web = parse_web_url(collection_url);
  if (web) {
    if (!pairs.empty()) {
      // A URL without '?' gets an empty query, so `href` writes the '?' before the first pair.
      if (!web->query) web->query.emplace();
      append_pairs(*web->query);
    }
    return web->href();
  }
  // Only an invalid web URL fails here; any other error kind falls through to the generic URI
  // reading below.
  if (web.error().kind == WebUrlError::Kind::Invalid) return builder_error(std::move(web.error().reason));

  // Another scheme: read by the generic syntax, only to be refused by the client when the page is requested.
  auto uri = text::read_uri(collection_url);
  if (!uri) return builder_error("invalid URI");
  if (!uri->authority || uri->authority->host.empty()) return builder_error("empty host");
  const text::UriAuthority& authority = *uri->authority;
  std::string url = text::ascii_lower(uri->scheme) + "://";
  if (authority.userinfo) url += fmt::format("{}@", *authority.userinfo);
  url += text::ascii_lower(authority.host);
  if (!authority.port.empty()) url += fmt::format(":{}", authority.port);
  url += uri->path.empty() ? std::string_view("/") : uri->path;
  std::string query(uri->query.value_or(""));
  append_pairs(query);
  // An original '?' with an empty query is kept even when there are no pairs.
  if (!pairs.empty() || uri->query) url += '?' + query;
  if (uri->fragment) url += fmt::format("#{}", *uri->fragment);
  return url;
}

LibResult<CollectionPage> fetch_page(CrawlerClient& client, std::string_view page_url, const Site& site,
                                     CrawlerKind kind) {
  auto response = client.get(page_url);
  if (!response) return std::unexpected(std::move(response.error()));
  // Any status outside 400 to 599 has its body read as a page; 404 is named a client error, 503 a
  // server error.
  if (response->status >= 400 && response->status <= 599) {
    std::string_view side = response->status < 500 ? "client" : "server";
    std::string message =
        fmt::format("HTTP status {} error ({}) for url ({})", side, response->status, log::excerpt(response->url));
    return std::unexpected(LibError::Http{HttpError{std::move(message), {}}});
  }
  return read_page(response->body, response->url, site, kind);
}

LibResult<CollectionPage> read_page(std::string_view body, std::string_view url, const Site& site, CrawlerKind kind) {
  auto value = json::parse(body, page_value_limit);
  if (!value)
    return std::unexpected(LibError::Http{
        HttpError{fmt::format("error decoding response body for url ({}): {}", log::excerpt(url), value.error().text()),
                  {value.error().text()}}});
  const json::Value* list = member(*value, "list");
  const auto* items = list ? list->get<json::Array>() : nullptr;
  if (!items) return std::unexpected(LibError::InvalidValue{"Not found `$.list`"});
  if (items->size() > page_item_limit)
    return std::unexpected(LibError::InvalidValue{fmt::format("More than {} items in `$.list`", page_item_limit)});

  CollectionPage page;
  page.items.reserve(items->size());
  // Items are converted before `pagecount` is checked, so a missing or bad `pagecount` discards
  // the whole page.
  for (const json::Value& item : *items) page.items.push_back(crawled_from_item(item, site, kind));

  const json::Value* pagecount = member(*value, "pagecount");
  if (!pagecount) return std::unexpected(LibError::InvalidValue{"Not found `$.pagecount`"});
  auto count = json::read_value<std::uint32_t>(*pagecount);
  if (!count) return std::unexpected(LibError::Json{std::move(count.error())});
  page.pagecount = *count;
  return page;
}

std::int64_t parse_vod_time(std::string_view text, std::int32_t utc_offset) {
  std::string_view s = text::trim(text);
  // YYYY-MM-DD HH:MM:SS
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return 0;
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return 0;
  // Hour 24 and second 60 are refused.
  if (*hour > 23 || *minute > 59 || *second > 59) return 0;
  std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses month 13, day 31 of a 30-day month, and February 29 outside leap years.
  if (!date.ok()) return 0;
  std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // Day 1 at 01:00:00 with offset 3600 gives 86400 + 3600 − 3600 = 86400 s, that is 86,400,000 ms.
  std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - utc_offset;
  // A time exactly at the epoch also gives 0, the same as unreadable text.
  return seconds * 1000;
}

Crawled crawled_from_item(const json::Value& item, const Site& site, CrawlerKind kind) {
  return crawled_from_item(item, site, kind, local_utc_offset().value_or(fallback_utc_offset));
}

Crawled crawled_from_item(const json::Value& item, const Site& site, CrawlerKind kind, std::int32_t utc_offset) {
  Crawled crawled;
  // A non-string `vod_time` leaves `updated` unset here.
  if (const json::Value* time = member(item, "vod_time"))
    if (const auto* s = time->get<std::string>()) crawled.updated = parse_vod_time(*s, utc_offset);
  crawled.title = trimmed_string(item, "vod_name");
  if (const json::Value* id = member(item, "vod_id"))
    if (const auto* n = id->get<std::int64_t>()) crawled.code = std::to_string(*n);
  crawled.meta.alias = trimmed_string(item, "vod_en");
  crawled.meta.subtitle = trimmed_string(item, "vod_sub");
  json::RawJson copy(item);
  if (kind == CrawlerKind::List)
    crawled.data.list.json = std::move(copy);
  else
    crawled.data.detail.json = std::move(copy);
  // The clock is read twice, so `id` and `created` can differ by a few milliseconds.
  crawled.id = new_record_id(now_millis());
  crawled.created = now_millis();
  crawled.site_id = site.id;
  return crawled;
}

}  // namespace tarn::lib
