// The video record page (/admin/vod/detail/): one record, hidden or not, with its play sources per channel,
// the record it is merged into (its major) with that major's public minors, and its own public minors; and
// the merge form, which puts the record under another one or releases it.
//
// A merge under the record's own id in any text form, or under a record whose chain of majors leads back to
// this one, would take the record (and every record of the loop) off the public lists: it changes nothing,
// as a merge under the current major does. The video worker decides it on the rows as stored when it writes
// the link, so that no merge or crawl between the page's read and its write can close a loop.
//
// Thread contract: the pure functions are safe from any thread. `apply_major_id` and `vod_minors_task` block
// on the video worker: run them on the blocking pool. The page and the routes are coroutines of the request's
// task; they run those on the blocking pool and render there.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/error.hpp"
#include "tarn_web/db/web/user.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/prelude/page_data.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

// The public live minors whose major link is exactly `major_id`.
lib::LibResult<std::vector<lib::Detail>> vod_minors_task(std::string major_id);

// Applies the form's `major_id` (as sent, neither trimmed nor normalised) to `record`: empty releases it from
// its major; a record id merges it under that live record, stored as sent. The answer is the record as stored
// afterwards (unchanged when nothing was to change). A `major_id` that is no id text is AppError::Uuid; one
// that names no live record is the catalogue's no-row error.
AppResult<lib::Detail> apply_major_id(lib::Detail record, const std::string& major_id);

std::vector<MinorView> minor_views(const std::vector<lib::Detail>& records);

// --- the page ---------------------------------------------------------------------------------------------

// The record the query's `id` names (any text form of its id), after `form` when there is one.
boost::asio::awaitable<AppResult<std::string>> admin_vod_detail_page(IdQuery query, std::optional<MajorIdForm> form,
                                                                     UserSession session, std::string uri);

// The routes: GET shows the page; POST (behind the cross-origin check) applies the merge form, then shows it.
boost::asio::awaitable<Response> admin_vod_detail_get(Request& request, UserSession& user_session, IdQuery query);
boost::asio::awaitable<Response> admin_vod_detail_post(Request& request, UserSession& user_session, IdQuery query,
                                                       MajorIdForm form);

}  // namespace tarn::web
