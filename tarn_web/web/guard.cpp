#include "tarn_web/web/guard.hpp"

#include "tarn_web/web/prelude/lua_helpers.hpp"

namespace tarn::web {

bool permits(const UserSession& session, Permission permission) {
  return session.user() && UserBackend{}.has_perm(*session.user(), permission);
}

// The templates' URL-component escape, the one this site has.
std::string login_redirect_uri(std::string_view request_uri) { return "/auth/?next=" + url_enc(request_uri); }

}  // namespace tarn::web
