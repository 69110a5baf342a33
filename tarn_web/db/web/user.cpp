/*
 * Maps rows of the "user" table to User values and writes them back, and derives each user's auth
 * hash. map_user_row reads ten columns in a fixed order, parses the data column as JSON, then
 * computes auth_hash from the loaded fields. insert_user and update_user bind the same ten values
 * as ?1 to ?10. update_user also stamps modified before writing and recomputes the hash once the
 * write succeeds. The hash is never read from the database, so any code that changes username,
 * password or created must recompute it.
 */
#include "tarn_web/db/web/user.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <memory>
#include <utility>

#include "util/misc/time.hpp"

namespace tarn::web {
namespace {

// What stands for the password and auth_hash in diagnostic text.
constexpr std::string_view mask = "<hidden>";

}  // namespace

std::string role_name(Role role) {
  switch (role) {
    case Role::Subscriber: return "Subscriber";
    case Role::SuperAdmin: return "SuperAdmin";
    case Role::Admin: return "Admin";
    case Role::Banned: return "Banned";
  }
  // Reached for role values outside the four named cases, since map_user_row casts any int16 into
  // Role; role 7 gives "7".
  return std::to_string(static_cast<std::int16_t>(role));
}

// The password and auth_hash are replaced by the mask, while text fields are printed quoted and
// escaped by {:?}.
std::string User::debug() const {
  return fmt::format(
      "User {{ id: {}, deleted: {}, modified: {}, created: {}, visited: {}, role: {}, username: {:?}, "
      "nickname: {:?}, password: {}, data: Data {{ open_id: OpenId {{ session: OpenIdSession {{ id: {:?} }} }} }}, "
      "auth_hash: {} }}",
      id.text(), deleted, modified, created, visited, role_name(role), username, nickname, mask,
      data.open_id.session.id, mask);
}

// SHA-256 over the username bytes, then the password bytes, then created as 8 bytes, so changing
// any of the three changes the hash.
AuthHash compute_auth_hash(const User& user) {
  std::uint8_t created[8];
  auto value = static_cast<std::uint64_t>(user.created);
  // Lowest byte first, whatever the host order: created 0x0102 gives bytes 02 01 00 00 00 00 00
  // 00.
  for (int i = 0; i < 8; ++i) created[i] = static_cast<std::uint8_t>(value >> (8 * i));
  AuthHash digest{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned int length = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx.get(), user.username.data(), user.username.size()) == 1 &&
            EVP_DigestUpdate(ctx.get(), user.password.data(), user.password.size()) == 1 &&
            EVP_DigestUpdate(ctx.get(), created, sizeof created) == 1 &&
            EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) == 1;
  // SHA-256 in the default provider fails only when memory runs out; an all-zero hash then matches no
  // session's remembered hash, which signs the user out rather than in.
  if (!ok) digest.fill(0);
  return digest;
}

std::string user_data_to_json(const UserData& data) { return lib::json::record_to_text(data); }

std::expected<UserData, lib::JsonError> user_data_from_sql(std::string_view text) {
  return lib::json::record_from_text<UserData>(text);
}

// Expects column 0 id, 1 to 4 deleted, modified, created and visited, 5 role, 6 to 8 username,
// nickname and password, and 9 data; the first failing column ends the read with its error.
sql::Result<User> map_user_row(const sql::Statement& stmt) {
  User user;
  auto id = stmt.column_id(0);
  if (!id) return std::unexpected(id.error());
  user.id = *id;
  std::int64_t* times[] = {&user.deleted, &user.modified, &user.created, &user.visited};
  for (int i = 0; i < 4; ++i) {
    auto value = stmt.column_int64(i + 1);
    if (!value) return std::unexpected(value.error());
    *times[i] = *value;
  }
  auto role = stmt.column_int64(5);
  if (!role) return std::unexpected(role.error());
  // Checked before the cast: 40000 is above the int16 maximum of 32767 and gives OutOfRange
  // instead of a wrapped role.
  if (!std::in_range<std::int16_t>(*role))
    return std::unexpected(
        sql::SqlError{sql::SqlError::Kind::OutOfRange, 0, fmt::format("Integer {} out of range at index 5", *role)});
  user.role = static_cast<Role>(*role);
  std::string* texts[] = {&user.username, &user.nickname, &user.password};
  for (int i = 0; i < 3; ++i) {
    auto value = stmt.column_text(i + 6);
    if (!value) return std::unexpected(value.error());
    *texts[i] = std::move(*value);
  }
  auto data_text = stmt.column_text(9);
  if (!data_text) return std::unexpected(data_text.error());
  auto data = user_data_from_sql(*data_text);
  if (!data)
    return std::unexpected(sql::SqlError{sql::SqlError::Kind::InvalidType, 0,
                                         fmt::format("Invalid user data at index 9: {}", data.error().message)});
  user.data = std::move(*data);
  // Computed last because it needs username, password and created to be filled in.
  user.auth_hash = compute_auth_hash(user);
  return user;
}

sql::Result<void> insert_user(sql::Connection& conn, const User& user) {
  auto stmt = conn.prepare(
      R"(INSERT INTO "user" ("id", "deleted", "modified", "created", "visited", "role", "username", "nickname", )"
      R"("password", "data") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, jsonb(?10));)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(user.id, user.deleted, user.modified, user.created, user.visited,
                                  static_cast<std::int64_t>(user.role), user.username, user.nickname, user.password,
                                  user_data_to_json(user.data));
      !bound)
    return bound;
  if (auto done = stmt->execute(); !done) return std::unexpected(done.error());
  return {};
}

sql::Result<void> update_user(sql::Connection& conn, User& user) {
  // Stamped before binding so the stored row and the caller's User carry the same new time.
  user.modified = now_millis();
  auto stmt =
      conn.prepare(R"(UPDATE "user" SET "deleted" = ?2, "modified" = ?3, "created" = ?4, "visited" = ?5, "role" = ?6, )"
                   R"("username" = ?7, "nickname" = ?8, "password" = ?9, "data" = jsonb(?10) WHERE "id" = ?1;)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(user.id, user.deleted, user.modified, user.created, user.visited,
                                  static_cast<std::int64_t>(user.role), user.username, user.nickname, user.password,
                                  user_data_to_json(user.data));
      !bound)
    return bound;
  if (auto done = stmt->execute(); !done) return std::unexpected(done.error());
  // Recomputed only after the row is written, so the hash matches the values just saved.
  user.auth_hash = compute_auth_hash(user);
  return {};
}

}  // namespace tarn::web
