#include "tarn_web/db/web/account.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include "tarn_web/db/web/msg.hpp"
#include "tarn_web/db/web/password.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/runtime/blocking_pool.hpp"
#include "util/text/unicode.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view user_target = "tarn_web::db::web::user";

// A sign-in re-checks at most this often when its account keeps changing between the check and the record.
constexpr int sign_in_attempts = 3;

BlockingLane& password_lane() {
  // One hash holds a core and 19 MiB for about 45 ms: at most half the cores hash at once, so a flood of
  // sign-ins queues here while pages keep the other threads.
  static auto* lane = new BlockingLane(std::max(1u, std::thread::hardware_concurrency() / 2));
  return *lane;
}

// What the lane found for an entered password and a stored form.
struct Checked {
  PasswordMatch match = PasswordMatch::No;
  std::optional<std::string> replacement;  // the current hash, for a match against an old form
};

Checked check_password(const std::string& password, const std::string& stored) {
  Checked checked{verify_password(password, stored)};
  if (checked.match == PasswordMatch::OldForm)
    if (auto hashed = hash_password(password)) checked.replacement = std::move(*hashed);
  return checked;
}

// A password change stores the entry trimmed, so a password chosen with white space at its ends would
// otherwise never match again as typed: such an entry that fails is checked once more trimmed.
Checked check_entered_password(const std::string& password, const std::string& stored) {
  Checked checked = check_password(password, stored);
  if (checked.match != PasswordMatch::No) return checked;
  std::string trimmed(text::trim(password));
  if (trimmed.size() == password.size()) return checked;
  return check_password(trimmed, stored);
}

bool is_wrong_password(const AppError& error) {
  const auto* user = std::get_if<AppError::User>(&error.value);
  return user && std::holds_alternative<UserError::WrongPassword>(user->error.value);
}

// Another sign-up took the name between our check and our insert.
bool is_name_taken(const AppError& error) {
  const auto* db = std::get_if<AppError::Database>(&error.value);
  return db && db->error.kind == sql::SqlError::Kind::Engine && db->error.code == 2067;  // SQLITE_CONSTRAINT_UNIQUE
}

AppError refusal(std::string_view text) { return AppError(UserError(UserError::Msg{std::string(text)})); }

boost::asio::awaitable<AppResult<bool>> sign_up_enabled(Sender<WebMsg> web) {
  auto asked = await_web_reply<SettingResult>(std::move(web), [](SettingReply reply) {
    return WebMsg::Setting{SettingMsg::Get{.code = SettingCode::SiteInfo, .reply = std::move(reply)}};
  });
  auto row = co_await std::move(asked);
  if (!row) co_return std::unexpected(std::move(row.error()));
  auto info = deserialize_setting_site_info(row->data);
  if (!info) co_return std::unexpected(AppError(info.error()));
  co_return info->sign_up.enabled;
}

boost::asio::awaitable<AppResult<std::string>> hash_on_lane(std::string password) {
  auto job = password_lane().run([&password] { return hash_password(password); });
  auto hashed = co_await std::move(job);
  if (!hashed) co_return std::unexpected(AppError(hashed.error()));
  co_return std::move(*hashed);
}

}  // namespace

boost::asio::awaitable<UserResult> request_sign_in(std::string username, std::string password, Sender<WebMsg> web) {
  for (int attempt = 0; attempt < sign_in_attempts; ++attempt) {
    auto asked = await_web_reply<UserResult>(web, [&username](UserReply reply) {
      return WebMsg::User{UserMsg::FindForSignIn{.username = username, .reply = std::move(reply)}};
    });
    auto found = co_await std::move(asked);
    if (!found) co_return found;

    auto job = password_lane().run([&password, &found] { return check_entered_password(password, found->password); });
    Checked checked = co_await std::move(job);
    if (checked.match == PasswordMatch::No) {
      TARN_WARN(user_target, "User `{}` failed to sign in", log::excerpt(username));
      co_return std::unexpected(AppError(UserError(UserError::WrongPassword{username})));
    }

    using Recorded = AppResult<std::optional<User>>;
    auto record = await_web_reply<Recorded>(web, [&found, &checked](ReplySender<Recorded> reply) {
      return WebMsg::User{UserMsg::SignIn{.id = found->id,
                                          .checked = found->password,
                                          .replacement = std::move(checked.replacement),
                                          .reply = std::move(reply)}};
    });
    auto recorded = co_await std::move(record);
    if (!recorded) co_return std::unexpected(std::move(recorded.error()));
    if (*recorded) {
      TARN_TRACE(user_target, "User `{}` signed in", log::excerpt(username));
      co_return std::move(**recorded);
    }
    // The account changed while its password was checked: decide again on what is stored now.
  }
  co_return std::unexpected(AppError(sql::SqlError{sql::SqlError::Kind::NoRows, 0, {}}));
}

boost::asio::awaitable<UserResult> request_sign_up(std::string username, std::string password, std::string nickname,
                                                   Sender<WebMsg> web) {
  auto enabled_check = sign_up_enabled(web);
  auto enabled = co_await std::move(enabled_check);
  if (!enabled) co_return std::unexpected(std::move(enabled.error()));
  if (!*enabled) co_return std::unexpected(refusal("未开放注册"));
  if (auto valid = validate_sign_up(username, password); !valid) co_return std::unexpected(AppError(valid.error()));
  SignUpNames names = make_nickname(username, password, nickname);

  std::optional<std::string> stored;
  // The second round answers a sign-up that took the same name first: its account signs in, or refuses.
  for (int round = 0; round < 2; ++round) {
    auto sign_in = request_sign_in(names.username, names.password, web);
    auto existing = co_await std::move(sign_in);
    if (existing) co_return existing;
    if (is_wrong_password(existing.error())) co_return std::unexpected(refusal("用户已存在"));

    if (!stored) {
      auto hashing = hash_on_lane(names.password);
      auto hashed = co_await std::move(hashing);
      if (!hashed) co_return std::unexpected(std::move(hashed.error()));
      stored = std::move(*hashed);
    }
    auto create = await_web_reply<UserResult>(web, [&names, &stored](UserReply reply) {
      return WebMsg::User{UserMsg::SignUp{
          .username = names.username, .password = *stored, .nickname = names.nickname, .reply = std::move(reply)}};
    });
    auto created = co_await std::move(create);
    if (created || !is_name_taken(created.error()) || round == 1) co_return created;
  }
  co_return std::unexpected(refusal("用户已存在"));  // not reached: the second round always answers
}

boost::asio::awaitable<UserResult> request_change_password(RecordId id, std::string password, Sender<WebMsg> web) {
  auto get = await_web_reply<UserResult>(
      web, [&id](UserReply reply) { return WebMsg::User{UserMsg::Get{.id = id, .reply = std::move(reply)}}; });
  auto user = co_await std::move(get);
  if (!user) co_return user;
  std::string trimmed(text::trim(password));
  if (auto valid = validate_sign_up(user->username, trimmed); !valid)
    co_return std::unexpected(AppError(valid.error()));

  auto hashing = hash_on_lane(std::move(trimmed));
  auto hashed = co_await std::move(hashing);
  if (!hashed) co_return std::unexpected(std::move(hashed.error()));
  auto store = await_web_reply<UserResult>(web, [&id, &hashed](UserReply reply) {
    return WebMsg::User{UserMsg::ChangePassword{.id = id, .password = std::move(*hashed), .reply = std::move(reply)}};
  });
  co_return co_await std::move(store);
}

}  // namespace tarn::web
