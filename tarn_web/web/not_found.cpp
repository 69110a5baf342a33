#include "tarn_web/web/not_found.hpp"

namespace tarn::web {

NotFoundContext fixed_not_found_context() { return NotFoundContext{"/", "", std::nullopt}; }

boost::asio::awaitable<Response> render_not_found_page(NotFoundContext context) {
  // The page renderer is not in the program yet: every not-found answer is the plain text.
  (void)context;
  co_return text_response(http::status::not_found, "Not Found 404");
}

boost::asio::awaitable<Response> not_found_page(Request& request) {
  NotFoundContext context{std::string(request.target()), "404", request.user_session.user()};
  auto rendering = render_not_found_page(std::move(context));
  co_return co_await std::move(rendering);
}

}  // namespace tarn::web
