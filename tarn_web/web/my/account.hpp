// The account page `/my/`: the signed-in account's name and nickname, and the password change. Both
// methods sit behind the signed-in-user guard; POST also behind the cross-origin check (routes.cpp). A
// changed password signs the account in again in this session, so it stays signed in while every other
// session of the account ends at its next request. Log target `tarn_web::web::my::account`.
// Handlers run on the request's task.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "tarn_web/func/error.hpp"
#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

boost::asio::awaitable<Response> account_get(Request& request, UserSession& user_session);
boost::asio::awaitable<Response> change_password(Request& request, UserSession& session, PasswordForm form);

// "account.html" on the account base for the request URI `uri`, with `err_msg` as the result line.
boost::asio::awaitable<AppResult<std::string>> account_page(UserSession session, std::string uri, std::string err_msg);

}  // namespace tarn::web
