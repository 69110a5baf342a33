/*
 * Shows the account page and handles the password change. Both paths end in `show`, which renders
 * the page with a result line and turns a render failure into the error's answer. The change
 * compares the two entries first, then asks the account store. Its outcome becomes a fresh sign-in
 * with a success line, a line shown on the page, or an error response.
 */
#include "tarn_web/web/my/account.hpp"

#include "tarn_web/db/web/account.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/templates/builtin.hpp"

namespace tarn::web {
namespace {

// The page as an answer, or the error's.
boost::asio::awaitable<Response> show(UserSession session, std::string uri, std::string err_msg) {
  // `account_page` takes the session by value, so this copy is rendered and the caller's session
  // is not changed.
  auto rendering = account_page(std::move(session), std::move(uri), std::move(err_msg));
  auto html = co_await std::move(rendering);
  // A rendered page becomes a 200 HTML answer; a failure carries its error on to `respond`.
  AppResult<Response> answer = html ? AppResult<Response>(html_response(std::move(*html)))
                                    : AppResult<Response>(std::unexpected(std::move(html.error())));
  auto responding = respond(std::move(answer));
  co_return co_await std::move(responding);
}

}  // namespace

boost::asio::awaitable<AppResult<std::string>> account_page(UserSession session, std::string uri, std::string err_msg) {
  const auto& user = session.user();
  // With no user, the page renders empty names and role 0.
  AccountPage page{.com = build_com_from_uri(uri, session, "账号管理"),
                   .user = {.username = user ? user->username : "",
                            .nickname = user ? user->nickname : "",
                            .role = user ? static_cast<std::int16_t>(user->role) : std::int16_t{0}},
                   .err_msg = std::move(err_msg)};
  auto rendering = render_admin_page(BuiltinBase::Account, "account.html", builtin::account_html, std::move(page));
  co_return co_await std::move(rendering);
}

boost::asio::awaitable<Response> account_get(Request& request, UserSession& user_session) {
  auto showing = show(user_session, std::string(request.target()), "");
  co_return co_await std::move(showing);
}

boost::asio::awaitable<Response> change_password(Request& request, UserSession& session, PasswordForm form) {
  std::string uri(request.target());
  // A mismatch is answered before the store is asked; nothing changes and the page shows "密码不一致".
  if (form.password != form.password2) {
    auto showing = show(session, std::move(uri), "密码不一致");
    co_return co_await std::move(showing);
  }
  // The guard lets no anonymous request in; without a user the id is all zeros and names no account.
  RecordId id = session.user() ? session.user()->id : RecordId{};
  auto changing = request_change_password(id, std::move(form.password));
  UserResult changed = co_await std::move(changing);
  std::string result = "修改成功";
  if (changed) {
    // The session signs in again with the user the store returned, so it stays signed in under the
    // changed password.
    session.login(*changed);
  } else if (const auto* refused = std::get_if<AppError::User>(&changed.error().value);
             refused && std::holds_alternative<UserError::Msg>(refused->error.value)) {
    // Only a user error of the Msg kind is shown on the page, its text replacing the success line.
    result = refused->error.text();
  } else {
    // Any other failure, whether not a user error or a user error of another kind, is answered as
    // an error instead of the page.
    auto answering = error_response(std::move(changed.error()));
    co_return co_await std::move(answering);
  }
  // Renders with the session after `login`, so the page shows the user as the store returned it.
  auto showing = show(session, std::move(uri), std::move(result));
  co_return co_await std::move(showing);
}

}  // namespace tarn::web
