// The video list (/admin/vod/): the records of the catalogue, newest update first or found by a keyword,
// hidden records and minors included, with two counters; and `hide_show_task`, which hides ticked records
// from the public site or shows them again (the crawled-items page posts to it too).
//
// Thread contract: the pure functions are safe from any thread. The `*_task` functions block on the video
// worker: run them on the blocking pool. The page and the routes are coroutines of the request's task; they
// run the tasks on the blocking pool and render there, holding no runtime thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/error.hpp"
#include "tarn_web/db/web/user.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/prelude/page_data.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"
#include "util/misc/seam.hpp"

namespace tarn::web {

inline constexpr std::uint64_t admin_list_limit = 50;
// The windows of the two counters: the last 24 hours, and everything.
inline constexpr std::int64_t count_window_day = 86'400'000;
inline constexpr std::int64_t count_window_all = 0;

// The title of an admin list: `list_name` alone, or with a keyword "<kw> - 第 <n> 页 - <list_name>", the page
// counted in pages of 50 whatever the limit.
std::string admin_list_title(std::string_view kw, std::uint64_t offset, std::string_view list_name);

// The title of the resource site whose id is the first key of the record's sources, or the empty text.
std::string source_site_title(const lib::Detail& record, const std::vector<lib::Site>& sites);

// One row per record, in order.
std::vector<AdminVodRow> admin_vod_rows(std::vector<lib::Detail> records, const std::vector<lib::Site>& sites);

// A page of records: found for `kw` when it is not empty (a keyword of blanks still searches), else the
// newest.
lib::LibResult<std::vector<lib::Detail>> vod_list_task(std::string kw, std::uint64_t offset, std::uint64_t limit);

// The live record, public or hidden, major or minor; `lib::Loaded::AsStored` for one to be written back.
lib::LibResult<lib::Detail> vod_get_task(const RecordId& id, lib::Loaded loaded = lib::Loaded::ForShow);
// An admin's change of the live record: hide (`show` false) or show it; merge it under the major of id text
// `major_id` (stored as sent) or release it (none). Each writes only the flag or the link, with `modified`, on
// the row as stored when the worker runs it, so that a crawl's store since the admin's read keeps its content;
// the answer is the record as stored afterwards.
lib::LibResult<lib::Detail> vod_set_public_task(const RecordId& id, bool show);
lib::LibResult<lib::Detail> vod_set_major_task(const RecordId& id, std::optional<std::string> major_id);

// The seam both changes call before they send, on the requester's thread, with the record's id: a test sets
// it to write between a page's read of the record and the change it sends (another admin's change, a
// crawl's store), so as to force that order.
Seam<const RecordId&>& admin_change_seam();

// The live records updated within the window (all of them for a window below 1).
lib::LibResult<std::uint64_t> vod_count_task(std::int64_t window);

// For the form's `action` "hide" or "show" (exactly), clears or sets the public bit of each record in `ids`,
// in order, logging each change under `user`; records already so are left alone. Any other action does
// nothing. The first id that is no record id, or names no live record, ends the task; the records before it
// stay changed.
AppResult<void> hide_show_task(const IdsActionForm& form, const std::optional<User>& user);

// --- the page ---------------------------------------------------------------------------------------------

// The page of records from `o` (at most `l`, 50 by default), found for `kw` when it is not empty.
boost::asio::awaitable<AppResult<std::string>> admin_vod_index_page(KwPageQuery query, UserSession session,
                                                                    std::string uri);

// A list of the admin area that ticks records to hide or show (`admin_vod_index_page`, `crawled_page`): the
// page from its query, the request's sign-in context and its URI.
using AdminListPage = boost::asio::awaitable<AppResult<std::string>> (*)(KwPageQuery query, UserSession session,
                                                                         std::string uri);

// The routes of such a list. GET shows the page. POST runs `hide_show_task` on the blocking pool, then shows
// the page; a failed action is answered by `error_response` and the page never runs.
boost::asio::awaitable<Response> admin_list_get(AdminListPage page, Request& request, UserSession& user_session,
                                                KwPageQuery query);
boost::asio::awaitable<Response> admin_list_post(AdminListPage page, Request& request, UserSession& user_session,
                                                 KwPageQuery query, IdsActionForm form);

// The routes: GET shows the page; POST (behind the cross-origin check) hides or shows, then shows the page.
boost::asio::awaitable<Response> admin_vod_get(Request& request, UserSession& user_session, KwPageQuery query);
boost::asio::awaitable<Response> admin_vod_post(Request& request, UserSession& user_session, KwPageQuery query,
                                                IdsActionForm form);

}  // namespace tarn::web
