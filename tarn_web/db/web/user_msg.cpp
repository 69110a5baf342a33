/*
 * Carries out each UserMsg request on the web worker. handle_user_msg visits the request variant,
 * and each per-request handle runs one helper against the shared connection, then sends its result
 * once on the request's reply. Lookups build statements from user_columns plus a fixed condition,
 * bind every caller value as a parameter, and turn rows back into User through map_user_row. List
 * actions build one IN list of numbered parameters, one per name. The sign-up rules
 * (validate_sign_up, make_nickname) work on text alone and touch no database. Role changes and
 * deletes also write an info log line of name excerpts.
 */
#include "tarn_web/db/web/user_msg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/misc/time.hpp"
#include "util/text/unicode.hpp"

namespace tarn::web {
namespace {

// The first target is used for the sign-up trace, the second for the password-change trace and the
// role and delete info lines.
constexpr std::string_view user_target = "tarn_web::db::web::user";
constexpr std::string_view user_msg_target = "tarn_web::db::web::user_msg";
// Printed in place of every password or stored form in UserMsg::debug, so none of them reaches a
// diagnostic line.
constexpr std::string_view mask = "<hidden>";

// Wraps a text for the user as UserError::Msg; each call site converts it into AppError.
UserError refusal(std::string_view text) { return UserError::Msg{std::string(text)}; }

// ASCII only: a non-ASCII letter such as é is neither letter nor digit, so a name containing it is
// refused, and in a password it counts as an other character.
bool is_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Splits UTF-8 text into code points, so the character limits count characters, not bytes; the
// loop relies on decode_utf8 moving pos past each character it reads.
std::vector<char32_t> chars_of(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < s.size();) out.push_back(text::decode_utf8(s, pos));
  return out;
}

// Example: ["ann", "bob"] as debug-quoted strings, for the list requests in UserMsg::debug; an
// empty vector gives [].
std::string quoted_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{:?}", names[i]);
  }
  return out + "]";
}

// "?3, ?4, …": one bound parameter per name, so that no name is ever part of the statement text.
std::string name_parameters(std::size_t count, int first) {
  std::string out;
  // Example: count 3 and first 2 give "?2, ?3, ?4"; a count of 0 gives empty text.
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("?{}", first + static_cast<int>(i));
  }
  return out;
}

// Runs `sql` with ?1 and ?2 bound to `a` and `b` and the names from ?3 on; answers the changed-row count.
sql::Result<std::uint64_t> update_by_names(sql::Connection& conn, const std::string& sql, std::int64_t a,
                                           std::optional<std::int64_t> b, const std::vector<std::string>& names) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  // Any failed bind returns before execute, so the statement only runs with every parameter bound.
  if (auto bound = stmt->bind(1, a); !bound) return std::unexpected(bound.error());
  if (b)
    if (auto bound = stmt->bind(2, *b); !bound) return std::unexpected(bound.error());
  // Names follow the last fixed parameter: with b they start at ?3, without it at ?2. This must
  // match the first index the caller passed to name_parameters.
  int first = b ? 3 : 2;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (auto bound = stmt->bind(first + static_cast<int>(i), names[i]); !bound) return std::unexpected(bound.error());
  auto changed = stmt->execute();
  if (!changed) return std::unexpected(changed.error());
  // The changed-row count from execute, widened to unsigned for the count replies.
  return static_cast<std::uint64_t>(*changed);
}

// A soft delete: deleted is set to the current time and the row stays. Only live rows (deleted =
// 0) match, so deleting a name twice counts it once. For ["ann", "bob"] the list is IN (?2, ?3),
// with ?1 the time.
sql::Result<std::uint64_t> delete_users(sql::Connection& conn, const std::vector<std::string>& usernames) {
  std::string sql = fmt::format(R"(UPDATE "user" SET "deleted" = ?1 WHERE "deleted" = 0 AND "username" IN ({});)",
                                name_parameters(usernames.size(), 2));
  return update_by_names(conn, sql, now_millis(), std::nullopt, usernames);
}

