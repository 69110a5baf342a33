/*
 * Serves the sign-in and sign-up page and the sign-out. Both auth_get and auth_post go through
 * auth_page. It sends a signed-in visitor to "/" and shows the page with one tab open on GET. On
 * POST it trims the fields, runs the input checks and asks the web database to sign in or sign up.
 * It then either renders the page again with an error under the chosen tab, or logs the visitor in
 * and answers with a 303. sign_out checks the session's link token before logging anyone out.
 */
#include "tarn_web/web/admin/auth.hpp"

#include "tarn_web/db/web/account.hpp"
#include "tarn_web/web/admin/link_token.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/return_path.hpp"
#include "tarn_web/web/templates/builtin.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::admin::auth";

// Every redirect here is 303 See Other, so a browser follows it with a GET even after the form's
// POST.
Response see_other(std::string_view path) { return redirect_response(http::status::see_other, location_value(path)); }

// The page with the sign-in tab (`sign_in`) or the sign-up tab open and `text` under its form.
void show_error(AuthPage& page, bool sign_in, std::string text) {
  (sign_in ? page.sign_in_err : page.sign_up_err) = std::move(text);
  (sign_in ? page.sign_in_checked : page.sign_up_checked) = true;
}

// Turns a render failure into the error result and a rendered page into an HTML response, so
// callers hand the outcome straight to respond.
boost::asio::awaitable<AppResult<Response>> rendered(AuthPage page) {
  auto rendering = render_auth_page(std::move(page));
  auto html = co_await std::move(rendering);
  if (!html) co_return std::unexpected(std::move(html.error()));
  co_return html_response(std::move(*html));
}

// The first input check that fails, in the page's order, or none.
std::optional<std::string> input_refusal(const std::string& password, const std::string& second,
                                         const std::string& username) {
  // The order matters. A mismatch is reported before an empty password, so two empty sign-up
  // fields, which match, fall through to the empty-password text. On sign-in the second entry is
  // the password itself, so this check never fails there.
  if (password != second) return "密码不一致";
  if (password.empty()) return "密码不能为空";
  if (username.empty()) return "用户名不能为空";
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<AppResult<std::string>> render_auth_page(AuthPage page) {
  auto rendering = render_admin_page(BuiltinBase::Admin, "auth.html", builtin::auth_html, std::move(page));
  co_return co_await std::move(rendering);
}

boost::asio::awaitable<AppResult<Response>> auth_page(UserSession session, std::string uri, AuthQuery query,
                                                      std::optional<AuthForm> form) {
  // A signed-in visitor never sees the form, on GET or POST alike.
  if (session.user()) co_return see_other("/");
  // The common context is built from a default UserSession, not the visitor's. The return path
  // goes through local_return_path, as in sign_out.
  AuthPage page{.com = build_com_from_uri(uri, UserSession(), "认证"),
                .username = {},
                .nickname = {},
                .sign_in_err = {},
                .sign_up_err = {},
                .next = local_return_path(query.next),
                .sign_in_checked = false,
                .sign_up_checked = false};
  // On GET, only `a` equal to "sign_up" opens the sign-up tab; any other value, or none, opens
  // sign-in.
  if (!form) {
    (query.a == "sign_up" ? page.sign_up_checked : page.sign_in_checked) = true;
    auto showing = rendered(std::move(page));
    co_return co_await std::move(showing);
  }

  // Any action other than exactly "sign_in" is handled as a sign-up.
  const bool sign_in = form->action == "sign_in";
  // The trimmed username and nickname go back into the page, so a refused form comes back filled
  // in.
  page.username = std::string(text::trim(form->username));
  page.nickname = std::string(text::trim(form->nickname.value_or("")));
  // A sign-in has one password field: it is its own second entry.
  std::string second = sign_in ? form->password : std::string(text::trim(form->password2.value_or("")));
  if (auto refusal = input_refusal(form->password, second, page.username)) {
    show_error(page, sign_in, std::move(*refusal));
    auto showing = rendered(std::move(page));
    co_return co_await std::move(showing);
  }

  // The database request is chosen by the action; both give the user record on success.
  auto asking = sign_in ? request_sign_in(page.username, form->password)
                        : request_sign_up(page.username, form->password, page.nickname);
  UserResult user = co_await std::move(asking);
  if (!user) {
    // Only an AppError::User refusal has text shown to the visitor. Any other failure is logged as
    // a warning, and the page is shown again with no error text and neither tab marked checked.
    if (const auto* refused = std::get_if<AppError::User>(&user.error().value)) {
      show_error(page, sign_in, refused->error.text());
    } else {
      TARN_WARN(target, "{}", user.error().text());
    }
    auto showing = rendered(std::move(page));
    co_return co_await std::move(showing);
  }

  // The session is logged in before the redirect, so the next request arrives signed in.
  session.login(*user);
  // A role with either of its two low bits set, coming back to "/", lands on "/admin/". Every
  // other sign-in goes to `next`.
  bool admin = (static_cast<std::int16_t>(user->role) & 3) != 0;
  co_return see_other(page.next == "/" && admin ? "/admin/" : page.next);
}

boost::asio::awaitable<Response> auth_get(Request& request, UserSession& user_session, AuthQuery query) {
  // GET passes no form, so auth_page only shows the page.
  auto showing = auth_page(user_session, std::string(request.target()), std::move(query), std::nullopt);
  auto answer = co_await std::move(showing);
  auto responding = respond(std::move(answer));
  co_return co_await std::move(responding);
}

boost::asio::awaitable<Response> auth_post(Request& request, UserSession& user_session, AuthQuery query,
                                           AuthForm form) {
  auto showing = auth_page(user_session, std::string(request.target()), std::move(query), std::move(form));
  auto answer = co_await std::move(showing);
  auto responding = respond(std::move(answer));
  co_return co_await std::move(responding);
}

// For example, a session with a token that sends no token query gets the 403 and stays signed in.
// A session without a stored record has empty token text, so it skips the check and is sent on.
boost::asio::awaitable<Response> sign_out(Request& request, UserSession& session, AuthQuery query) {
  // A session that has a token signs out only by a link that carries it; without one there is nobody to sign
  // out, and the visitor is sent on as always.
  if (!link_token_text(session).empty() && !has_link_token(request, session)) co_return link_token_refusal(request);
  // The username is logged before logout, while the session still holds the user.
  if (session.user()) TARN_TRACE(target, "User `{}` signed out", log::excerpt(session.user()->username));
  session.logout();
  co_return see_other(local_return_path(query.next));
}

}  // namespace tarn::web
