// The accounts side of the web worker: the requests of `UserMsg` (sign-in, sign-up, password change, the
// session lookup, the list and the five list actions) and the rules behind them. Everything but the two
// request functions runs on the web worker thread, one request at a time, so a sign-up's duplicate test
// and its insert cannot interleave with another sign-up.
//
// Requests carrying a password say so in their diagnostic form only as a mask.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarn_lib/db/sqlite.hpp"
#include "tarn_web/db/web/user.hpp"
#include "tarn_web/func/error.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {

using UserResult = AppResult<User>;
using UserReply = ReplySender<UserResult>;
using UserCountResult = AppResult<std::uint64_t>;
using UserCountReply = ReplySender<UserCountResult>;

struct UserMsg {
  struct SignIn {
    std::string username;  // as entered
    std::string password;
    UserReply reply;
  };
  struct SignUp {
    std::string username;  // as entered
    std::string password;
    std::string nickname;  // may be empty
    UserReply reply;
  };
  struct ChangePassword {
    RecordId id;
    std::string password;
    UserReply reply;
  };
  // The live account whose identity text is `id`, whatever its role; none is not an error.
  struct GetBySession {
    std::string id;
    ReplySender<AppResult<std::optional<User>>> reply;
  };
  // Live accounts, oldest first.
  struct List {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    ReplySender<AppResult<std::vector<User>>> reply;
  };
  // The list actions answer the number of changed accounts; names match live user names exactly.
  struct Ban {
    std::vector<std::string> usernames;
    UserCountReply reply;
  };
  struct Delete {
    std::vector<std::string> usernames;
    UserCountReply reply;
  };
  struct SetSubscriber {
    std::vector<std::string> usernames;
    UserCountReply reply;
  };
  struct SetAdmin {
    std::vector<std::string> usernames;
    UserCountReply reply;
  };
  struct SetSuperAdmin {
    std::vector<std::string> usernames;
    UserCountReply reply;
  };
  using Variant = std::variant<SignIn, SignUp, ChangePassword, GetBySession, List, Ban, Delete, SetSubscriber,
                               SetAdmin, SetSuperAdmin>;

  template <class V>
    requires std::is_constructible_v<Variant, V>
  UserMsg(V v) : value(std::move(v)) {}

  // "SignIn { username: \"abc\", password: <hidden> }" and the like; never a password.
  std::string debug() const;

  Variant value;
};

// --- on the web worker ------------------------------------------------------------------------------------

void handle_user_msg(sql::Connection& conn, UserMsg&& msg);

// The live, not banned account of the lower-cased name whose password matches; a match against an old
// reversible form replaces the stored form by the current hash. Refusals: "用户不存在", WrongPassword.
UserResult sign_in_lookup(sql::Connection& conn, std::string_view username, std::string_view password);

// The sign-up rules for the trimmed, lower-cased name and the trimmed password; the first that fails
// answers its text.
std::expected<void, UserError> validate_sign_up(std::string_view username, std::string_view password);

struct SignUpNames {
  std::string username;  // trimmed, lower case
  std::string password;  // trimmed
  std::string nickname;  // trimmed, or made from the name: first character, asterisks, last character
};
SignUpNames make_nickname(std::string_view username, std::string_view password, std::string_view nickname);

// Sets the role of the live accounts with these exact names in one statement; answers the changed count.
sql::Result<std::uint64_t> set_users_role(sql::Connection& conn, const std::vector<std::string>& usernames,
                                          Role role);

// --- for async callers ------------------------------------------------------------------------------------

// Send `msg` (SignIn, SignUp or ChangePassword, resp. one of the five list actions, holding the sending end
// of `reply`) on the web database and await the answer: the worker's, AppError::SendWeb holding the request
// when it cannot be sent, AppError::RecvOneshot when the reply channel closes unanswered. Call each in a
// statement of its own and co_await the result afterwards.
boost::asio::awaitable<UserResult> request_user(UserMsg msg, ReplyReceiver<UserResult> reply);
boost::asio::awaitable<UserCountResult> request_user_update(UserMsg msg, ReplyReceiver<UserCountResult> reply);

}  // namespace tarn::web