// The first user row meeting `condition` on ?1, or none.
template <class Bind>
sql::Result<std::optional<User>> select_user(sql::Connection& conn, std::string_view condition, const Bind& value) {
  // condition becomes statement text, so callers pass only fixed conditions and put their value in
  // ?1; LIMIT 1 keeps the first match.
  auto stmt = conn.prepare(fmt::format(R"(SELECT {} FROM "user" WHERE {} LIMIT 1;)", user_columns, condition));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, value); !bound) return std::unexpected(bound.error());
  auto has_row = stmt->step();
  if (!has_row) return std::unexpected(has_row.error());
  // No row gives an empty optional, not an error; each caller decides what absence means.
  if (!*has_row) return std::optional<User>();
  auto user = map_user_row(*stmt);
  if (!user) return std::unexpected(user.error());
  return std::optional<User>(std::move(*user));
}

UserResult find_for_sign_in(sql::Connection& conn, std::string_view username) {
  // lower(?1) lowers the name as entered, inside SQLite, to meet the lower-case stored names. Role
  // 4 is Banned, so a banned account reads as missing.
  auto found = select_user(conn, R"("username" = lower(?1) AND "role" <> 4 AND "deleted" = 0)", username);
  if (!found) return std::unexpected(AppError(found.error()));
  // Absence answers the refusal text rather than a database error.
  if (!*found) return std::unexpected(AppError(refusal("用户不存在")));
  return std::move(**found);
}

AppResult<std::optional<User>> record_sign_in(sql::Connection& conn, const UserMsg::SignIn& msg) {
  // Re-reads by id, so a ban, delete or new stored form since FindForSignIn is seen here.
  auto found = select_user(conn, R"("id" = ?1 AND "role" <> 4 AND "deleted" = 0)", msg.id);
  if (!found) return std::unexpected(AppError(found.error()));
  // A stored form other than checked means the password changed after the check; the answer is
  // none, not an error.
  if (!*found || (*found)->password != msg.checked) return std::optional<User>();
  User user = std::move(**found);
  user.visited = now_millis();
  if (msg.replacement) user.password = *msg.replacement;
  // The update error is not passed on. The password reverts to checked and auth_hash is
  // recomputed, so the returned user's hash matches the stored password, while visited keeps the
  // new time.
  if (!update_user(conn, user)) {
    // The sign-in stands; the account keeps what is stored.
    user.password = msg.checked;
    user.auth_hash = compute_auth_hash(user);
  }
  return std::optional<User>(std::move(user));
}

UserResult create_user(sql::Connection& conn, const UserMsg::SignUp& msg) {
  // Any live row means an account already exists. On a table with no live account, the new one
  // becomes SuperAdmin. The worker answers one request at a time, so no other request runs between
  // this check and the insert.
  auto any = conn.prepare(R"(SELECT "id" FROM "user" WHERE "deleted" = 0 LIMIT 1;)");
  if (!any) return std::unexpected(AppError(any.error()));
  auto has_live = any->step();
  if (!has_live) return std::unexpected(AppError(has_live.error()));
  std::int64_t now = now_millis();
  // created and visited share now, which also seeds the record id; modified starts at 0.
  User user{.id = new_record_id(now),
            .deleted = 0,
            .modified = 0,
            .created = now,
            .visited = now,
            .role = *has_live ? Role::Subscriber : Role::SuperAdmin,
            .username = msg.username,
            .nickname = msg.nickname,
            .password = msg.password,
            .data = UserData{.open_id = {.session = {.id = new_record_id_text()}}}};
  // Computed before the insert, because the hash covers created and the stored form and is not a
  // column.
  user.auth_hash = compute_auth_hash(user);
  // A live name that is already taken fails here on the name index, and that error is passed on.
  if (auto inserted = insert_user(conn, user); !inserted) return std::unexpected(AppError(inserted.error()));
  TARN_TRACE(user_target, "User `{}` signed up", log::excerpt(user.username));
  return user;
}

