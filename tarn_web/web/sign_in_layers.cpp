#include "tarn_web/web/sign_in_layers.hpp"

#include "tarn_web/web/guard.hpp"

namespace tarn::web {
namespace {

boost::asio::awaitable<Response> guarded(Handler inner, Permission permission, Request& request) {
  if (!permits(request.user_session, permission))
    co_return redirect_response(http::status::temporary_redirect, login_redirect_uri(request.target()));
  auto pending = inner(request);
  co_return co_await std::move(pending);
}

}  // namespace

Layer guard_layer(Permission permission) {
  return [permission](Handler inner) -> Handler {
    return [inner = std::move(inner), permission](Request& request) { return guarded(inner, permission, request); };
  };
}

SignInLayers build_sign_in_layers() {
  Layer pass = [](Handler inner) { return inner; };
  return SignInLayers{pass, guard_layer(Permission::SignedIn), guard_layer(Permission::Admin)};
}

}  // namespace tarn::web
