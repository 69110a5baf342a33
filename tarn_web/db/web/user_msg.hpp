// The accounts side of the web worker: the requests of `UserMsg` (the database steps of sign-in, sign-up and
// password change, the session lookup, the list and the five list actions) and the rules behind them.
// All of it runs on the web worker thread, one request at a time (the request function is in request.hpp).
//
// Requests carrying a password say so in their diagnostic form only as a mask.
#pragma once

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

// The password requests carry stored forms (see password.hpp), never a password: the web worker neither
// hashes nor checks one (see account.hpp for the actions around them).
struct UserMsg {
  // The live, not banned account of the lower-cased name, with its stored form; "用户不存在" when none.
  struct FindForSignIn {
    std::string username;  // as entered
    UserReply reply;
  };
  // Records a sign-in whose password matched `checked`, the form FindForSignIn answered: `visited` (and
  // `modified`) set to now, the form replaced by `replacement` when given. None when the account changed
  // since (another form, banned, deleted), so that the check no longer holds.
  struct SignIn {
    RecordId id;
    std::string checked;
    std::optional<std::string> replacement;
    ReplySender<AppResult<std::optional<User>>> reply;
  };
  // Creates the account with the stored form `password`: a super admin when no live account exists, else a
  // subscriber. A live name already taken fails on the name index.
  struct SignUp {
    std::string username;  // trimmed, lower case
    std::string password;
    std::string nickname;  // final
    UserReply reply;
  };
  // The live account of the id; the no-rows error when none.
  struct Get {
    RecordId id;
    UserReply reply;
  };
  // Stores the form `password` for the live account of the id, `modified` set to now; the no-rows error
  // when none.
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
  // Ban and SetSubscriber are open to every admin, so they say whether the caller is a super admin: when
  // not, super admin accounts are left out by the statement itself, and no admin can lock out the accounts
  // that rank above theirs.
  struct Ban {
    std::vector<std::string> usernames;
    bool by_super_admin;
    UserCountReply reply;
  };
  struct Delete {
    std::vector<std::string> usernames;
    UserCountReply reply;
  };
  struct SetSubscriber {
    std::vector<std::string> usernames;
    bool by_super_admin;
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
  using Variant = std::variant<FindForSignIn, SignIn, SignUp, Get, ChangePassword, GetBySession, List, Ban, Delete,
                               SetSubscriber, SetAdmin, SetSuperAdmin>;

  template <class V>
  requires std::is_constructible_v<Variant, V> UserMsg(V v) : value(std::move(v)) {}

  // "SignUp { username: \"abc\", password: <hidden>, nickname: \"a****c\" }" and the like; no stored form.
  std::string debug() const;

  Variant value;
};

// --- on the web worker ------------------------------------------------------------------------------------

void handle_user_msg(sql::Connection& conn, UserMsg&& msg);

// The sign-up rules for the trimmed, lower-cased name and the trimmed password; the first that fails
// answers its text.
std::expected<void, UserError> validate_sign_up(std::string_view username, std::string_view password);

struct SignUpNames {
  std::string username;  // trimmed, lower case
  std::string password;  // trimmed
  std::string nickname;  // trimmed, or made from the name: first character, asterisks, last character
};
SignUpNames make_nickname(std::string_view username, std::string_view password, std::string_view nickname);

// Sets the role of the live accounts with these exact names in one statement, super admin accounts left
// alone when `spare_super_admins`; answers the changed count.
sql::Result<std::uint64_t> set_users_role(sql::Connection& conn, const std::vector<std::string>& usernames, Role role,
                                          bool spare_super_admins);

}  // namespace tarn::web