UserResult get_user(sql::Connection& conn, const RecordId& id) {
  auto found = select_user(conn, R"("id" = ?1 AND "deleted" = 0)", id);
  if (!found) return std::unexpected(AppError(found.error()));
  // A missing or deleted id becomes the SQL no-rows error, wrapped as AppError::Database.
  if (!*found) return std::unexpected(AppError(sql::SqlError{sql::SqlError::Kind::NoRows, 0, {}}));
  return std::move(**found);
}

UserResult change_password(sql::Connection& conn, const UserMsg::ChangePassword& msg) {
  // Reads the live row first, so a deleted account gets get_user's no-rows error and nothing is
  // written.
  auto user = get_user(conn, msg.id);
  if (!user) return user;
  user->password = msg.password;
  if (auto updated = update_user(conn, *user); !updated) return std::unexpected(AppError(updated.error()));
  TARN_TRACE(user_msg_target, "User `{}` changed password", log::excerpt(user->username));
  return user;
}

AppResult<std::vector<User>> list_users(sql::Connection& conn, const UserMsg::List& msg) {
  auto stmt = conn.prepare(
      fmt::format(R"(SELECT {} FROM "user" WHERE "deleted" = 0 ORDER BY "id" ASC LIMIT ?1 OFFSET ?2;)", user_columns));
  if (!stmt) return std::unexpected(AppError(stmt.error()));
  // ?1 is the limit and ?2 the offset, bound in that order. Limit 20 with offset 40 answers rows
  // 41 to 60 in id order.
  if (auto bound = stmt->bind_all(msg.limit, msg.offset); !bound) return std::unexpected(AppError(bound.error()));
  std::vector<User> users;
  // Any step or mapping error discards the rows read so far.
  for (;;) {
    auto has_row = stmt->step();
    if (!has_row) return std::unexpected(AppError(has_row.error()));
    if (!*has_row) break;
    auto user = map_user_row(*stmt);
    if (!user) return std::unexpected(AppError(user.error()));
    users.push_back(std::move(*user));
  }
  return users;
}

UserCountResult change_role(sql::Connection& conn, const std::vector<std::string>& usernames, Role role,
                            bool spare_super_admins) {
  // An empty list changes nothing: no statement is prepared and no log line is written.
  if (usernames.empty()) return 0;
  auto changed = set_users_role(conn, usernames, role, spare_super_admins);
  if (!changed) return std::unexpected(AppError(changed.error()));
  // Logged only after the statement succeeds; only excerpts of the names reach the log.
  TARN_INFO(user_msg_target, "Set role of users [{}] to `{}`", fmt::join(log::excerpts(usernames), ", "),
            role_name(role));
  return *changed;
}

UserCountResult remove_users(sql::Connection& conn, const std::vector<std::string>& usernames) {
  if (usernames.empty()) return 0;
  auto changed = delete_users(conn, usernames);
  if (!changed) return std::unexpected(AppError(changed.error()));
  TARN_INFO(user_msg_target, "Delete users [{}]", fmt::join(log::excerpts(usernames), ", "));
  return *changed;
}

}  // namespace

