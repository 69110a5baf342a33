// Test support: the content of a made-up resource site, the same for the same options in every process.
// Items carry real-looking Chinese titles (series with seasons, films), kinds, casts, summaries, a poster
// and two play sources of HLS episodes; posters are drawn as SVG from the item's title, and every episode
// address names the one HLS fixture under a path of its own. Served by `tarn_site_server` (its own
// process) for the browser journey and the soak.
//
// Items are numbered from 0, the oldest; the collection interface answers newest first. Sites overlap:
// item n of site s has the title of item n + overlap of site s - 1, so a catalogue crawled from several
// sites holds majors with minors.
//
// Pure functions over constant tables; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::lib::testing {

struct ResourceSiteOptions {
  int site = 1;
  int items = 48;
  // Every revision adds an episode to every second item and makes it a minute newer: a re-crawl after a
  // revision meets changed items.
  int revision = 0;
  int page_size = 20;
  // Item n is dated `epoch` + n × 5 minutes (Unix seconds).
  std::int64_t epoch = 1735689600;  // 2025-01-01 00:00 UTC
  // Posters and episodes point below this ("http://127.0.0.1:<port>/media/").
  std::string media_url;
  // How many titles site s shares with site s + 1.
  int overlap = 10000;
};

// The answer to GET /api.php/provide/vod/?ac=<kind>&pg=<page>[&h=<hours>]: a page of `list` items ("detail"
// items with every field the crawler reads, other kinds the short list form), newest first, with
// `pagecount`. With `hours`, only items dated within that many hours before `now` (Unix seconds).
std::string collection_page(const ResourceSiteOptions& options, std::string_view kind, int page,
                            std::optional<int> hours, std::int64_t now);

// The poster of item `n`: an SVG image with the item's title.
std::string poster_svg(const ResourceSiteOptions& options, int n);

// The title of item `n` of the site.
std::string item_title(const ResourceSiteOptions& options, int n);

}  // namespace tarn::lib::testing
