// The admin root, GET /admin/: no page of its own. It sends the admin on with a 303 to the video list once
// the resource database holds a live crawled item, and otherwise to the resource sites, where a first site
// is added. Nothing is logged; nothing changes.
//
// Thread contract: a coroutine of the request's task; the resource worker is asked from the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "tarn_web/func/error.hpp"

namespace tarn::web {

inline constexpr std::string_view admin_vod_path = "/admin/vod/";
inline constexpr std::string_view admin_site_path = "/admin/vod/site/";

// Where the admin root sends the admin: `admin_vod_path` or `admin_site_path`. A failed request to the
// resource worker is AppError::TarnLib; a blocking task that did not complete, AppError::Task.
boost::asio::awaitable<AppResult<std::string_view>> admin_root_location();

}  // namespace tarn::web
