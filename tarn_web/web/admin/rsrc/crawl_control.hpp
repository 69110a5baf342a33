// The crawl control (/admin/vod/site/crawl/): starts or stops one crawler of one resource site by hand, the
// site named by its admin open id, then sends the admin back to the resource sites page. `t` "detail" picks
// the detail crawler and anything else the list crawler; `a` "stop" stops and anything else starts (exact,
// case-sensitive). Starting a running crawler or stopping an idle one only logs the line.
//
// Thread contract: `control_crawler` may run on any thread (the registries have their own locks). The route
// is a coroutine of the request's task; it finds the site on the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "tarn_lib/catalogue/site.hpp"
#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

// Where the crawl control sends the admin back to (303).
inline constexpr std::string_view crawl_control_location = "/admin/vod/site/";

// Logs the admin's start or stop and starts or stops the crawler of the site that `t` and `a` name.
void control_crawler(lib::Site site, const std::optional<std::string>& t, const std::optional<std::string>& a,
                     std::string_view username);

// The route: the crawler started or stopped, then 303 to the resource sites page. A request without the
// session's link token changes nothing (403); an admin open id that names no live site is the not-found page.
boost::asio::awaitable<Response> crawl_control(Request& request, UserSession& user_session, CrawlQuery query);

}  // namespace tarn::web
