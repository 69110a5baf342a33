// The crawled items page (/admin/vod/crawled/): the raw items the crawlers stored, newest update at their
// site first or found by a keyword, with two counters. A row reads its type, remark and rating from the
// item's detail JSON, falling back to its list JSON member by member. The ticked rows go to the video list's
// `hide_show_task`: a record made from an item carries the item's id.
//
// Thread contract: the pure functions are safe from any thread. The `*_task` functions block on the resource
// worker: run them on the blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/db/rsrc/crawled.hpp"
#include "tarn_lib/db/rsrc/site.hpp"
#include "tarn_lib/error.hpp"
#include "tarn_web/web/prelude/page_data.hpp"

namespace tarn::web {

// The string of the top-level member `name` ("type_name") of the item's detail JSON, else of its list JSON,
// else the empty text. A number, boolean, object or array is never taken as text.
std::string crawled_member_text(const lib::Crawled& item, std::string_view name);

// The Douban id: `vod_douban_id` of the detail JSON when it is an integer in the signed 64-bit range, else
// of the list JSON, else 0.
std::int64_t crawled_douban_id(const lib::Crawled& item);

// One row per item, in order.
std::vector<CrawledRow> crawled_rows(const std::vector<lib::Crawled>& items, const std::vector<lib::Site>& sites);

// A page of items: found for `kw` when it is not empty, else the newest.
lib::LibResult<std::vector<lib::Crawled>> crawled_list_task(std::string kw, std::uint64_t offset,
                                                            std::uint64_t limit);

// The live items updated at their site within the window (all of them for 0).
lib::LibResult<std::uint64_t> crawled_count_task(std::int64_t window);

}  // namespace tarn::web
