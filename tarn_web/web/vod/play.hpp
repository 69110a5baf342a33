// The play page, GET /vod/play/?id=…&ch=…&ep=…: one episode of one channel of a public record, rendered
// from "vod/play.html", or the redirect or not-found answer that `decide_play` gives (play_decision.hpp).
// Nothing is logged here.
//
// Thread contract: a coroutine of the request's task; the resource and video round trips and the render
// run as one job on the blocking pool, which reads the channel setting and the template folder as the web
// worker publishes them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

// The page, a redirect (303 or 308) with no body, or the answer of `error_response`.
boost::asio::awaitable<Response> vod_play_page(Request& request, UserSession& user_session, PlayQuery query);

}  // namespace tarn::web
