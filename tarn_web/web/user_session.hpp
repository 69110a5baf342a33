// The sign-in layer over the sessions: `UserBackend` finds a session's account through the web database and
// says what each role may do (`Permission`); `load_user_session` turns a request's session into its sign-in
// context `UserSession`, the current account or none, through which handlers sign a visitor in and out.
//
// Thread contract: `UserSession` belongs to the task of one request, like the session inside it; copies
// share the session and the current account. `UserBackend` holds nothing and may be used from any task.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarn_web/db/web/user.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/web/session.hpp"

namespace tarn::web {

enum class Permission : std::uint8_t { SuperAdmin = 0, Admin = 1, SignedIn = 2 };
using Permissions = std::vector<Permission>;

struct UserBackend {
  // The live account whose session key is `user_id` (banned ones included), none when there is none, or the
  // web database's error. Awaits the web worker.
  boost::asio::awaitable<AppResult<std::optional<User>>> get_user(std::string user_id) const;
  // Both give the set of the user's role: 0 {SignedIn}; 1 {SignedIn, SuperAdmin, Admin}; 2 {SignedIn, Admin};
  // any other role nothing.
  Permissions get_user_permissions(const User& user) const;
  Permissions get_group_permissions(const User& user) const;
  // Whether the user's permissions or those of the role hold `permission`.
  bool has_perm(const User& user, Permission permission) const;
};

// Sign-in context of one request.
class UserSession {
 public:
  // Anonymous, without a session: what a request carries before the sign-in layer ran, or on a path that
  // passes no layer (the static files). Login and logout then change only this context.
  UserSession();
  UserSession(RequestSession session, std::optional<User> user);

  // The signed-in account of the request, or none.
  const std::optional<User>& user() const { return state_->user; }
  // Signs `user` in for this session. A session that was not signed in yet gets a new id at the end of the
  // request (the record of its old id, if any, is removed at once); a signed-in one keeps its id.
  void login(const User& user);
  // Signs the current account out and removes the session's record; returns the account that was signed in.
  std::optional<User> logout();

  // The session, none before the sign-in layer ran.
  const std::optional<RequestSession>& session() const { return state_->session; }

 private:
  struct State {
    std::optional<RequestSession> session;
    std::optional<User> user;
  };
  std::shared_ptr<State> state_;
};

// The one failure of the sign-in layer: its backend could not load the session's account.
struct AuthLayerError {
  AppError error;
};
// The text of the layer's error line: the backend error's display text.
std::string auth_layer_error_display(const AuthLayerError& error);

// The sign-in layer for one request: loads the account the session names. An account whose authentication
// hash differs from the one in the session (its password changed since) is not signed in and the session is
// cleared; an account that is gone leaves the visitor anonymous. A failed lookup is the layer's error: the
// caller logs it with `log_auth_layer_error` and answers 500 with an empty body.
boost::asio::awaitable<std::expected<UserSession, AuthLayerError>> load_user_session(RequestSession session,
                                                                                     UserBackend backend = {});
void log_auth_layer_error(const AuthLayerError& error);

}  // namespace tarn::web