// The checks run in a fixed order and the first failure answers; the name is trimmed and lowered,
// the password only trimmed.
std::expected<void, UserError> validate_sign_up(std::string_view username, std::string_view password) {
  const std::string u = text::to_lower(text::trim(username));
  const std::string_view p = text::trim(password);
  auto name = chars_of(u);
  auto pass = chars_of(p);
  // A name of six or more bytes is never empty, so name.front() below always has a character.
  if (u.size() < 6) return std::unexpected(refusal("用户名长度至少为 6"));
  if (name.size() > 16) return std::unexpected(refusal("用户名太长了"));
  if (!is_letter(name.front())) return std::unexpected(refusal("用户名必须以英文字母开头"));
  if (!std::all_of(name.begin(), name.end(), [](char32_t c) { return is_letter(c) || is_digit(c) || c == '_'; }))
    return std::unexpected(refusal("用户名必须为字母、数字和下划线"));
  if (pass.size() < 8) return std::unexpected(refusal("密码长度至少为 8"));
  if (pass.size() > 32) return std::unexpected(refusal("密码太长了"));
  if (p == u) return std::unexpected(refusal("密码不能与用户名相同"));
  // A password made of one repeated character, like "aaaaaaaa", is refused.
  if (std::all_of(pass.begin(), pass.end(), [&](char32_t c) { return c == pass.front(); }))
    return std::unexpected(refusal("请设置复杂一点的密码"));
  bool letters = std::any_of(pass.begin(), pass.end(), is_letter);
  bool digits = std::any_of(pass.begin(), pass.end(), is_digit);
  bool others = std::any_of(pass.begin(), pass.end(), [](char32_t c) { return !is_letter(c) && !is_digit(c); });
  // At least two of three classes are needed. "abcdefgh" has one and fails; "abcd1234" and
  // "abcd_efg" have two and pass.
  if (int{letters} + int{digits} + int{others} < 2) return std::unexpected(refusal("请使用同时包含字母和数字的密码"));
  return {};
}

SignUpNames make_nickname(std::string_view username, std::string_view password, std::string_view nickname) {
  SignUpNames names{.username = text::to_lower(text::trim(username)),
                    .password = std::string(text::trim(password)),
                    .nickname = std::string(text::trim(nickname))};
  // A non-blank nickname is kept as trimmed; only a blank one is made from the name.
  if (!names.nickname.empty()) return names;
  auto name = chars_of(names.username);
  // An empty name leaves the nickname empty.
  if (name.empty()) return names;
  // width is the name length clamped to 2..8, minus one. "alice_99" (8) gives "a******9"; a longer
  // name still gets six asterisks; "x" gives "xx".
  std::size_t width = std::max<std::size_t>(std::min<std::size_t>(name.size(), 8), 2) - 1;
  text::append_utf8(names.nickname, name.front());
  names.nickname.append(width - 1, '*');
  text::append_utf8(names.nickname, name.back());
  return names;
}

sql::Result<std::uint64_t> set_users_role(sql::Connection& conn, const std::vector<std::string>& usernames, Role role,
                                          bool spare_super_admins) {
  // The role test sits in the same statement as the change, so no concurrent promotion slips between them.
  std::string sql =
      fmt::format(R"(UPDATE "user" SET "modified" = ?1, "role" = ?2 WHERE "deleted" = 0 AND "username" IN ({}){};)",
                  name_parameters(usernames.size(), 3), spare_super_admins ? R"( AND "role" <> 1)" : "");
  // ?1 is the time, ?2 the role number, and the names start at ?3. With spare_super_admins, rows
  // of role 1 (SuperAdmin) are skipped: an admin banning a super admin "root" and "bob" changes
  // only bob and answers 1.
  return update_by_names(conn, sql, now_millis(), static_cast<std::int64_t>(role), usernames);
}

