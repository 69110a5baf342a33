// The video detail page, GET /vod/detail/?id=…: one public record with everything its minors contribute
// and the site's channels in weight order, rendered from "vod/detail.html". A record reached through its
// major chain, or named by another text form of its id, is answered 308 with "?id=" and the shown record's
// id. Only the chain warning is logged (major.hpp).
//
// Thread contract: a coroutine of the request's task; the video and resource round trips and the render run
// as one job on the blocking pool, which reads the channel setting and the template folder as the web worker
// publishes them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

// The page, a 308, or the answer of `error_response` (the not-found page for a record that is missing or
// not public, 500 for any other failure).
boost::asio::awaitable<Response> vod_detail_page(Request& request, UserSession& user_session, IdQuery query);

}  // namespace tarn::web
