// The crawled items page (/admin/vod/crawled/): the raw items the crawlers stored, newest update at their
// site first or found by a keyword, with two counters. A row reads its type, remark and rating from the
// item's detail JSON, falling back to its list JSON member by member. The ticked rows go to the video list's
// `hide_show_task`: a record made from an item carries the item's id.
//
// Thread contract: the pure functions are safe from any thread. The `*_task` functions block on the resource
// worker: run them on the blocking pool. The page and the routes are coroutines of the request's task; they
// run the tasks on the blocking pool and render there, holding no runtime thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/catalogue/crawled.hpp"
#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/error.hpp"
#include "tarn_web/db/web/user.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/prelude/page_data.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"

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
lib::LibResult<std::vector<lib::Crawled>> crawled_list_task(std::string kw, std::uint64_t offset, std::uint64_t limit);

// The live items updated at their site within the window (all of them for 0).
lib::LibResult<std::uint64_t> crawled_count_task(std::int64_t window);

// --- the page ---------------------------------------------------------------------------------------------

// The page of items from `o` (at most `l`, 50 by default), found for `kw` when it is not empty.
boost::asio::awaitable<AppResult<std::string>> crawled_page(KwPageQuery query, UserSession session, std::string uri);

// The routes: GET shows the page; POST (behind the cross-origin check) hides or shows the records made from
// the ticked items, then shows the page.
boost::asio::awaitable<Response> crawled_get(Request& request, UserSession& user_session, KwPageQuery query);
boost::asio::awaitable<Response> crawled_post(Request& request, UserSession& user_session, KwPageQuery query,
                                              IdsActionForm form);

}  // namespace tarn::web
