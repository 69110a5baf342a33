// The home page, GET /: the latest public records that are no one's minor, newest update first, without
// those whose shown kind holds "伦理", at most 100 of them, rendered from "index.html". Nothing is logged.
//
// Thread contract: `index_page` is a coroutine of the request's task; the video worker's round trip and the
// render run as one job on the blocking pool, so no runtime thread waits. The pure functions are safe from any
// thread; `vod_latest_task` blocks on the video worker.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/db/vod/msg.hpp"
#include "tarn_lib/error.hpp"
#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/prelude/page_data.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

// Asked for per view; the filter keeps at most `home_list_size` of them.
inline constexpr std::uint64_t home_latest_limit = 110;
inline constexpr std::size_t home_list_size = 100;

// The listed rows of the answer, in its order; the records after the 100th kept one are not looked at.
std::vector<IndexVod> latest_index_vods(const lib::SharedDetails& records);

// The latest 110 public majors. Blocks on the video worker.
lib::LibResult<lib::SharedDetails> vod_latest_task();

// The page, or the answer of `error_response` (500 with the error's text).
boost::asio::awaitable<Response> index_page(Request& request, UserSession& user_session);

}  // namespace tarn::web
