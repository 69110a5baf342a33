// The public not-found page "error/err_404.html" of the site's template folder, answered with status 404, or
// the text "Not Found 404" when the page cannot be rendered (the failure is dropped: neither logged nor shown).
// Two roads lead here: the router's fallback for every path no route declares (`not_found_page`, whose page
// context reflects the request) and `error_response` of a "not found" error (a fixed context).
// Runs on the request's task; the render awaits the web worker and runs on the blocking side.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/prelude/com.hpp"

namespace tarn::web {

boost::asio::awaitable<Response> render_not_found_page(Com com);

// The router's fallback: the page for the full request URI, the title "404" and the request's signed-in user.
boost::asio::awaitable<Response> not_found_page(Request& request, UserSession& user_session);

}  // namespace tarn::web
