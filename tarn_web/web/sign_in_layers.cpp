/*
 * Wires sessions into the route table as layers: the session layer opens the request's session
 * from its cookie, loads the signed-in user from it, runs the wrapped handler and puts finish's
 * Set-Cookie on the response, while a guard layer checks a permission against the loaded
 * UserSession before calling its handler. build_sign_in_layers makes one SessStore, gives it to
 * the expiry task and to the session layer, and returns the three layers.
 */
#include "tarn_web/web/sign_in_layers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "tarn_web/web/guard.hpp"

namespace tarn::web {
namespace {

// The value of the first cookie "id" among the request's Cookie fields.
std::optional<std::string_view> session_cookie_of(const Request& request) {
  // Cookie fields are tried in order; the first one holding an "id" wins.
  for (const auto& field : request.headers())
    if (field.name() == http::field::cookie)
      if (auto value = find_session_cookie(field.value())) return value;
  return std::nullopt;
}

boost::asio::awaitable<Response> with_session(Handler inner, SessStore store, Request& request,
                                              UserSession& user_session) {
  RequestSession session = RequestSession::open(std::move(store), session_cookie_of(request));
  auto loading = load_user_session(session);
  auto loaded = co_await std::move(loading);
  // Starts as 500 so a failed user-session load answers with it and the handler never runs.
  Response response(http::status::internal_server_error);
  if (loaded) {
    // Written into the caller's UserSession, which the guards and the handler below receive by
    // reference.
    user_session = std::move(*loaded);
    auto pending = inner(request, user_session);
    response = co_await std::move(pending);
  } else {
    log_auth_layer_error(loaded.error());
  }
  // finish runs after the handler so the handler's set_data or clear reaches the store; after a
  // failed load the 500 means a session holding data gets no store write and no cookie.
  if (auto cookie = session.finish(static_cast<unsigned>(response.status())))
    response.set_header(http::field::set_cookie, *cookie);
  co_return response;
}

boost::asio::awaitable<Response> run_if_permitted(Handler inner, Permission permission, Request& request,
                                                  UserSession& user_session) {
  // The refusal leaves the session alone, so the session layer outside still renews the cookie.
  if (!permits(user_session, permission))
    co_return redirect_response(http::status::temporary_redirect, login_redirect_uri(request.target()));
  auto pending = inner(request, user_session);
  co_return co_await std::move(pending);
}

}  // namespace

Layer guard_layer(Permission permission) {
  return [permission](Handler inner) -> Handler {
    return [inner = std::move(inner), permission](Request& request, UserSession& user_session) {
      return run_if_permitted(inner, permission, request, user_session);
    };
  };
}

Layer session_layer(SessStore store) {
  return [store = std::move(store)](Handler inner) -> Handler {
    return [inner = std::move(inner), store](Request& request, UserSession& user_session) {
      return with_session(inner, store, request, user_session);
    };
  };
}

SignInLayers build_sign_in_layers(boost::asio::any_io_executor executor, CancellationToken token) {
  SessStore store;
  // Detached: nothing awaits the task or its result.
  boost::asio::co_spawn(executor, expired_session_task(store, std::move(token)), boost::asio::detached);
  return SignInLayers{session_layer(store), guard_layer(Permission::SignedIn), guard_layer(Permission::Admin)};
}

}  // namespace tarn::web