namespace {

// One overload per request type; each sends exactly one reply, built by a helper above.
void handle(sql::Connection& conn, UserMsg::FindForSignIn&& request) {
  request.reply.send(find_for_sign_in(conn, request.username));
}

void handle(sql::Connection& conn, UserMsg::SignIn&& request) { request.reply.send(record_sign_in(conn, request)); }

void handle(sql::Connection& conn, UserMsg::SignUp&& request) { request.reply.send(create_user(conn, request)); }

void handle(sql::Connection& conn, UserMsg::Get&& request) { request.reply.send(get_user(conn, request.id)); }

void handle(sql::Connection& conn, UserMsg::ChangePassword&& request) {
  request.reply.send(change_password(conn, request));
}

void handle(sql::Connection& conn, UserMsg::GetBySession&& request) {
  // Matches the identity text inside the JSON data column. The role is not tested, so a banned
  // account is found too, and no match sends an empty optional.
  auto found = select_user(conn, R"("data" ->> '$.open_id.session.id' = ?1 AND "deleted" = 0)", request.id);
  if (!found) {
    request.reply.send(std::unexpected(AppError(found.error())));
  } else {
    request.reply.send(std::move(*found));
  }
}

void handle(sql::Connection& conn, UserMsg::List&& request) { request.reply.send(list_users(conn, request)); }

void handle(sql::Connection& conn, UserMsg::Ban&& request) {
  // Ban and SetSubscriber spare super admins unless the caller is one; SetAdmin and SetSuperAdmin
  // never spare them.
  request.reply.send(change_role(conn, request.usernames, Role::Banned, !request.by_super_admin));
}

void handle(sql::Connection& conn, UserMsg::Delete&& request) {
  request.reply.send(remove_users(conn, request.usernames));
}

void handle(sql::Connection& conn, UserMsg::SetSubscriber&& request) {
  request.reply.send(change_role(conn, request.usernames, Role::Subscriber, !request.by_super_admin));
}

void handle(sql::Connection& conn, UserMsg::SetAdmin&& request) {
  request.reply.send(change_role(conn, request.usernames, Role::Admin, false));
}

void handle(sql::Connection& conn, UserMsg::SetSuperAdmin&& request) {
  request.reply.send(change_role(conn, request.usernames, Role::SuperAdmin, false));
}

}  // namespace

void handle_user_msg(sql::Connection& conn, UserMsg&& msg) {
  // Moves the held request into the handle overload for its type; msg is consumed.
  std::visit([&](auto&& request) { handle(conn, std::move(request)); }, std::move(msg.value));
}

std::string UserMsg::debug() const {
  return std::visit(
      [](const auto& request) -> std::string {
        using T = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<T, FindForSignIn>) {
          return fmt::format("FindForSignIn {{ username: {:?} }}", request.username);
        } else if constexpr (std::is_same_v<T, SignIn>) {
          // Shows whether a replacement exists, but never either stored form.
          return fmt::format("SignIn {{ id: {}, checked: {}, replacement: {} }}", request.id.text(), mask,
                             request.replacement ? mask : "None");
        } else if constexpr (std::is_same_v<T, Get>) {
          return fmt::format("Get {{ id: {} }}", request.id.text());
        } else if constexpr (std::is_same_v<T, SignUp>) {
          return fmt::format("SignUp {{ username: {:?}, password: {}, nickname: {:?} }}", request.username, mask,
                             request.nickname);
        } else if constexpr (std::is_same_v<T, ChangePassword>) {
          return fmt::format("ChangePassword {{ id: {}, password: {} }}", request.id.text(), mask);
        } else if constexpr (std::is_same_v<T, GetBySession>) {
          return fmt::format("GetBySession {{ id: {:?} }}", request.id);
        } else if constexpr (std::is_same_v<T, List>) {
          return fmt::format("List {{ offset: {}, limit: {} }}", request.offset, request.limit);
        } else if constexpr (std::is_same_v<T, Ban> || std::is_same_v<T, SetSubscriber>) {
          return fmt::format("{} {{ usernames: {}, by_super_admin: {} }}",
                             std::is_same_v<T, Ban> ? "Ban" : "SetSubscriber", quoted_names(request.usernames),
                             request.by_super_admin);
        } else {
          std::string_view name = std::is_same_v<T, Delete>     ? "Delete"
                                  : std::is_same_v<T, SetAdmin> ? "SetAdmin"
                                                                : "SetSuperAdmin";
          return fmt::format("{} {{ usernames: {} }}", name, quoted_names(request.usernames));
        }
      },
      value);
}

}  // namespace tarn::web
