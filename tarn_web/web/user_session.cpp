/*
 * Implements the sign-in layer. `UserBackend::get_user` asks the web worker for a session's
 * account. Roles map to fixed permission sets. `load_user_session` accepts the account only if its
 * authentication hash still equals the one stored in the session, and otherwise clears the session
 * or leaves the visitor anonymous. `UserSession` keeps the session and the current account in one
 * shared state, so `login` and `logout` made through any copy are seen by all copies.
 */
#include "tarn_web/web/user_session.hpp"

#include <sodium.h>

#include <algorithm>

#include "tarn_web/db/web/msg.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/user_msg.hpp"
#include "util/log/log.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view layer_target = "tarn_web::web::user_session";

// `sodium_memcmp` takes the same time wherever the bytes differ, so the comparison does not reveal
// how much of a hash matched.
bool same_hash(const AuthHash& a, const AuthHash& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

}  // namespace

boost::asio::awaitable<AppResult<std::optional<User>>> UserBackend::get_user(std::string user_id) const {
  using Result = AppResult<std::optional<User>>;
  auto pending = await_web_reply<Result>([&](ReplySender<Result> reply) {
    return WebMsg::User{UserMsg::GetBySession{.id = std::move(user_id), .reply = std::move(reply)}};
  });
  co_return co_await std::move(pending);
}

// Returns the role's set, so `has_perm` looks at the same set twice.
Permissions UserBackend::get_user_permissions(const User& user) const { return get_group_permissions(user); }

Permissions UserBackend::get_group_permissions(const User& user) const {
  switch (user.role) {
    case Role::Subscriber: return {Permission::SignedIn};
    case Role::SuperAdmin: return {Permission::SignedIn, Permission::SuperAdmin, Permission::Admin};
    case Role::Admin: return {Permission::SignedIn, Permission::Admin};
    // A role not listed here gets no permissions at all.
    default: return {};
  }
}

bool UserBackend::has_perm(const User& user, Permission permission) const {
  auto holds = [&](const Permissions& set) { return std::ranges::find(set, permission) != set.end(); };
  return holds(get_user_permissions(user)) || holds(get_group_permissions(user));
}

// `state_` is never null, so `user()` and `session()` may always dereference it.
UserSession::UserSession() : state_(std::make_shared<State>()) {}

UserSession::UserSession(RequestSession session, std::optional<User> user)
    : state_(std::make_shared<State>(State{std::move(session), std::move(user)})) {}

void UserSession::login(const User& user) {
  // A session without a signed-in account gets a new id, so a cookie planted before the sign-in cannot ride
  // on it (session fixation). Its data does not tell: a session of a deleted account still holds a hash.
  bool anonymous = !state_->user.has_value();
  state_->user = user;
  // Without a session, only the in-memory context changes.
  if (!state_->session) return;
  state_->session->set_data(SignInData{.user_id = user.data.open_id.session.id, .auth_hash = user.auth_hash},
                            anonymous);
}

std::optional<User> UserSession::logout() {
  // A moved-from optional is still engaged, so `reset` is needed to leave the context anonymous.
  std::optional<User> user = std::move(state_->user);
  state_->user.reset();
  if (state_->session) state_->session->clear();
  return user;
}

std::string auth_layer_error_display(const AuthLayerError& error) { return error.error.text(); }

void log_auth_layer_error(const AuthLayerError& error) {
  TARN_ERROR(layer_target, "could not create auth session from session: {}", auth_layer_error_display(error));
}

// There are four outcomes. No session data leaves the visitor anonymous. A failed lookup is the
// layer's error. A found account with a matching hash is signed in. A found account with a
// different hash leaves the visitor anonymous and clears the session, while a missing account
// keeps the session untouched.
boost::asio::awaitable<std::expected<UserSession, AuthLayerError>> load_user_session(RequestSession session,
                                                                                     UserBackend backend) {
  std::optional<User> user;
  if (session.data()) {
    auto pending = backend.get_user(session.data()->user_id);
    auto found = co_await std::move(pending);
    if (!found) co_return std::unexpected(AuthLayerError{std::move(found.error())});
    if (*found && same_hash((*found)->auth_hash, session.data()->auth_hash)) {
      user = std::move(*found);
    } else if (*found) {
      session.clear();
    }
  }
  co_return UserSession(std::move(session), std::move(user));
}

}  // namespace tarn::web
