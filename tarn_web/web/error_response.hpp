// The answer to a handler's failure: a "not found" error (AppError::NotFound, or a catalogue lookup that found
// no row) becomes the public not-found page with status 404, rendered with a fixed page context (current page
// "/", no title, no user); any other error becomes 500 with the error's display text as plain text. Nothing is
// logged. Runs on the request's task and awaits the web worker; it never blocks its thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "tarn_web/func/error.hpp"
#include "tarn_web/web/http/response.hpp"

namespace tarn::web {

boost::asio::awaitable<Response> error_response(AppError error);

// The answer when there is one, else `error_response` of the error.
boost::asio::awaitable<Response> respond(AppResult<Response> result);

// A page handler's answer: 200 with the rendered page ("text/html; charset=utf-8"), else `error_response`.
boost::asio::awaitable<Response> respond_page(AppResult<std::string> html);

}  // namespace tarn::web
