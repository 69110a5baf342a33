/*
 * Renders the 404 page from the public template. When that render fails, a plain-text "Not Found
 * 404" is sent instead, so the status is 404 either way.
 */
#include "tarn_web/web/not_found.hpp"

#include "tarn_web/web/prelude/render.hpp"

namespace tarn::web {

boost::asio::awaitable<Response> render_not_found_page(Com com) {
  auto rendering = render_public_page("error/err_404.html", NotFoundPage{std::move(com)});
  AppResult<std::string> html = co_await std::move(rendering);
  if (!html) co_return text_response(http::status::not_found, "Not Found 404");
  Response response = html_response(std::move(*html));
  // `html_response` sets 200, so the status is changed after it is built.
  response.set_status(http::status::not_found);
  co_return response;
}

boost::asio::awaitable<Response> not_found_page(Request& request, UserSession& user_session) {
  auto rendering = render_not_found_page(build_com_from_uri(request.target(), user_session, "404"));
  co_return co_await std::move(rendering);
}

}  // namespace tarn::web
