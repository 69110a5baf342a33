// The sign-in and sign-up page `/auth/` and the sign-out `/sign-out/`. GET shows "auth.html" with the
// sign-in or the sign-up tab open; POST checks the form, asks the web database to sign in or sign up, then
// signs the visitor in and sends them back to the return path `next` (or to the admin area). A visitor who
// is signed in already is sent to "/". Log target `tarn_web::web::admin::auth`.
//
// Passwords go from the form to the web database and nowhere else: never into the page, a log line or an
// error text. Handlers run on the request's task.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "tarn_web/func/error.hpp"
#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/prelude/page_data.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

// GET and POST of /auth/ (POST behind the cross-origin check, see routes.cpp).
boost::asio::awaitable<Response> auth_get(Request& request, UserSession& user_session, AuthQuery query);
boost::asio::awaitable<Response> auth_post(Request& request, UserSession& user_session, AuthQuery query, AuthForm form);

// The page for the request URI `uri`; `form` is none on GET.
boost::asio::awaitable<AppResult<Response>> auth_page(UserSession session, std::string uri, AuthQuery query,
                                                      std::optional<AuthForm> form);

// "auth.html" with the admin helper, standing alone.
boost::asio::awaitable<AppResult<std::string>> render_auth_page(AuthPage page);

// GET /sign-out/: signs the visitor out and answers 303 to the return path. A signed-in session must give its
// link token (link_token.hpp), which the pages' sign-out links carry; without it the answer is the token's
// refusal and nobody is signed out.
boost::asio::awaitable<Response> sign_out(Request& request, UserSession& session, AuthQuery query);

}  // namespace tarn::web
