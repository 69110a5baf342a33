// The log page, GET /admin/log/: the records of the log database newest first, 500 to a page by default,
// and a search of their messages for a keyword (under the database's LIKE: ASCII case ignored, "%" and "_"
// stay wildcards). Nothing is logged.
//
// Thread contract: a coroutine of the request's task; it awaits the log worker and renders on the blocking
// pool, holding no runtime thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

inline constexpr std::uint64_t log_page_size = 500;

// `l` records (500) after skipping `o` (0), those whose message holds `kw` trimmed of Unicode white space
// (empty: every record); a failed request or render is answered by `error_response`.
boost::asio::awaitable<Response> log_page(Request& request, UserSession& user_session, KwPageQuery query);

}  // namespace tarn::web
