/*
 * Maps an AppError to a response: a not-found error renders the not-found page through the awaited
 * renderer, and any other error becomes 500 plain text. `respond` and `respond_page` pass a
 * success through and send a failure here.
 */
#include "tarn_web/web/error_response.hpp"

#include "tarn_web/web/not_found.hpp"

namespace tarn::web {

boost::asio::awaitable<Response> error_response(AppError error) {
  if (!error.is_not_found()) co_return text_response(http::status::internal_server_error, error.text());
  // Whatever the request was: the current page "/", no title, no user.
  auto rendering = render_not_found_page(build_com("/", UserSession(), ""));
  co_return co_await std::move(rendering);
}

boost::asio::awaitable<Response> respond(AppResult<Response> result) {
  if (result) co_return std::move(*result);
  auto answering = error_response(std::move(result.error()));
  co_return co_await std::move(answering);
}

boost::asio::awaitable<Response> respond_page(AppResult<std::string> html) {
  if (html) co_return html_response(std::move(*html));
  auto answering = error_response(std::move(html.error()));
  co_return co_await std::move(answering);
}

}  // namespace tarn::web
