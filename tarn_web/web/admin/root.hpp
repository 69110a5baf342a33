// The admin root, GET /admin/: no page of its own. It sends the admin on with a 303 and an empty body: to the
// video list once the resource database holds a live crawled item, otherwise to the resource sites, where a
// first site is added. Nothing is logged; nothing changes.
//
// Thread contract: a coroutine of the request's task; the resource worker is asked from the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

// 303 to "/admin/vod/" or "/admin/vod/site/"; a failed look-up is answered by `error_response`.
boost::asio::awaitable<Response> admin_root(Request& request, UserSession& user_session);

}  // namespace tarn::web
