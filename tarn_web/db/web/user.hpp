// A user account (`User`, one row of the table `user`), its `Role`, its sign-in identity (`UserData`), the
// `auth_hash` that changes with the stored password, and the row operations the web worker runs on it.
// Values are plain data, safe to move between threads; the row operations run on the web worker alone.
// A `User` never goes to a log line; its diagnostic form masks the password and `auth_hash`.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tarn_lib/db/json/record.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "util/misc/record_id.hpp"

namespace tarn::web {

// Other values can be stored by hand; they have no name and the system never writes them.
enum class Role : std::int16_t { Subscriber = 0, SuperAdmin = 1, Admin = 2, Banned = 4 };

// "Subscriber", "SuperAdmin", "Admin", "Banned", or the number.
std::string role_name(Role role);

struct OpenIdSession {
  std::string id;  // the account's stable sign-in identity: set at sign-up, never changed
};
struct OpenId {
  OpenIdSession session;
};
struct UserData {
  OpenId open_id;
};

using AuthHash = std::array<std::uint8_t, 32>;

struct User {
  RecordId id;
  std::int64_t deleted = 0;
  std::int64_t modified = 0;
  std::int64_t created = 0;
  std::int64_t visited = 0;
  Role role = Role::Subscriber;
  std::string username;  // lower case
  std::string nickname;
  std::string password;  // the stored form (see password.hpp), never the password itself
  UserData data;
  AuthHash auth_hash{};  // not a column: compute_auth_hash of the row, recomputed on every read and update

  // The diagnostic form: "User { id: …, … }" with the password and auth_hash masked.
  std::string debug() const;
};

// SHA-256 over the user name, the stored password text and `created` as 8 bytes little-endian.
AuthHash compute_auth_hash(const User& user);

// {"open_id":{"session":{"id":"…"}}}
std::string user_data_to_json(const UserData& data);
// Every key may be missing (a missing identity gets a fresh id text); a repeated key or a wrong type fails.
std::expected<UserData, lib::JsonError> user_data_from_sql(std::string_view text);

// The ten columns in table order, "data" as JSON text: the select list of every user query.
inline constexpr std::string_view user_columns =
    R"("id", "deleted", "modified", "created", "visited", "role", "username", "nickname", "password", )"
    R"("data"->>'$')";

// A row of `user_columns`; a role outside 16 bits or unreadable data is an error.
sql::Result<User> map_user_row(const sql::Statement& stmt);
sql::Result<void> insert_user(sql::Connection& conn, const User& user);
// Sets `modified` to now, writes every column but the id, then recomputes `auth_hash`.
sql::Result<void> update_user(sql::Connection& conn, User& user);

}  // namespace tarn::web

namespace tarn::lib::json {

template <>
struct RecordFields<web::OpenIdSession> {
  static constexpr std::string_view name = "OpenIdSession";
  static constexpr std::array fields = {
      member<&web::OpenIdSession::id>("id").or_else([](web::OpenIdSession& s) { s.id = new_record_id_text(); })};
};

template <>
struct RecordFields<web::OpenId> {
  static constexpr std::string_view name = "OpenId";
  static constexpr std::array fields = {
      member<&web::OpenId::session>("session").or_else([](web::OpenId& o) { o.session.id = new_record_id_text(); })};
};

template <>
struct RecordFields<web::UserData> {
  static constexpr std::string_view name = "Data";
  static constexpr std::array fields = {member<&web::UserData::open_id>("open_id").or_else(
      [](web::UserData& d) { d.open_id.session.id = new_record_id_text(); })};
};

}  // namespace tarn::lib::json
